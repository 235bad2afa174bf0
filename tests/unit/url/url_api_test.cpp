#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "url/errors.hpp"

namespace tarmel::url {
namespace {

Url parsed(std::string_view text) {
  auto r = Url::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Url{};
}

TEST(UrlQueryPairs, AppendedAfterTheExistingQueryAndBeforeTheFragment) {
  struct Case {
    const char* url;
    std::vector<QueryPair> pairs;
    const char* href;
  } cases[] = {
      {"https://h/p?a=1#top", {{"q", "a b&c"}, {"k", "v"}}, "https://h/p?a=1&q=a+b%26c&k=v#top"},
      {"ws://localhost:8080/s?x=1", {{"q", "a b"}}, "ws://localhost:8080/s?x=1&q=a+b"},
      {"https://h", {{"a", "1"}}, "https://h/?a=1"},
      {"https://h/p?", {{"a", "1"}}, "https://h/p?a=1"},
      {"https://h/p?a=1&", {{"b", "2"}}, "https://h/p?a=1&&b=2"},
      {"https://h/p#f", {{"", "value"}}, "https://h/p?=value#f"},
      {"https://h/p?x=1", {}, "https://h/p?x=1"},
      {"https://h/p", {{"é", "{{id}}"}}, "https://h/p?%C3%A9=%7B%7Bid%7D%7D"},
      {"mailto:a@b", {{"subject", "hi there"}}, "mailto:a@b?subject=hi+there"},
  };
  for (auto& c : cases) {
    Url u = parsed(c.url);
    u.append_query_pairs(c.pairs);
    EXPECT_EQ(u.href(), c.href) << c.url;
  }
}

TEST(UrlQuery, SetAndRemove) {
  Url u = parsed("https://h/p?a=1#top");
  u.set_query(std::nullopt);
  EXPECT_EQ(u.href(), "https://h/p#top");
  EXPECT_FALSE(u.query().has_value());
  u.set_query("a b'<");
  EXPECT_EQ(u.href(), "https://h/p?a%20b%27%3C#top");
  u.set_query("");
  EXPECT_EQ(u.href(), "https://h/p?#top");

  Url other = parsed("sc://h/p");
  other.set_query("a b'<");
  EXPECT_EQ(other.href(), "sc://h/p?a%20b'%3C");

  Url frag = parsed("https://h/p");
  frag.set_fragment("a b`");
  EXPECT_EQ(frag.href(), "https://h/p#a%20b%60");
  frag.set_fragment(std::nullopt);
  EXPECT_EQ(frag.href(), "https://h/p");
}

TEST(UrlQuery, RemovingTheLastPartOfAnOpaquePathDropsItsTrailingSpaces) {
  Url u = parsed("data:a b #x");
  EXPECT_EQ(u.path(), "a b ");
  u.set_fragment(std::nullopt);
  EXPECT_EQ(u.href(), "data:a b");
}

TEST(UrlParts, Accessors) {
  Url u = parsed("HTTPS://User:Pa%20ss@API.Example.com:8443/a/b/../c?q=1#frag");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_TRUE(u.is_special());
  EXPECT_EQ(u.username(), "User");
  EXPECT_EQ(u.password(), "Pa%20ss");
  EXPECT_EQ(u.host_kind(), HostKind::Domain);
  EXPECT_EQ(u.host(), "api.example.com");
  EXPECT_EQ(u.port(), 8443);
  EXPECT_EQ(u.port_or_known_default(), 8443);
  EXPECT_EQ(u.host_with_port(), "api.example.com:8443");
  EXPECT_EQ(u.path(), "/a/c");
  EXPECT_EQ(u.path_segments(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(u.path_and_query(), "/a/c?q=1");
  EXPECT_EQ(u.query(), "q=1");
  EXPECT_EQ(u.fragment(), "frag");
  EXPECT_EQ(u.href_without_fragment(), "https://User:Pa%20ss@api.example.com:8443/a/c?q=1");

  struct Kind {
    const char* url;
    HostKind kind;
    const char* host;
    std::optional<std::uint16_t> port_or_default;
  } kinds[] = {
      {"http://127.0.0.1/", HostKind::Ipv4, "127.0.0.1", 80},
      {"wss://[::1]/", HostKind::Ipv6, "[::1]", 443},
      {"ws://h/", HostKind::Domain, "h", 80},
      {"ftp://h/", HostKind::Domain, "h", 21},
      {"sc://H%41/", HostKind::Opaque, "H%41", std::nullopt},
      {"file:///x", HostKind::Empty, "", std::nullopt},
      {"sc:///x", HostKind::Empty, "", std::nullopt},
      {"mailto:x@y", HostKind::None, "", std::nullopt},
  };
  for (const auto& k : kinds) {
    Url v = parsed(k.url);
    EXPECT_EQ(v.host_kind(), k.kind) << k.url;
    EXPECT_EQ(v.host(), k.host) << k.url;
    EXPECT_EQ(v.has_host(), k.kind != HostKind::None) << k.url;
    EXPECT_EQ(v.port_or_known_default(), k.port_or_default) << k.url;
  }
  EXPECT_TRUE(parsed("mailto:x@y").has_opaque_path());
  EXPECT_FALSE(parsed("sc:/x").has_opaque_path());
}

TEST(UrlParse, NulAndControlBytes) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view in;
    const char* href;  // nullptr: fails with `error`
    const char* error;
  } cases[] = {
      {"http://a\0b/"sv, nullptr, errors::kInvalidDomainCharacter},
      {"sc://a\0b/"sv, nullptr, errors::kInvalidDomainCharacter},
      {"http\0://h"sv, nullptr, errors::kRelativeWithoutBase},
      {"\0http://h/\x1f"sv, "http://h/", nullptr},
      {"http://h/\0x"sv, "http://h/%00x", nullptr},
      {"http://h/?\0#\0x"sv, "http://h/?%00#%00x", nullptr},
      {"http://h/\0"sv, "http://h/", nullptr},  // trailing controls are cut before parsing
  };
  for (const auto& c : cases) {
    auto r = Url::parse(c.in);
    if (c.href == nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->href(), c.href);
    }
  }
}

// Where the oracle used for the tables (a browser engine's URL object) departs from the
// standard, the standard's result is kept.
TEST(UrlParse, StandardResultsWhereTheOracleDeparts) {
  EXPECT_EQ(parsed("sc://h/..").href(), "sc://h/");
  EXPECT_EQ(parsed("sc:/..").href(), "sc:/");
  auto base = Url::parse("sc:opaque");
  ASSERT_TRUE(base.ok());
  auto rel = Url::parse("z?q#f", *base);
  ASSERT_FALSE(rel.ok());
  EXPECT_EQ(rel.error(), errors::kRelativeWithOpaqueBase);
  // A label that starts with an Arabic-Indic digit breaks the bidi rule.
  auto bidi = Url::parse("http://\u0662.com/");
  ASSERT_FALSE(bidi.ok());
  EXPECT_EQ(bidi.error(), errors::kIdna);
}

TEST(UrlParse, InternationalNamesFollowUts46NonTransitional) {
  struct Case {
    const char* in;
    const char* host;
  } cases[] = {
      {"http://faß.de/", "xn--fa-hia.de"},        // non-transitional: ß kept
      {"http://☃.com/", "xn--n3h.com"},           // symbols allowed (STD3 rules off)
      {"http://ab--ü.com/", "xn--ab---3ra.com"},  // hyphens not checked
      {"http://-ü.com/", "xn----eha.com"},       {"http://ΣΟΦΟΣ.gr/", "xn--0xaakcn.gr"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.in).host(), c.host) << c.in;
  std::string long_label = "http://ü" + std::string(70, 'a') + ".com/";  // no DNS length check
  EXPECT_TRUE(Url::parse(long_label).ok());
}

}  // namespace
}  // namespace tarmel::url
