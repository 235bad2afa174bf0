#pragma once
// Undoing an answer's Content-Encoding a step at a time: gzip and deflate (zlib), br (brotli) and
// zstd, stacked in any order. Each step writes at most the room it is given and runs the codecs a
// bounded number of times, so a few bytes that decode to gigabytes cost one step's work per
// step, and the caller looks at its cancel flag and its bound between steps.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/transfer_result.hpp"

namespace tarmel::http_client {

enum class Coding { gzip, deflate, br, zstd };

// What the Content-Encoding headers of an answer ask for.
struct DecodePlan {
  // The codings to undo, in the order they are undone (the last one named first).
  std::vector<Coding> layers;
  // A coding this program does not decode (the first such name): then nothing is decoded and
  // the body is the bytes that came.
  std::string unknown;
};
// "identity" and empty names are skipped; "x-gzip" is gzip.
DecodePlan decode_plan(const std::vector<RawHeader>& headers);

// The note shown with a body whose coding was not decoded.
std::string undecoded_note(std::string_view coding);

// Bytes of decoded output one step of an answer's decoding writes, at most.
inline constexpr std::size_t kDecodeStep = 1u << 20;

class ContentDecoder {
 public:
  enum class Status {
    more,         // the room is full or the step's work is spent: step again
    needs_input,  // every byte given is used: give the next ones
    ended,        // every coding's stream ended (bytes after an end are ignored)
    failed,       // the bytes are not what their coding says, or ended too soon: see error()
  };

  explicit ContentDecoder(const std::vector<Coding>& layers);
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
  const std::string& error() const { return error_; }

  class Layer;

 private:
  struct Stage;
  enum class Stop { room_full, needs_input, ended, budget, failed };
  Status drain_outer(int& budget);
  Stop fill(std::size_t k, unsigned char* out, std::size_t room, std::size_t& written, int& budget);

  std::vector<Stage> stages_;
  const unsigned char* in_ = nullptr;
  std::size_t in_left_ = 0;
  bool last_ = false;
  bool any_input_ = false;
  std::size_t used_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace tarmel::http_client
