#pragma once
// Undoing an answer's Content-Encoding a step at a time: gzip and deflate (zlib), br (brotli) and
// zstd, stacked in any order, at most kMaxCodings of them. Each step writes at most the room it
// is given and runs the codecs a bounded number of times, so a few bytes that decode to
// gigabytes cost one step's work per step, and the caller looks at its cancel flag between
// steps. All the work counts against the decoder's bound: what every layer makes, kept or
// dropped, and what a layer skips.

#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/transfer_result.hpp"

namespace tarmel::http_client {

enum class Coding { gzip, deflate, br, zstd };

// Codings an answer's head may name in all, across its Content-Encoding fields ("identity" and
// names this program does not know count too); an answer naming more is refused.
inline constexpr std::size_t kMaxCodings = 5;

// What the Content-Encoding fields of an answer's head ask for.
struct DecodePlan {
  // The codings to undo, in the order they are undone (the last one named first).
  std::vector<Coding> layers;
  // A coding this program does not decode (the first such name): then nothing is decoded and
  // the body is the bytes that came.
  std::string unknown;
  // The head names more than kMaxCodings codings: the answer is refused, nothing is decoded.
  bool too_many = false;
};
// From the final head's fields only (never trailers). A 204 or a 304 has no body to decode: its
// plan is empty whatever it names. Empty names and "identity" are skipped; "x-gzip" is gzip.
DecodePlan decode_plan(std::span<const RawHeader> head, long status_code = 200);

// The text an answer whose head names more than kMaxCodings codings fails with.
std::string too_many_codings_text();

// The note shown with a body whose coding was not decoded.
std::string undecoded_note(std::string_view coding);

// Bytes of decoded output one step of an answer's decoding writes, at most.
inline constexpr std::size_t kDecodeStep = 1u << 20;
// What one codec call may make or skip, at most, besides the caller's room: the work a decoder
// does may pass its bound by this much before it stops.
inline constexpr std::size_t kDecodeRunWork = 512u << 10;

class ContentDecoder {
 public:
  enum class Status {
    more,         // the room is full or the step's work is spent: step again
    needs_input,  // every byte given is used: give the next ones
    ended,        // every coding's stream ended, and the last bytes were given
    failed,       // the bytes are not what their coding says, ended too soon, or data came
                  // after a stream's end (further gzip members excepted): see error()
    over_bound,   // the work passed the bound (see work()): nothing more is decoded
  };

  // `work_bound`: bytes all layers together may make or skip.
  explicit ContentDecoder(const std::vector<Coding>& layers,
                          std::size_t work_bound = std::numeric_limits<std::size_t>::max());
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // The next encoded bytes; `last`: no more come after them. The bytes are not copied: they
  // must stay where they are until step() gives needs_input (or ended, or failed). An answer
  // whose bytes all together are none decodes to nothing.
  void give(std::string_view bytes, bool last);

  // Decodes into `out`, at most `room` bytes; `written` tells how many.
  Status step(char* out, std::size_t room, std::size_t& written);

  // Bytes of all that was given that the decoder has used.
  std::size_t used() const { return used_; }
  // Bytes every layer made (the output included, and what was dropped) or skipped so far.
  std::size_t work() const { return work_; }
  // A new bound for work() (a stream's reader moves it on as what was decoded is used up).
  void set_work_bound(std::size_t bound) { work_bound_ = bound; }
  const std::string& error() const { return error_; }

  class Layer;

 private:
  struct Stage;
  enum class Stop { room_full, needs_input, ended, budget, failed, over_bound };
  Stop walk(unsigned char* out, std::size_t room, std::size_t& written);
  Stop fail(std::size_t k, const std::string& why);

  std::vector<Stage> stages_;
  const unsigned char* in_ = nullptr;
  std::size_t in_left_ = 0;
  bool last_ = false;
  bool any_input_ = false;
  std::size_t used_ = 0;
  std::size_t work_ = 0;
  std::size_t work_bound_;
  bool failed_ = false;
  bool over_bound_ = false;
  std::string error_;
};

}  // namespace tarmel::http_client
