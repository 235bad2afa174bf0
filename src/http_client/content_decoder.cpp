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
// The largest zstd window accepted (what HTTP asks of a decoder at least): the memory one
// decoder may take is bounded by it, not by what a server announces.
constexpr int kZstdWindowLog = 23;

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

DecodePlan decode_plan(const std::vector<RawHeader>& headers) {
  DecodePlan plan;
  std::vector<Coding> applied;  // in the order the server applied them
  for (const RawHeader& h : headers) {
    if (!ascii_iequals(h.name, "content-encoding")) continue;
    std::string_view list = h.value;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view name = trim_blanks(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (name.empty() || ascii_iequals(name, "identity")) continue;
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
    if (rc == Z_STREAM_END) return Result::ended;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return Result::ok;
    error = z_.msg != nullptr ? z_.msg : "invalid data";
    return Result::failed;
  }

  bool gzip_;
  bool started_ = false;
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
    }
    ZSTD_inBuffer ib{in, static_cast<std::size_t>(in_end - in), 0};
    ZSTD_outBuffer ob{out, static_cast<std::size_t>(out_end - out), 0};
    const std::size_t rc = ZSTD_decompressStream(ctx_, &ob, &ib);
    in += ib.pos;
    out += ob.pos;
    if (ZSTD_isError(rc)) {
      error = ZSTD_getErrorName(rc);
      return Result::failed;
    }
    between_frames_ = rc == 0;
    if (in == in_end && final && between_frames_) return Result::ended;
    return Result::ok;
  }

 private:
  ZSTD_DCtx* ctx_;
  bool between_frames_ = true;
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
  std::string buffer;
  std::size_t pos = 0;
  std::size_t fill = 0;
};

ContentDecoder::ContentDecoder(const std::vector<Coding>& layers) {
  stages_.reserve(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Stage s;
    s.coding = layers[i];
    s.layer = make_layer(layers[i]);
    if (i + 1 < layers.size()) s.buffer.resize(kBetweenStages);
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

ContentDecoder::Stop ContentDecoder::fill(std::size_t k, unsigned char* out, std::size_t room,
                                          std::size_t& written, int& budget) {
  Stage& s = stages_[k];
  written = 0;
  for (;;) {
    if (s.ended) return Stop::ended;
    if (written == room) return Stop::room_full;
    const unsigned char* in = nullptr;
    const unsigned char* in_end = nullptr;
    bool final = false;
    if (k == 0) {
      in = in_;
      in_end = in_ + in_left_;
      final = last_;
    } else {
      Stage& p = stages_[k - 1];
      in = reinterpret_cast<const unsigned char*>(p.buffer.data()) + p.pos;
      in_end = reinterpret_cast<const unsigned char*>(p.buffer.data()) + p.fill;
      final = p.ended;
    }
    if (in == in_end && !final && !s.may_hold_output) {
      if (k == 0) return Stop::needs_input;
      Stage& p = stages_[k - 1];
      p.pos = 0;
      p.fill = 0;
      std::size_t got = 0;
      const Stop st = fill(k - 1, reinterpret_cast<unsigned char*>(p.buffer.data()),
                           p.buffer.size(), got, budget);
      p.fill = got;
      if (st == Stop::failed) return st;
      if (got == 0 && st != Stop::ended) return st;
      continue;
    }
    if (budget == 0) return Stop::budget;
    --budget;
    const std::size_t offered =
        std::min<std::size_t>(static_cast<std::size_t>(in_end - in), kInPerRun);
    const bool all_offered = offered == static_cast<std::size_t>(in_end - in);
    const unsigned char* p_in = in;
    unsigned char* p_out = out + written;
    const Layer::Result r =
        s.layer->run(p_in, in + offered, p_out, out + room, final && all_offered);
    const auto consumed = static_cast<std::size_t>(p_in - in);
    const auto produced = static_cast<std::size_t>(p_out - (out + written));
    written += produced;
    s.may_hold_output = written == room;
    if (k == 0) {
      in_ += consumed;
      in_left_ -= consumed;
      used_ += consumed;
    } else {
      stages_[k - 1].pos += consumed;
    }
    if (r == Layer::Result::failed) {
      error_ = std::string(coding_name(s.coding)) + ": " + s.layer->error;
      return Stop::failed;
    }
    if (r == Layer::Result::ended) {
      s.ended = true;
      continue;
    }
    if (consumed == 0 && produced == 0 && written < room && final && all_offered) {
      error_ = std::string(coding_name(s.coding)) + ": the data ended before its end";
      return Stop::failed;
    }
  }
}

ContentDecoder::Status ContentDecoder::drain_outer(int& budget) {
  // The innermost stream ended: the codings around it are still read to their own ends, so
  // that their checks (a gzip trailer's CRC and length) count whatever the pieces were; what
  // they give past the inner stream's end is dropped.
  for (std::size_t k = stages_.size() - 1; k-- > 0;) {
    Stage& s = stages_[k];
    while (!s.ended) {
      s.pos = 0;
      s.fill = 0;
      std::size_t got = 0;
      switch (fill(k, reinterpret_cast<unsigned char*>(s.buffer.data()), s.buffer.size(), got,
                   budget)) {
        case Stop::failed:
          failed_ = true;
          return Status::failed;
        case Stop::needs_input:
          return Status::needs_input;
        case Stop::budget:
          return Status::more;
        case Stop::ended:
        case Stop::room_full:
          break;
      }
    }
  }
  return Status::ended;
}

ContentDecoder::Status ContentDecoder::step(char* out, std::size_t room, std::size_t& written) {
  written = 0;
  if (failed_) return Status::failed;
  if (stages_.empty() || (last_ && !any_input_)) {
    // Nothing to undo, or an answer with no bytes at all (a HEAD, a 204): nothing comes of it.
    used_ += in_left_;
    in_left_ = 0;
    return last_ ? Status::ended : Status::needs_input;
  }
  int budget = kRunsPerStep;
  const Stop st =
      fill(stages_.size() - 1, reinterpret_cast<unsigned char*>(out), room, written, budget);
  switch (st) {
    case Stop::ended:
      return drain_outer(budget);
    case Stop::needs_input:
      return Status::needs_input;
    case Stop::failed:
      failed_ = true;
      return Status::failed;
    case Stop::room_full:
    case Stop::budget:
      break;
  }
  return Status::more;
}

}  // namespace tarmel::http_client
