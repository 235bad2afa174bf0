/*
 * Checks which addresses the updater may fetch from. verify_update_url judges a whole URL string.
 * update_address_allowed and manifest_redirect_allowed judge each parsed redirect hop.
 * check_redirect parses a hop, applies a given rule and hands back its re-serialised form. It also
 * pins normalize_sha256, sanitize_version and manifest_url, which picks between an override and
 * the built-in manifest address.
 */
#include "updater/update_source.hpp"

#include "updater/fetch.hpp"

#include <gtest/gtest.h>

namespace tarmel::updater {
namespace {

TEST(VerifyUpdateUrl, AllowsOnlyTheUpdateHostAndLocalHttpWhileOverridden) {
  const std::string host(update_host());
  struct Case {
    std::string url;
    bool without_override;
    bool with_override;
  } cases[] = {
      {"https://" + host + "/tarmel/pkg.zip", true, true},
      {"https://www." + host + ":8443/a?b#c", true, true},
      {"https://user:pw@" + host + "/x", true, true},
      {"HTTPS://WWW." + host + "/X", true, true},  // host names are lower-cased
      {"http://" + host + "/pkg.zip", false, false},
      {"https://cdn." + host + "/pkg.zip", false, false},
      {"https://" + host + ".evil.example/pkg.zip", false, false},
      {"https://evil" + host + "/pkg.zip", false, false},
      {"ftp://" + host + "/pkg.zip", false, false},
      {"http://127.0.0.1:8080/pkg.zip", false, true},
      {"http://localhost/pkg.zip", false, true},
      {"https://127.0.0.1/pkg.zip", false, false},
      {"http://[::1]/pkg.zip", false, false},
      {"http://127.0.0.2/pkg.zip", false, false},
      {"not a url", false, false},
      {"/relative/pkg.zip", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_update_url(c.url, false), c.without_override) << c.url;
    EXPECT_EQ(verify_update_url(c.url, true), c.with_override) << c.url;
  }
}

TEST(Redirects, EveryHopPassesTheRuleOfTheFirstAddress) {
  const std::string host(update_host());
  auto url = [](const std::string& text) { return url::Url::parse(text).value(); };
  const url::Url builtin = url(std::string(builtin_manifest_url()));
  const url::Url local = url("http://127.0.0.1:9/latest.json");
  struct Case {
    std::string target;
    bool package;           // a hop of the package download
    bool builtin_manifest;  // a hop of the manifest at the built-in address
    bool local_manifest;    // of the manifest at a local TARMEL_UPDATE_URL
  } cases[] = {
      {"https://www." + host + "/tarmel/latest.json", true, true, true},
      {"http://" + host + "/tarmel/latest.json", false, false, false},  // down to http
      {"https://other.example/pkg.zip", false, false, false},           // another host
      {"http://127.0.0.1:10/other", false, false, true},
      {"http://127.0.0.2:9/latest.json", false, false, false},
      {"https://127.0.0.1:9/latest.json", false, false, false},
  };
  for (const auto& c : cases) {
    const url::Url target = url(c.target);
    EXPECT_EQ(update_address_allowed(target, false), c.package) << c.target;
    EXPECT_EQ(manifest_redirect_allowed(builtin, target, false), c.builtin_manifest) << c.target;
    EXPECT_EQ(manifest_redirect_allowed(local, target, true), c.local_manifest) << c.target;
  }

  // What the engine is given back: the serialisation of the one reading that was checked.
  auto on_update_host = [&](const url::Url& u) { return update_address_allowed(u, false); };
  // The backslash is read as a path separator, so the host stays the update host and the fragment
  // is dropped. The result is that reading re-serialised, with a slash in place of the backslash.
  auto followed = check_redirect("https://" + host + "\\@other.example/pkg.zip#f", on_update_host);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(*followed, "https://" + host + "/@other.example/pkg.zip");
  // A step down to http fails the rule, and the error names the refused target.
  auto refused = check_redirect("http://" + host + "/pkg.zip", on_update_host);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "redirect to http://" + host + "/pkg.zip is not an allowed update address");
}

// Surrounding whitespace is trimmed and letters lower-cased. Anything but exactly 64 hex digits
// gives nothing, whether 63, 65, a non-hex letter, an inner space or empty input.
TEST(NormalizeSha256, TrimsLowerCasesAndWantsSixtyFourHexDigits) {
  const std::string hex(64, 'a');
  EXPECT_EQ(normalize_sha256(" " + std::string(64, 'A') + "\n"), hex);
  EXPECT_EQ(normalize_sha256("0123456789ABCDEF" + std::string(48, 'f')),
            "0123456789abcdef" + std::string(48, 'f'));
  EXPECT_FALSE(normalize_sha256(std::string(63, 'a')));
  EXPECT_FALSE(normalize_sha256(std::string(65, 'a')));
  EXPECT_FALSE(normalize_sha256(std::string(63, 'a') + "g"));
  EXPECT_FALSE(normalize_sha256(std::string(32, 'a') + " " + std::string(31, 'a')));
  EXPECT_FALSE(normalize_sha256(""));
}

// Other characters are dropped rather than replaced, so "/ \\" leaves an empty string.
TEST(SanitizeVersion, KeepsOnlyLettersDigitsHyphensAndDots) {
  EXPECT_EQ(sanitize_version("1.2.3 beta/../x"), "1.2.3beta..x");
  EXPECT_EQ(sanitize_version("v2.0.0-rc.1+build\\7"), "v2.0.0-rc.1build7");
  EXPECT_EQ(sanitize_version("phiên bản"), "phinbn");
  EXPECT_EQ(sanitize_version("/ \\"), "");
}

// Empty or whitespace-only overrides fall back to the built-in address. A non-blank one is
// returned untrimmed.
TEST(ManifestUrl, UsesTheOverrideUnlessBlank) {
  EXPECT_EQ(manifest_url(std::nullopt), builtin_manifest_url());
  EXPECT_EQ(manifest_url(std::string("   ")), builtin_manifest_url());
  EXPECT_EQ(manifest_url(std::string("")), builtin_manifest_url());
  EXPECT_EQ(manifest_url(std::string(" http://127.0.0.1:9/latest.json ")),
            " http://127.0.0.1:9/latest.json ");
  EXPECT_TRUE(builtin_manifest_url().starts_with("https://"));
  EXPECT_TRUE(builtin_manifest_url().ends_with("/tarmel/latest.json"));
}

}  // namespace
}  // namespace tarmel::updater
