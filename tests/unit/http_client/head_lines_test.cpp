/*
 * Checks that HeadLines::read gives the same result however an answer's header lines are split
 * into pieces. Each row's text is cut into lines and fed once line by line, then nineteen times as
 * random runs of consecutive lines joined together. Rows that should fail must fail on every
 * feeding. The others must leave the same status code, trailer count, fields and exactly one
 * final_head_ended step.
 */
#include "http_client/detail/head_lines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarmel::http_client::detail {
namespace {

// Splits after each '\n', keeping the terminator, so joining the pieces gives the text back; a
// last line without '\n' is kept as it is, e.g. "a\r\nb" gives "a\r\n" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(at, next - at));
    at = next;
  }
  return out;
}

// What a hop's lines give, fed as libcurl feeds them: a line a call, or whole lines joined.
struct Fed {
  TransferResult result;
  std::vector<HeadLines::Step> steps;
  bool failed = false;
};

// One HeadLines and one TransferResult see every piece, so fields and counts build up across
// calls; pieces after a too_large step are not fed.
Fed feed(const std::vector<std::string>& pieces) {
  Fed f;
  HeadLines h;
  std::size_t last_count = 0;
  for (const std::string& piece : pieces) {
    const HeadLines::Step step = h.read(piece, f.result);
    // The count only grows: no line a piece holds sets it back.
    EXPECT_GE(h.lines(), last_count);
    last_count = h.lines();
    f.steps.push_back(step);
    if (step == HeadLines::Step::too_large) {
      f.failed = true;
      break;
    }
  }
  return f;
}

std::string many(std::size_t count, const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line;
  return out;
}

// Each answer read a line at a time and in randomly joined pieces gives the same fields, the
// same end of the final head, and fails at the same bound.
TEST(HeadLines, ReadsHeadsAndTrailersTheSameInAnyPieces) {
  struct Row {
    const char* name;
    std::string text;
    long status;
    std::vector<RawHeader> fields;
    std::size_t trailers;
    // When set, some piece must report too_large, and nothing else in the row is checked.
    bool fails;
  };
  // The line-count rows sit on either side of a bound: 998 lines after the head pass and 999 fail.
  // Three interim heads of 400 lines each fail together though no single head is that long. The
  // byte row stays at 600 lines, each of about 2 KiB.
  const std::vector<Row> rows = {
      {"status-like trailers name no head",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nHTTP/1.1: 200 OK\r\n"
       "HTTP/1.1 404 Nope\r\nContent-Encoding: br\r\n\r\n",
       200,
       {{"Content-Encoding", "gzip"}, {"HTTP/1.1", "200 OK"}, {"Content-Encoding", "br"}},
       2,
       false},
      {"interim heads drop their fields, and a 101 is final",
       "HTTP/1.1 100 Continue\r\nX-I: 1\r\n\r\nHTTP/1.1 101 Switching\r\nX-F: 2\r\n\r\n"
       "HTTP/1.1 200 OK\r\n",
       101,
       {{"X-F", "2"}},
       0,
       false},
      {"a folded trailer line never joins a head field",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\n folded\r\nT: 2\r\n more\r\n\r\n",
       200,
       {{"X-A", "1"}, {"T", "2 more"}},
       1,
       false},
      {"trailers count with the head",
       "HTTP/1.1 200 OK\r\n\r\n" + many(998, "a: b\r\n"),
       200,
       {},
       998,
       false},
      {"one trailer line past the bound",
       "HTTP/1.1 200 OK\r\n\r\n" + many(999, "a: b\r\n"),
       200,
       {},
       0,
       true},
      {"interim heads count too",
       many(3, "HTTP/1.1 103 Early Hints\r\n" + many(398, "L: x\r\n") + "\r\n"),
       0,
       {},
       0,
       true},
      {"trailer bytes past the bound",
       "HTTP/1.1 200 OK\r\n\r\n" + many(600, "w: " + std::string(2048, 'v') + "\r\n"),
       0,
       {},
       0,
       true},
  };
  // A fixed seed makes the random joins the same on every run of the test.
  std::mt19937 random(84);
  for (const Row& row : rows) {
    const std::vector<std::string> lines = lines_of(row.text);
    for (int run = 0; run < 20; ++run) {
      std::vector<std::string> pieces;
      if (run == 0) {
        pieces = lines;
      } else {
        for (std::size_t i = 0; i < lines.size();) {
          // Takes 1 to 300 lines, capped at what is left: with 5 lines left and a draw of 200, the
          // piece holds the last 5.
          const std::size_t n = std::min<std::size_t>(1 + random() % 300, lines.size() - i);
          std::string joined;
          for (std::size_t k = 0; k < n; ++k) joined += lines[i + k];
          pieces.push_back(joined);
          i += n;
        }
      }
      const Fed f = feed(pieces);
      ASSERT_EQ(f.failed, row.fails) << row.name << " run " << run;
      // A failing row has no result to compare, so its status column is not read.
      if (row.fails) continue;
      EXPECT_EQ(f.result.status_code, row.status) << row.name;
      EXPECT_EQ(f.result.trailer_fields, row.trailers) << row.name;
      // Interim heads end too, but only the final head's end may be reported, and only once,
      // however its lines were grouped.
      const auto ended =
          std::count(f.steps.begin(), f.steps.end(), HeadLines::Step::final_head_ended);
      EXPECT_EQ(ended, 1) << row.name << " run " << run;
      // An empty field list in a row means the fields are not checked, not that there are none.
      if (!row.fields.empty()) {
        ASSERT_EQ(f.result.headers.size(), row.fields.size()) << row.name;
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
          EXPECT_EQ(f.result.headers[i].name, row.fields[i].name) << row.name;
          EXPECT_EQ(f.result.headers[i].value, row.fields[i].value) << row.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarmel::http_client::detail
