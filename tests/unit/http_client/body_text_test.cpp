#include "http_client/body_text.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "json/utf8.hpp"

namespace tarmel::http_client {
namespace {

namespace asio = boost::asio;

GrowingBytes bytes_of(std::string_view s) {
  GrowingBytes b;
  b.append(s);
  return b;
}

// Runs make_body_text alone on a one-thread context; `beside` is posted right after it starts
// and gets to run only where the text making yields.
struct TextRun {
  std::optional<std::string> text;
  std::exception_ptr error;
  bool finished = false;
};
TextRun run(std::string_view body, std::size_t bound,
            const std::function<void(const TextRun&, asio::cancellation_signal&)>& beside = {}) {
  asio::io_context io(1);
  asio::cancellation_signal signal;
  TextRun out;
  asio::co_spawn(io, make_body_text(bytes_of(body), bound),
                 asio::bind_cancellation_slot(
                     signal.slot(), [&](std::exception_ptr e, std::optional<std::string> text) {
                       out.error = e;
                       out.text = std::move(text);
                       out.finished = true;
                     }));
  if (beside) asio::post(io, [&] { beside(out, signal); });
  io.run();
  return out;
}

// The text is counted before it is made and bounded as text, on both sides of one step; a body
// of several steps is replaced as the whole would be, the steps falling inside sequences.
TEST(BodyText, BoundHoldsForTheTextAndStepsDecodeAsTheWhole) {
  std::string several;
  const std::string units[] = {"\xF0\x9F\x98\x80\x80\x80\x80", "ab\xFF\xC3\xA9\xE2\x82\xAC\xF0\x9F",
                               "\x01\xED\xA0\x80\xF4\x90\x80"};
  for (std::size_t i = 0; several.size() < 3 * kBodyTextStep; ++i) several += units[i % 3];
  for (const std::string& body : {std::string(1000, '\xFF'), several}) {
    const std::string text = json::to_utf8_lossy(body);
    TextRun fits = run(body, text.size());
    ASSERT_TRUE(fits.text.has_value()) << body.size();
    EXPECT_TRUE(*fits.text == text) << body.size();
    EXPECT_FALSE(run(body, text.size() - 1).text.has_value()) << body.size();
  }
  const std::string valid(kBodyTextStep + 7, 'v');
  EXPECT_TRUE(run(valid, valid.size()).text == valid);
}

// Bodies whose text is as long as their bytes: every ill-formed sequence is three bytes (a
// four-byte character cut after three), so only validity tells them from text.
TEST(BodyText, ABodyAsLongAsItsTextIsStillReplaced) {
  const std::string bodies[] = {
      "\xF0\x9F\x98",
      "{\"token\":\"abc123\",\"note\":\"Caf\xC3\xA9 \xF0\x9F\x98\"}",
      "a\xF1\x80\x80\xF0\x9F\x98" + std::string(70000, 'x') + "\xF4\x8F\xBF",
      std::string(kBodyTextStep - 1, 'y') + "\xF0\x9F\x98" + "\xF0\x9F\x98",
  };
  for (const std::string& body : bodies) {
    const std::string text = json::to_utf8_lossy(body);
    ASSERT_EQ(text.size(), body.size());
    TextRun r = run(body, SIZE_MAX);
    ASSERT_TRUE(r.text.has_value()) << body.substr(0, 40);
    EXPECT_TRUE(*r.text == text) << body.substr(0, 40);
    EXPECT_TRUE(json::is_valid_utf8(*r.text));
  }
}

// A large body holds up nothing that waits beside it, and an abort ends the work at its next
// step (a context with one thread runs the two in turn only where the text making yields).
TEST(BodyText, LargeBodiesYieldAndAnAbortEndsThemBetweenSteps) {
  const std::string body(8 * kBodyTextStep, '\xFF');
  bool ran_before_the_end = false;
  TextRun whole = run(body, SIZE_MAX, [&](const TextRun& r, asio::cancellation_signal&) {
    ran_before_the_end = !r.finished;
  });
  EXPECT_TRUE(ran_before_the_end);
  ASSERT_TRUE(whole.text.has_value());
  EXPECT_EQ(whole.text->size(), 3 * body.size());

  TextRun aborted = run(body, SIZE_MAX, [](const TextRun&, asio::cancellation_signal& signal) {
    signal.emit(asio::cancellation_type::terminal);
  });
  ASSERT_TRUE(aborted.error);
  EXPECT_THROW(std::rethrow_exception(aborted.error), boost::system::system_error);
}

}  // namespace
}  // namespace tarmel::http_client
