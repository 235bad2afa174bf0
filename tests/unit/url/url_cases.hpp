#pragma once
// Table rows for the URL parser. The expected values of successful rows are what a browser's
// URL object gives (href, host, port, pathname, search, hash); failing rows carry the
// parser's own failure text.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "url/url.hpp"

namespace tarmel::url::testing {

struct UrlCase {
  const char* input;
  const char* base;  // nullptr: parsed as an absolute URL
  const char* href;  // nullptr: the parse fails with `error`
  const char* error;
  const char* host;  // host and port
  const char* port;
  const char* pathname;
  const char* search;  // "" or "?" and the query
  const char* hash;    // "" or "#" and the fragment
};

inline UrlCase ok(const char* input, const char* base, const char* href, const char* host,
                  const char* port, const char* pathname, const char* search, const char* hash) {
  return {input, base, href, nullptr, host, port, pathname, search, hash};
}

inline UrlCase bad(const char* input, const char* base, const char* error) {
  return {input, base, nullptr, error, nullptr, nullptr, nullptr, nullptr, nullptr};
}

inline Result<Url> parse_case(const UrlCase& c) {
  if (c.base == nullptr) return Url::parse(c.input);
  auto base = Url::parse(c.base);
  if (!base) return fail("base does not parse: " + base.error());
  return Url::parse(c.input, *base);
}

inline void check_cases(std::span<const UrlCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input «" << c.input << "»"
                                      << (c.base ? std::string(" base «") + c.base + "»" : ""));
    auto r = parse_case(c);
    if (c.href == nullptr) {
      ASSERT_FALSE(r.ok()) << r->href();
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const Url& u = *r;
    EXPECT_EQ(u.href(), c.href);
    EXPECT_EQ(u.host_with_port(), c.host);
    EXPECT_EQ(u.port() ? std::to_string(*u.port()) : "", c.port);
    EXPECT_EQ(u.path(), c.pathname);
    EXPECT_EQ(u.query() && !u.query()->empty() ? "?" + *u.query() : "", c.search);
    EXPECT_EQ(u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : "", c.hash);
    // The serialisation is a fixed point.
    auto again = Url::parse(u.href());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->href(), u.href());
  }
}

}  // namespace tarmel::url::testing
