/*
 * Tests the access checks for the local RPC server. These cover token comparison, whether the Host
 * and Origin headers name this server on its port, and whether a page request carries the token in
 * its query or in a header.
 */
#include "rpc/access.hpp"

#include <gtest/gtest.h>

using namespace tarmel::rpc;

namespace {
RequestHead head_with(std::vector<std::string> hosts, std::vector<std::string> origins = {}) {
  RequestHead h;
  h.hosts = std::move(hosts);
  h.origins = std::move(origins);
  return h;
}
}  // namespace

TEST(Access, TokenEquality) {
  EXPECT_TRUE(token_equals("abc", "abc"));
  EXPECT_FALSE(token_equals("abd", "abc"));
  EXPECT_FALSE(token_equals("ab", "abc"));
  EXPECT_FALSE(token_equals("abcd", "abc"));
  // Two empty tokens are still unequal, so an unset token can never match.
  EXPECT_FALSE(token_equals("", ""));
}

TEST(Access, HostAndOriginMustBeOurs) {
  struct Case {
    std::vector<std::string> hosts, origins;
    bool ok;
  } cases[] = {
      {{"127.0.0.1:4000"}, {}, true},
      {{"localhost:4000"}, {}, true},
      {{"LocalHost:4000"}, {"http://localhost:4000"}, true},
      {{"127.0.0.1:4000"}, {"http://127.0.0.1:4000"}, true},
      {{}, {}, false},
      {{"127.0.0.1:4000", "127.0.0.1:4000"}, {}, false},
      {{"127.0.0.1:4001"}, {}, false},
      {{"127.0.0.1"}, {}, false},
      {{"evil.example:4000"}, {}, false},
      {{"127.0.0.1.evil:4000"}, {}, false},
      {{"127.0.0.1:4000"}, {"http://evil.example"}, false},
      {{"127.0.0.1:4000"}, {"null"}, false},
      {{"127.0.0.1:4000"}, {"https://127.0.0.1:4000"}, false},
      {{"127.0.0.1:4000"}, {"http://127.0.0.1:4000", "http://evil:4000"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_origin(head_with(c.hosts, c.origins), 4000), c.ok)
        << (c.hosts.empty() ? "" : c.hosts[0]) << " " << (c.origins.empty() ? "" : c.origins[0]);
  }
}

// Only a query parameter named exactly "t" counts, found anywhere in the query. "tt=" and a value
// with extra characters fail.
TEST(Access, PageTokenFromQueryOrHeader) {
  const std::string tok = "0f8e2a3c-1111-4222-8333-444455556666";
  RequestHead h;
  h.path = "/?t=" + tok;
  EXPECT_TRUE(page_request_has_token(h, tok));
  h.path = "/?a=1&t=" + tok + "&b";
  EXPECT_TRUE(page_request_has_token(h, tok));
  h.path = "/?t=" + tok + "x";
  EXPECT_FALSE(page_request_has_token(h, tok));
  h.path = "/?x";
  EXPECT_FALSE(page_request_has_token(h, tok));
  h.path = "/?tt=" + tok;
  EXPECT_FALSE(page_request_has_token(h, tok));
  h.path = "/";
  EXPECT_FALSE(page_request_has_token(h, tok));
  // Setting the header token passes even though the path holds no token.
  h.token = tok;
  EXPECT_TRUE(page_request_has_token(h, tok));
}
