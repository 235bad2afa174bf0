/*
 * Checks the request-head helpers: a strict unsigned decimal reader, the search for the blank line
 * ending a head, an incremental scan over a growing buffer, and the parser that takes method,
 * path, Content-Length, token, hosts, origins and user agent from the head text.
 */
#include "rpc/http_head.hpp"

#include <gtest/gtest.h>

using tarmel::rpc::find_head_end;
using tarmel::rpc::parse_request_head;
using tarmel::rpc::parse_u64_text;

// Only digits with at most one leading plus are read, up to 2^64-1; a minus, white space,
// separators or a trailing letter give nullopt.
TEST(ParseU64Text, AcceptsPlainAndPlusDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"12", 12},
      {"+12", 12},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"12 13", std::nullopt},
      {"12,13", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u64_text(c.text), c.want) << c.text;
}

// Returns where the first CRLFCRLF starts at or after the offset. In "ab\r\r\n\r\n" it is 3,
// because the lone \r at 2 starts no terminator. An offset past the terminator's start, or past
// the end, gives npos.
TEST(FindHeadEnd, FindsTerminatorFromAnOffset) {
  EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\n\r\nbody", 0), 14u);
  EXPECT_EQ(find_head_end("\r\n\r\n", 0), 0u);
  EXPECT_EQ(find_head_end("GET /\r\n\r", 0), std::string_view::npos);
  EXPECT_EQ(find_head_end("ab\r\r\n\r\n", 0), 3u);
  EXPECT_EQ(find_head_end("ab\r\n\r\n", 3), std::string_view::npos);
  EXPECT_EQ(find_head_end("ab", 5), std::string_view::npos);
}

// A head read in parts is found where the whole has it, once the read holding its end is in,
// also when the terminator straddles reads and a pipelined head follows.
TEST(HeadScan, FindsTheEndAcrossReads) {
  const std::string stream = "GET / HTTP/1.1\r\nA: b\r\n\r\nGET /2 HTTP/1.1\r\n\r\n";
  const std::size_t end = stream.find("\r\n\r\n");
  // Read sizes 1 to 7 place the four-byte terminator across reads in every split; the loop stops
  // at the first find, so the pipelined second head never counts.
  for (std::size_t step = 1; step <= 7; ++step) {
    tarmel::rpc::HeadScan scan;
    std::string buffer;
    std::size_t found = std::string::npos;
    while (found == std::string::npos && buffer.size() < stream.size()) {
      buffer += stream.substr(buffer.size(), step);
      found = scan.find(buffer);
      // No end may be reported before the read holding the terminator's last byte has arrived.
      if (found == std::string::npos) EXPECT_LT(buffer.size(), end + 4) << step;
    }
    EXPECT_EQ(found, end) << step;
  }
}

// Header names match regardless of case and surrounding spaces. A repeated token keeps the last
// value, "+12" reads as 12, a line with no colon is skipped, and hosts and origins each keep every
// occurrence.
TEST(ParseRequestHead, RequestLineAndHeaders) {
  auto h = parse_request_head(
      "POST /rpc/env/save HTTP/1.1\r\nHost: 127.0.0.1:80\r\n  x-QUELLON-token :  abc \r\n"
      "Content-Length: +12\r\nno colon here\r\nOrigin: http://x\r\nUser-Agent: UA\r\n"
      "X-Quellon-Token: last");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->method, "POST");
  EXPECT_EQ(h->path, "/rpc/env/save");
  EXPECT_EQ(h->content_length, 12u);
  EXPECT_EQ(h->token, "last");
  EXPECT_EQ(h->hosts, std::vector<std::string>{"127.0.0.1:80"});
  EXPECT_EQ(h->origins, std::vector<std::string>{"http://x"});
  EXPECT_EQ(h->user_agent, "UA");
}

// Empty text gives no head; a blank or one-word request line falls back to GET and "/".
TEST(ParseRequestHead, DefaultsAndOddForms) {
  EXPECT_FALSE(parse_request_head(""));
  auto blank = parse_request_head("\r\nHost: a");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->method, "GET");
  EXPECT_EQ(blank->path, "/");
  auto one = parse_request_head("GET");
  EXPECT_EQ(one->path, "/");
  // Unicode white space separates tokens; case is kept.
  auto nbsp = parse_request_head("get\xC2\xA0/x\t\tHTTP/1.1\nContent-Length: 5\n");
  EXPECT_EQ(nbsp->method, "get");
  EXPECT_EQ(nbsp->path, "/x");
  EXPECT_EQ(nbsp->content_length, 5u);
  // A later bad Content-Length resets it to 0.
  EXPECT_EQ(parse_request_head("GET /\r\nContent-Length: 5\r\nContent-Length: x")->content_length,
            0u);
  // Ill-formed bytes become U+FFFD.
  EXPECT_EQ(parse_request_head("GET /\xFF")->path, "/\xEF\xBF\xBD");
}
