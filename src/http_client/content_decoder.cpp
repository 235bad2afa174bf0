#include "http_client/content_decoder.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

#include "http_client/header_check.hpp"

namespace tarmel::http_client {
namespace {

// Encoded bytes one codec call may take, and room between two stacked codings.
constexpr std::size_t kInPerRun = 256u << 10;
constexpr std::size_t kBetweenStages = 64u << 10;
// Codec calls in one step: with the two bounds above, a step's work stays within a few MiB
// whatever the bytes are (a coding whose output is all skipped data makes no output at all).
constexpr int kRunsPerStep = 32;
// A codec call makes at most the room between two layers (or the caller's room), or skips at
// most what it was offered and a frame's magic number.
static_assert(kBetweenStages <= kDecodeRunWork && kInPerRun + 4 <= kDecodeRunWork);
// The largest zstd window accepted (what HTTP asks of a decoder at least): the memory one
// decoder may take is bounded by it, not by what a server announces.
constexpr int kZstdWindowLog = 23;

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

DecodePlan decode_plan(std::span<const RawHeader> head, long status_code) {
  DecodePlan plan;
  if (status_code == 204 || status_code == 304) return plan;
  std::vector<Coding> applied;  // in the order the server applied them
  std::size_t named = 0;
  for (const RawHeader& h : head) {
    if (!ascii_iequals(h.name, "content-encoding")) continue;
    std::string_view list = h.value;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view name = trim_blanks(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (name.empty()) continue;
      if (++named > kMaxCodings) return DecodePlan{{}, {}, true};
      if (ascii_iequals(name, "identity")) continue;
      if (ascii_iequals(name, "gzip") || ascii_iequals(name, "x-gzip")) {
        applied.push_back(Coding::gzip);
      } else if (ascii_iequals(name, "deflate")) {
        applied.push_back(Coding::deflate);
      } else if (ascii_iequals(name, "br")) {
        applied.push_back(Coding::br);
      } else if (ascii_iequals(name, "zstd")) {
        applied.push_back(Coding::zstd);
      } else if (plan.unknown.empty()) {
        plan.unknown = std::string(name);
      }
    }
  }
  if (plan.unknown.empty()) plan.layers.assign(applied.rbegin(), applied.rend());
  return plan;
}

std::string too_many_codings_text() {
  return "the response names more than " + std::to_string(kMaxCodings) +
         " content codings (Content-Encoding)";
}

std::string undecoded_note(std::string_view coding) {
  std::string note = "Content-Encoding \"";
  note += coding;
  note += "\" is not decoded by Tarmel: the body is shown as the bytes that came";
  return note;
}

// One coding's stream decoder.
class ContentDecoder::Layer {
 public:
  enum class Result { ok, ended, failed };
  virtual ~Layer() = default;
  // Takes bytes from [in, in_end) and writes to [out, out_end), moving both; `final`: no input
  // follows what is given.
  virtual Result run(const unsigned char*& in, const unsigned char* in_end, unsigned char*& out,
                     unsigned char* out_end, bool final) = 0;
  std::string error;
  std::size_t skipped = 0;  // input passed over without being decoded (zstd skippable frames)
};

namespace {

using Layer = ContentDecoder::Layer;

class ZlibLayer final : public Layer {
 public:
  explicit ZlibLayer(bool gzip) : gzip_(gzip) {}
  ~ZlibLayer() override {
    if (started_) inflateEnd(&z_);
  }

  Result run(const unsigned char*& in, const unsigned char* in_end, unsigned char*& out,
             unsigned char* out_end, bool final) override {
    if (!started_) {
      int window = 16 + MAX_WBITS;
      if (!gzip_) {
        // "deflate" is a zlib stream, but some servers send the bare deflate data: told apart
        // by the zlib header's first two bytes.
        while (head_.size() < 2 && in != in_end) head_.push_back(static_cast<char>(*in++));
        if (head_.size() < 2 && !final) return Result::ok;
        const auto b0 = static_cast<unsigned char>(head_.empty() ? 0 : head_[0]);
        const auto b1 = static_cast<unsigned char>(head_.size() < 2 ? 0 : head_[1]);
        const bool zlib_head = head_.size() == 2 && (b0 & 0x0f) == Z_DEFLATED && (b0 >> 4) <= 7 &&
                               ((b0 << 8) | b1) % 31 == 0;
        window = zlib_head ? MAX_WBITS : -MAX_WBITS;
      }
      if (inflateInit2(&z_, window) != Z_OK) {
        error = "out of memory";
        return Result::failed;
      }
      started_ = true;
    }
    if (member_ended_) {
      // A gzip body may be a series of members: what follows one is the next, read as part of
      // the same body; nothing following it ends the body.
      if (in == in_end) return final ? Result::ended : Result::ok;
      if (inflateReset(&z_) != Z_OK) {
        error = "invalid data";
        return Result::failed;
      }
      member_ended_ = false;
    }
    if (!head_.empty()) {
      // The two bytes looked at first go in before the rest.
      const auto* data = reinterpret_cast<const unsigned char*>(head_.data());
      const unsigned char* p = data;
      const Result r = inflate_from(p, head_.size(), out, out_end);
      head_.erase(0, static_cast<std::size_t>(p - data));
      if (r != Result::ok || !head_.empty()) return r;
    }
    return inflate_from(in, static_cast<std::size_t>(in_end - in), out, out_end);
  }

 private:
  Result inflate_from(const unsigned char*& in, std::size_t size, unsigned char*& out,
                      unsigned char* out_end) {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(size);
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(out_end - out);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    in = z_.next_in;
    out = z_.next_out;
    if (rc == Z_STREAM_END && gzip_) {
      member_ended_ = true;
      return Result::ok;
    }
    if (rc == Z_STREAM_END) return Result::ended;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return Result::ok;
    error = z_.msg != nullptr ? z_.msg : "invalid data";
    return Result::failed;
  }

  bool gzip_;
  bool started_ = false;
  bool member_ended_ = false;
  std::string head_;
  z_stream z_{};
};

class BrotliLayer final : public Layer {
 public:
  BrotliLayer() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliLayer() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }

  Result run(const unsigned char*& in, const unsigned char* in_end, unsigned char*& out,
             unsigned char* out_end, bool) override {
    if (state_ == nullptr) {
      error = "out of memory";
      return Result::failed;
    }
    std::size_t avail_in = static_cast<std::size_t>(in_end - in);
    std::size_t avail_out = static_cast<std::size_t>(out_end - out);
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(state_, &avail_in, &in, &avail_out, &out, nullptr);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return Result::ended;
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
      error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_));
      return Result::failed;
    }
    return Result::ok;
  }

 private:
  BrotliDecoderState* state_;
};

class ZstdLayer final : public Layer {
 public:
  ZstdLayer() : ctx_(ZSTD_createDCtx()) {
    if (ctx_ != nullptr) ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, kZstdWindowLog);
  }
  ~ZstdLayer() override { ZSTD_freeDCtx(ctx_); }

  Result run(const unsigned char*& in, const unsigned char* in_end, unsigned char*& out,
             unsigned char* out_end, bool final) override {
    if (ctx_ == nullptr) {
      error = "out of memory";
      return Result::failed;
    }
    // Frames follow one another; the stream ends where the input does, between two frames.
    // Between two frames with no input there is nothing to flush (a call would start waiting
    // for the next frame's header).
    if (in == in_end && between_frames_ && magic_size_ == 0) {
      return final ? Result::ended : Result::ok;
    }
    if (between_frames_) {
      // Each frame's magic number is looked at before the library sees it: the library also
      // reads the legacy formats of its early versions, which keep no window cap (nine bytes
      // of one ask for 64 MiB). The content coding is the standard format and skippable frames.
      while (magic_size_ < 4 && in != in_end) magic_[magic_size_++] = *in++;
      if (magic_size_ < 4) return Result::ok;
      const bool standard =
          magic_[0] == 0x28 && magic_[1] == 0xb5 && magic_[2] == 0x2f && magic_[3] == 0xfd;
      const bool skippable =
          (magic_[0] & 0xf0) == 0x50 && magic_[1] == 0x2a && magic_[2] == 0x4d && magic_[3] == 0x18;
      if (!standard && !skippable) {
        error = ZSTD_getErrorString(ZSTD_error_prefix_unknown);
        return Result::failed;
      }
      ZSTD_inBuffer mb{magic_, magic_size_, 0};
      ZSTD_outBuffer none{out, 0, 0};
      const std::size_t rc = ZSTD_decompressStream(ctx_, &none, &mb);
      if (ZSTD_isError(rc) || mb.pos != mb.size) {
        error = ZSTD_isError(rc) ? ZSTD_getErrorName(rc) : "the frame's magic number was not taken";
        return Result::failed;
      }
      magic_size_ = 0;
      between_frames_ = false;
      skipping_ = skippable;
      if (skipping_) skipped += sizeof magic_;
    }
    ZSTD_inBuffer ib{in, static_cast<std::size_t>(in_end - in), 0};
    ZSTD_outBuffer ob{out, static_cast<std::size_t>(out_end - out), 0};
    const std::size_t rc = ZSTD_decompressStream(ctx_, &ob, &ib);
    in += ib.pos;
    out += ob.pos;
    if (skipping_) skipped += ib.pos;
    if (ZSTD_isError(rc)) {
      error = ZSTD_getErrorName(rc);
      return Result::failed;
    }
    between_frames_ = rc == 0;
    if (between_frames_) skipping_ = false;
    if (in == in_end && final && between_frames_) return Result::ended;
    return Result::ok;
  }

 private:
  ZSTD_DCtx* ctx_;
  bool between_frames_ = true;
  bool skipping_ = false;        // in a skippable frame
  unsigned char magic_[4] = {};  // the next frame's first bytes, while fewer than four came
  std::size_t magic_size_ = 0;
};

std::unique_ptr<Layer> make_layer(Coding c) {
  switch (c) {
    case Coding::gzip:
      return std::make_unique<ZlibLayer>(true);
    case Coding::deflate:
      return std::make_unique<ZlibLayer>(false);
    case Coding::br:
      return std::make_unique<BrotliLayer>();
    case Coding::zstd:
      return std::make_unique<ZstdLayer>();
  }
  return nullptr;
}

const char* coding_name(Coding c) {
  switch (c) {
    case Coding::gzip:
      return "gzip";
    case Coding::deflate:
      return "deflate";
    case Coding::br:
      return "br";
    case Coding::zstd:
      return "zstd";
  }
  return "";
}

}  // namespace

struct ContentDecoder::Stage {
  Coding coding;
  std::unique_ptr<Layer> layer;
  bool ended = false;
  // The last call filled its room: the codec may hold more output without more input.
  bool may_hold_output = false;
  // This stage's output that the next stage has not taken yet (unused for the last stage).
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t pos = 0;
  std::size_t fill = 0;
};

ContentDecoder::ContentDecoder(const std::vector<Coding>& layers, std::size_t work_bound)
    : work_bound_(work_bound) {
  stages_.reserve(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Stage s;
    s.coding = layers[i];
    s.layer = make_layer(layers[i]);
    if (i + 1 < layers.size())
      s.buffer = std::make_unique_for_overwrite<unsigned char[]>(kBetweenStages);
    stages_.push_back(std::move(s));
  }
}

ContentDecoder::~ContentDecoder() = default;

void ContentDecoder::give(std::string_view bytes, bool last) {
  in_ = reinterpret_cast<const unsigned char*>(bytes.data());
  in_left_ = bytes.size();
  last_ = last;
  any_input_ = any_input_ || !bytes.empty();
}

ContentDecoder::Stop ContentDecoder::fail(std::size_t k, const std::string& why) {
  error_ = std::string(coding_name(stages_[k].coding)) + ": " + why;
  return Stop::failed;
}

// One walk over the stages, a loop that moves from stage to stage: a stage runs while its input
// has bytes and its room has space; it passes what it made on to the stage above when its room
// is full or its input is used, and asks the stage below for more when its input is empty. Once
// a stage's stream ended, the stages below it must end too without making another byte: data
// after a stream's end fails the answer (at most one room between two stages of it is made).
ContentDecoder::Stop ContentDecoder::walk(unsigned char* out, std::size_t room,
                                          std::size_t& written) {
  const std::size_t top = stages_.size() - 1;
  int budget = kRunsPerStep;
  std::size_t k = top;
  for (;;) {
    Stage& s = stages_[k];
    const unsigned char* in = nullptr;
    const unsigned char* in_end = nullptr;
    bool final = false;
    if (k == 0) {
      in = in_;
      in_end = in_ + in_left_;
      final = last_;
    } else {
      Stage& p = stages_[k - 1];
      in = p.buffer.get() + p.pos;
      in_end = p.buffer.get() + p.fill;
      final = p.ended;
    }
    if (k < top && s.pos == s.fill) s.pos = s.fill = 0;
    const bool has_output = k < top && s.fill > s.pos;
    if (s.ended) {
      if (in != in_end) return fail(k, "data after the end of the stream");
      if (has_output || (k < top && !stages_[k + 1].ended)) {
        ++k;  // the stage above takes what is left, then its input's end
      } else if (k == 0) {
        return Stop::ended;  // every stage above ended too
      } else {
        --k;
      }
      continue;
    }
    if (k == top && written == room) return Stop::room_full;
    if (k < top && s.fill == kBetweenStages) {
      ++k;
      continue;
    }
    if (in == in_end && !final && !s.may_hold_output) {
      if (has_output) {
        ++k;
      } else if (k == 0) {
        return Stop::needs_input;
      } else {
        --k;
      }
      continue;
    }
    if (budget == 0) return Stop::budget;
    --budget;
    unsigned char* o = k == top ? out + written : s.buffer.get() + s.fill;
    unsigned char* const o_end = k == top ? out + room : s.buffer.get() + kBetweenStages;
    const std::size_t offered =
        std::min<std::size_t>(static_cast<std::size_t>(in_end - in), kInPerRun);
    const bool all_offered = offered == static_cast<std::size_t>(in_end - in);
    const unsigned char* p_in = in;
    unsigned char* const o_start = o;
    const std::size_t skipped_before = s.layer->skipped;
    const Layer::Result r = s.layer->run(p_in, in + offered, o, o_end, final && all_offered);
    const auto consumed = static_cast<std::size_t>(p_in - in);
    const auto produced = static_cast<std::size_t>(o - o_start);
    work_ += produced + (s.layer->skipped - skipped_before);
    s.may_hold_output = o == o_end;
    if (k == top) {
      written += produced;
    } else {
      s.fill += produced;
    }
    if (k == 0) {
      in_ += consumed;
      in_left_ -= consumed;
      used_ += consumed;
    } else {
      stages_[k - 1].pos += consumed;
    }
    if (r == Layer::Result::failed) return fail(k, s.layer->error);
    if (produced > 0 && k < top && stages_[k + 1].ended)
      return fail(k + 1, "data after the end of the stream");
    if (work_ > work_bound_) return Stop::over_bound;
    if (r == Layer::Result::ended) {
      s.ended = true;
      continue;
    }
    if (consumed == 0 && produced == 0 && o != o_end && final && all_offered)
      return fail(k, "the data ended before its end");
  }
}

ContentDecoder::Status ContentDecoder::step(char* out, std::size_t room, std::size_t& written) {
  written = 0;
  if (failed_) return Status::failed;
  if (over_bound_) return Status::over_bound;
  if (stages_.empty() || (last_ && !any_input_)) {
    // Nothing to undo, or an answer with no bytes at all (a HEAD, a 204): nothing comes of it.
    used_ += in_left_;
    in_left_ = 0;
    return last_ ? Status::ended : Status::needs_input;
  }
  switch (walk(reinterpret_cast<unsigned char*>(out), room, written)) {
    case Stop::ended:
      return last_ ? Status::ended : Status::needs_input;
    case Stop::needs_input:
      return Status::needs_input;
    case Stop::failed:
      failed_ = true;
      return Status::failed;
    case Stop::over_bound:
      over_bound_ = true;
      error_ = "the decoded data passed its bound";
      return Status::over_bound;
    case Stop::room_full:
    case Stop::budget:
      break;
  }
  return Status::more;
}

}  // namespace tarmel::http_client
