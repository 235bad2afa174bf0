/*
 * Tests the byte-exact answer head, reason phrases and JSON quoting with UTF-8 repair. It also
 * tests a route table that matches method and path exactly and refuses duplicate routes.
 */
#include "rpc/answer.hpp"
#include "rpc/route_table.hpp"

#include <gtest/gtest.h>

using namespace tarmel::rpc;

TEST(Answer, HeadBytesAreExact) {
  // Content-Length counts bytes. {"error":"Forbidden"} is 21, and "<p>é</p>" is 9 because é takes
  // two bytes. The last Answer field adds the nosniff and CSP headers.
  EXPECT_EQ(format_answer_head(error_answer(403, "Forbidden")),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 21\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(format_answer_head(Answer{204, {}, kFaviconContentType, false}),
            "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(format_answer_head(Answer{200, "<p>é</p>", kPageContentType, true}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: frame-ancestors 'none'\r\n\r\n");
  EXPECT_EQ(reason_phrase(400), "Bad Request");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Server Error");
  // A status with no phrase of its own, such as 201, falls back to "Server Error".
  EXPECT_EQ(reason_phrase(201), "Server Error");
}

TEST(Answer, JsonQuoteEscapesAndRepairs) {
  EXPECT_EQ(json_quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
  // A cut-off two-byte lead is replaced by U+FFFD, while valid non-ASCII text such as "Tên" passes
  // unescaped.
  EXPECT_EQ(json_quote("ok\xC3"), "\"ok\xEF\xBF\xBD\"");
  EXPECT_EQ(error_answer(400, "Tên trống").body, "{\"error\":\"Tên trống\"}");
}

TEST(RouteTableTest, ExactMethodAndPath) {
  RouteTable t;
  t.add("GET", "/rpc/bootstrap", [](std::string_view) { return json_answer(200, "{}"); });
  t.add("POST", "/rpc/env/save", [](std::string_view) { return json_answer(200, "{}"); });
  EXPECT_NE(t.find("GET", "/rpc/bootstrap"), nullptr);
  // The method must match case exactly, and the path is not trimmed of a trailing slash or a
  // query.
  EXPECT_EQ(t.find("get", "/rpc/bootstrap"), nullptr);
  EXPECT_EQ(t.find("POST", "/rpc/bootstrap"), nullptr);
  EXPECT_EQ(t.find("GET", "/rpc/bootstrap/"), nullptr);
  EXPECT_EQ(t.find("GET", "/rpc/bootstrap?x"), nullptr);
  EXPECT_NE(t.find("POST", "/rpc/env/save"), nullptr);
  // Adding a second route with the same method and path throws, so the table keeps two entries.
  EXPECT_THROW(t.add("POST", "/rpc/env/save", {}), std::logic_error);
  EXPECT_EQ(t.entries().size(), 2u);
}
