/*
 * Tests SseParser's line and event rules: field parsing, line endings, splitting across pieces,
 * repair of invalid UTF-8, and its caps on line length, event size and event-name length. It also
 * tests the helpers incomplete_utf8_tail, event_name_of and extract_stream_delta. read_all runs a
 * fresh parser over the given pieces, calls finish, and reduces each item to a Seen so that cases
 * compare as plain values.
 */
#include "realtime/sse_parser.hpp"

#include <gtest/gtest.h>

namespace tarmel::realtime {
namespace {

// Keeps only the fields the cases compare; the defaulted equality compares all three, and the
// stream operator prints them when a check fails.
struct Seen {
  std::string type;
  std::string data;
  bool notice = false;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << (s.notice ? "notice " : "") << s.type << " [" << s.data << "]";
  }
};

// Feeds the pieces in order, then ends the body.
std::vector<Seen> read_all(std::initializer_list<std::string_view> pieces) {
  SseParser p;
  std::vector<SseItem> items;
  for (std::string_view piece : pieces) p.feed(piece, items);
  // finish dispatches an event whose last line ended but had no blank line after it.
  p.finish(items);
  std::vector<Seen> out;
  for (auto& i : items) out.push_back({i.event_type, i.data, i.reader_notice});
  return out;
}

TEST(SseParser, LineRules) {
  struct Case {
    const char* name;
    std::string_view body;
    std::vector<Seen> want;
  };
  // A line that is not a known field, or a comment, becomes a "chunk" item holding the whole line.
  // Events without an event line are named "message". The first space after the colon is dropped,
  // and only the first one.
  const std::vector<Case> cases = {
      {"named event, then the default name again",
       "event: update\ndata: a\ndata: b\n\ndata: c\n\n",
       {{"update", "a\nb"}, {"message", "c"}}},
      {"data spacing",
       "data:x\n\ndata: x\n\ndata:  x\n\ndata:\n\n",
       {{"message", "x"}, {"message", "x"}, {"message", " x"}, {"message", ""}}},
      {"field names are case-sensitive and the colon follows directly",
       "Data: x\ndata : x\n",
       {{"chunk", "Data: x"}, {"chunk", "data : x"}}},
      {"event with spaces only sets an empty name", "event:   \ndata: x\n\n", {{"", "x"}}},
      {"a name without data dispatches nothing and stays",
       "event: ping\n\ndata: x\n\n",
       {{"ping", "x"}}},
      {"comments, id and retry are ignored",
       ": hello\nid: 7\nretry: 10\ndata: x\n\n",
       {{"message", "x"}}},
      {"short look-alikes are chunks",
       "retry\nevent\nid\n",
       {{"chunk", "retry"}, {"chunk", "event"}, {"chunk", "id"}}},
      {"CR LF endings; two CRs keep one",
       "data: a\r\n\r\ndata: b\r\r\n\r\n",
       {{"message", "a"}, {"message", "b\r"}}},
      {"JSON lines without framing",
       "{\"response\":\"Hi\"}\n{\"response\":\" there\"}\n",
       {{"chunk", "{\"response\":\"Hi\"}"}, {"chunk", "{\"response\":\" there\"}"}}},
      {"last event without blank line is dispatched at the end",
       "data: last\n",
       {{"message", "last"}}},
      {"a last line without line feed is lost", "data: a\n\ndata: last", {{"message", "a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all({c.body}), c.want) << c.name;
}

TEST(SseParser, PieceBoundariesDoNotMatter) {
  // The body has CR LF endings, multi-byte characters and an unframed line, so that cuts can fall
  // inside characters and inside line endings.
  const std::string body =
      "event: e\r\ndata: {\"x\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}\r\n\r\nplain line\n";
  const std::vector<Seen> whole = read_all({body});
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0], (Seen{"e", "{\"x\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}"}));
  // Every split into two and into single bytes gives the same frames: characters split
  // between pieces arrive whole.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    // Covers every cut point, both ends included, so one piece may be empty.
    EXPECT_EQ(read_all({std::string_view(body).substr(0, cut), std::string_view(body).substr(cut)}),
              whole)
        << cut;
  }
  SseParser p;
  std::vector<SseItem> items;
  // The single-byte feed is the harshest split: every character arrives one byte at a time.
  for (char c : body) p.feed(std::string_view(&c, 1), items);
  p.finish(items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].data, whole[0].data);
}

TEST(SseParser, InvalidBytesBecomeReplacementCharacters) {
  // An invalid byte in the data becomes the three-byte replacement character, and the text around
  // it is kept.
  EXPECT_EQ(read_all({"data: a\xFF"
                      "b\n\n"}),
            (std::vector<Seen>{{"message",
                                "a\xEF\xBF\xBD"
                                "b"}}));
  // A lead byte followed by something that cannot continue it is not held back.
  EXPECT_EQ(read_all({"data: \xE2", "A\n\n"}), (std::vector<Seen>{{"message",
                                                                   "\xEF\xBF\xBD"
                                                                   "A"}}));
}

TEST(SseParser, IncompleteTail) {
  // Returns how many trailing bytes begin a character that further bytes could still complete. It
  // returns 0 when the text ends on a whole character, or when the trailing bytes can never become
  // valid.
  EXPECT_EQ(incomplete_utf8_tail(""), 0u);
  EXPECT_EQ(incomplete_utf8_tail("abc"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("a\xC3"), 1u);
  EXPECT_EQ(incomplete_utf8_tail("a\xC3\xA9"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("\xE2\x82"), 2u);
  EXPECT_EQ(incomplete_utf8_tail("\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_utf8_tail("\xF0\x9F\x98\x80"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("\xE0\x80"), 0u);  // overlong: can never be valid
  EXPECT_EQ(incomplete_utf8_tail("\xED\xA0"), 0u);  // a surrogate
  EXPECT_EQ(incomplete_utf8_tail("\xC0"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("\x80\x80\x80"), 0u);
}

TEST(SseParser, OverlongLineIsPassedOnWithANotice) {
  SseParser p;
  std::vector<SseItem> items;
  const std::string big(kMaxPendingLine, 'a');
  // A line of exactly kMaxPendingLine bytes is still held while it waits for its line feed.
  p.feed(big, items);
  EXPECT_TRUE(items.empty());
  // Going past the limit sends the whole pending line, these two bytes included, as a chunk,
  // followed by an error notice.
  p.feed("bc", items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].event_type, "chunk");
  EXPECT_EQ(items[0].data.size(), kMaxPendingLine + 2);
  EXPECT_TRUE(items[1].reader_notice);
  EXPECT_EQ(items[1].event_type, "error");
  items.clear();
  // The rest of the long line, up to its line feed, arrives as its own chunk, and parsing then
  // goes on normally.
  p.feed("tail\ndata: ok\n\n", items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].data, "tail");
  EXPECT_EQ(items[1].data, "ok");
}

TEST(SseParser, AnEventPastItsBudgetEndsTheStream) {
  // An event of exactly the budget, in lines of a megabyte (fifteen line feeds between them).
  std::string exact;
  // The data joins its lines with line feeds: 15 × 1 MiB, plus (1 MiB − 15), plus 15 line feeds,
  // is exactly 16 MiB.
  for (int i = 0; i < 15; ++i) exact += "data: " + std::string(1 << 20, 'x') + "\n";
  exact += "data: " + std::string((1 << 20) - 15, 'x') + "\n\n";
  SseParser p;
  std::vector<SseItem> items;
  p.feed("data: before\n\n", items);
  p.feed(exact, items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].data.size(), kMaxPendingEvent);
  EXPECT_FALSE(p.failure());

  // One byte more, sent as many short lines and no blank line: the event is dropped, what
  // came before it stays, and nothing after it is read.
  items.clear();
  // Each line is 64 bytes and adds 58 to the event: its 57 data bytes and one joining line feed.
  const std::string line = "data: " + std::string(57, 'y') + "\n";
  std::string piece;
  for (int i = 0; i < 1024; ++i) piece += line;
  // Stops as soon as the parser fails, or after enough data to pass the budget.
  for (std::size_t fed = 0; fed <= kMaxPendingEvent && !p.failure(); fed += 58 * 1024)
    p.feed(piece, items);
  ASSERT_TRUE(p.failure());
  EXPECT_EQ(*p.failure(), "Event longer than 16777216 bytes: stream ended");
  EXPECT_TRUE(items.empty());
  // After a failure, neither further input nor finish produces anything.
  p.feed("\ndata: after\n\n", items);
  p.finish(items);
  EXPECT_TRUE(items.empty());
}

TEST(SseParser, LongEventNamesKeepTheirStartAndALength) {
  // From the cut marker below, kMaxEventName is 256, and the straddling name is 257 bytes long.
  const std::string at_limit(kMaxEventName, 'n');
  // "é" straddles the limit: the cut falls before it.
  const std::string straddling = std::string(kMaxEventName - 1, 'n') + "\xC3\xA9";
  // Keeps the event line under the line limit, so that only the name cap acts.
  const std::string huge(kMaxPendingLine - 16, 'E');
  // Surrounding spaces are trimmed before the length is checked.
  EXPECT_EQ(event_name_of("  " + at_limit + " "), at_limit);
  EXPECT_EQ(event_name_of(straddling),
            std::string(kMaxEventName - 1, 'n') + "<event name cut: 257 bytes>");
  // A name of nearly a megabyte, over and over: each event keeps a few hundred bytes of it.
  std::string body;
  for (int i = 0; i < 3; ++i) body += "event: " + huge + "\ndata: x\n\n";
  const std::vector<Seen> seen = read_all({body});
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen)
    EXPECT_EQ(s, (Seen{std::string(kMaxEventName, 'E') + "<event name cut: 1048560 bytes>", "x"}));
}

// extract_stream_delta looks for a string at choices[0].delta.content, at a top-level delta.text,
// at candidates[0].content.parts[0].text, or at response. A value of another type moves the search
// on. It gives nothing for [DONE], for non-objects, for invalid JSON or trailing text, and when no
// string is found. A repeated key takes its last value, and JSON escapes are decoded.
TEST(StreamDelta, Table) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"[DONE]", std::nullopt},
      {" [DONE]", std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {"\"s\"", std::nullopt},
      {R"({"choices":[{"delta":{"content":"Hel"}}]})", "Hel"},
      {R"({"choices":[{"delta":{"role":"x"}}]})", std::nullopt},
      {R"({"choices":[],"response":"x"})", "x"},
      {R"({"choices":[{"delta":{"content":5}}],"delta":{"text":"t"}})", "t"},
      {R"({"candidates":[{"content":{"parts":[{"text":"g"}]}}]})", "g"},
      {R"({"candidates":[{"content":{"parts":[]}}],"response":"r"})", "r"},
      {R"({"response":""})", ""},
      {R"({"response":"a"} x)", std::nullopt},
      {R"({"response":"a","response":5})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"c"}}],"choices":[],"response":"r"})", "r"},
      {R"({"choices":[{"delta":{"content":"\u00e9\n"}}]})", "\xC3\xA9\n"},
      {R"({"response":"a","x":[1,]})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_stream_delta(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tarmel::realtime
