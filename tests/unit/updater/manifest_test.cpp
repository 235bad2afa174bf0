/*
 * Tests read_manifest, which parses a manifest in object or positional array form, and
 * evaluate_manifest, which compares it with the current version 0.5.0 and picks the linux_x64
 * package. check parses and evaluates in one step, failing the test on a parse error; manifest
 * builds an object document, splicing optional extra fields in before platforms. The cases cover
 * version ordering, missing or unusable packages, when a minimum supported version forces the
 * update, and parse errors.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarmel::updater {
namespace {

constexpr std::string_view kCurrent = "0.5.0";

UpdateCheckResult check(const std::string& json) {
  auto m = read_manifest(json);
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().to_string());
  // On a parse error a default result is returned, so the caller's expectations fail too and *m is
  // never read.
  return m.ok() ? evaluate_manifest(*m, kCurrent) : UpdateCheckResult{};
}

std::string manifest(const std::string& version, const std::string& platforms,
                     const std::string& extra = "") {
  // extra must end with a comma: R"("min_supported_version":"0.6.0",)" gives
  // {"app":"tarmel","version":"0.7.0","min_supported_version":"0.6.0","platforms":{...}}.
  return R"({"app":"tarmel","version":")" + version + R"(",)" + extra + R"("platforms":)" +
         platforms + "}";
}

const std::string kLinux =
    R"({"linux_x64":{"url":"https://example/p.zip","sha256":"AB","size_bytes":1234}})";

TEST(EvaluateManifest, OffersOnlyNewerVersionsOfThisPlatform) {
  // A leading v and a pre-release still count as newer, 0.10.0 beats 0.5.0 by number rather than
  // text, build metadata "+2" compares equal to 0.5.0, and an unparsable version is never newer.
  struct Case {
    std::string version;
    bool available;
  } cases[] = {{"0.6.0", true},  {"v0.6.0-beta.1", true}, {"0.10.0", true}, {"1", true},
               {"0.5.0", false}, {"0.5.0+2", false},      {"0.4.9", false}, {"garbage", false}};
  for (const auto& c : cases) {
    UpdateCheckResult r = check(manifest(c.version, kLinux));
    EXPECT_EQ(r.update_available, c.available) << c.version;
    // The version and package fields are filled whether or not an update is offered.
    EXPECT_EQ(r.latest_version, c.version);
    EXPECT_EQ(r.current_version, kCurrent);
    EXPECT_EQ(r.download_url, "https://example/p.zip");
    EXPECT_EQ(r.sha256, "AB");
    EXPECT_EQ(r.size_bytes, 1234u);
    EXPECT_EQ(r.platform_key, "linux_x64");
  }
}

TEST(EvaluateManifest, MissingOrEmptyPackageOffersNothing) {
  // A manifest with no platforms field still parses, and still reports the latest version.
  UpdateCheckResult none = check(R"({"version":"9.0.0"})");
  EXPECT_FALSE(none.update_available);
  EXPECT_EQ(none.latest_version, "9.0.0");
  EXPECT_EQ(none.download_url, "");
  EXPECT_EQ(none.size_bytes, 0u);

  // Keys are matched exactly: neither the Windows entry nor "Linux_x64" stands for linux_x64.
  UpdateCheckResult other = check(manifest(
      "9.0.0",
      R"({"windows_x64":{"url":"https://e/w.zip","sha256":"x"},"Linux_x64":{"url":"u","sha256":"s"}})"));
  EXPECT_FALSE(other.update_available);
  EXPECT_EQ(other.download_url, "");

  UpdateCheckResult empty_url =
      check(manifest("9.0.0", R"({"linux_x64":{"url":"","sha256":"cafe","size_bytes":7}})"));
  EXPECT_FALSE(empty_url.update_available);
  EXPECT_EQ(empty_url.sha256, "cafe");
  EXPECT_EQ(empty_url.size_bytes, 7u);
}

TEST(EvaluateManifest, ForcesOnlyWhenANewerPackageIsOfferedAndTheMinimumIsAbove) {
  UpdateCheckResult forced =
      check(manifest("0.7.0", kLinux, R"("min_supported_version":"  0.6.0 ",)"));
  EXPECT_TRUE(forced.force_update);
  EXPECT_EQ(forced.min_supported_version, "0.6.0");

  EXPECT_FALSE(
      check(manifest("0.7.0", kLinux, R"("min_supported_version":"0.5.0",)")).force_update);
  EXPECT_FALSE(check(manifest("0.7.0", kLinux, R"("min_supported_version":"  ",)")).force_update);
  // No newer package: the minimum is not enforced.
  EXPECT_FALSE(
      check(manifest("0.5.0", kLinux, R"("min_supported_version":"0.6.0",)")).force_update);
}

TEST(ReadManifest, AcceptsThePositionalFormAndRejectsBadDocuments) {
  // Fields are read by position; the sixth becomes notes_vi and the last maps each platform to a
  // [url, sha256] pair.
  auto positional = read_manifest(
      R"(["tarmel","0.6.0","","2025-01-01","en","vi",{"linux_x64":["https://e/p.zip","ab"]}])");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->notes_vi, "vi");
  EXPECT_TRUE(evaluate_manifest(*positional, kCurrent).update_available);

  struct Case {
    const char* json;
    const char* error_start;
  } cases[] = {
      {R"({"app":"tarmel"})", "missing field `version`"},
      {R"({"version":"1","version":"2"})", "duplicate field `version`"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string"},
      {R"({"version":"1","platforms":null})", "invalid type: null, expected a map"},
      {R"({"version":"1"} x)", "trailing characters"},
      {R"({"version":"1","platforms":{"other":{"url":"u"}}})", "missing field `sha256`"},
      {"<html>", "expected value"},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    // Only the start of each message is compared, so any detail after it is not fixed by the test.
    EXPECT_TRUE(r.error().to_string().starts_with(c.error_start)) << r.error().to_string();
  }
}

}  // namespace
}  // namespace tarmel::updater
