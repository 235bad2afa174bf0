#include "http_client/content_decoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "http_client/answer_decoding.hpp"
#include "http_client/compress.hpp"
#include "http_client/io_runner.hpp"

namespace tarmel::http_client {
namespace {

using ::testing::ElementsAre;
using testing::encode;

struct Decoded {
  ContentDecoder::Status status;
  std::string bytes;
  std::string error;
  std::size_t steps = 0;
  std::size_t work = 0;
};

// Decodes `wire` handed over in pieces of 1 to `max_piece` bytes (0: whole), `room` bytes of
// output per step; fails the test when a step writes past its room.
// `end_apart`: the end is told in a give of its own, after the last bytes (as a stream's reader
// learns it).
Decoded decode(const std::vector<Coding>& layers, std::string_view wire, std::size_t max_piece = 0,
               std::size_t room = kDecodeStep, bool end_apart = false,
               std::size_t bound = std::numeric_limits<std::size_t>::max()) {
  ContentDecoder d(layers, bound);
  Decoded out;
  std::vector<char> buffer(room);
  std::mt19937 pick(static_cast<unsigned>(wire.size()));
  std::size_t at = 0;
  for (;;) {
    std::size_t piece = wire.size() - at;
    if (max_piece != 0) piece = std::min(piece, 1 + pick() % max_piece);
    const bool last = at + piece == wire.size() && (!end_apart || piece == 0);
    d.give(wire.substr(at, piece), last);
    at += piece;
    for (;;) {
      std::size_t n = 0;
      out.status = d.step(buffer.data(), room, n);
      ++out.steps;
      EXPECT_LE(n, room);
      out.bytes.append(buffer.data(), n);
      if (out.status == ContentDecoder::Status::more) continue;
      if (out.status == ContentDecoder::Status::needs_input && !last) break;
      out.error = d.error();
      out.work = d.work();
      return out;
    }
  }
}

std::string binary(std::size_t size) {
  std::string out(size, '\0');
  std::mt19937 r(7);
  for (char& c : out) c = static_cast<char>(r() & 0xff);
  return out;
}

std::string text(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "Événement ✓ numéro " + std::to_string(out.size()) + "\n";
  return out.substr(0, size);  // may cut a character: the bytes are what matters
}

const std::vector<Coding> kCodings = {Coding::gzip, Coding::deflate, Coding::br, Coding::zstd};

// Every coding gives back the server's bytes exactly: text, binary, empty, one byte and sizes
// about one step of output, whole or in pieces of a few bytes, with a large or a small room.
TEST(ContentDecoder, EveryCodingGivesTheBytesBackExactly) {
  const std::vector<std::string> bodies = {text(5000),
                                           binary(70000),
                                           std::string(),
                                           std::string("x"),
                                           text(kDecodeStep - 1),
                                           text(kDecodeStep),
                                           binary(kDecodeStep + 1)};
  for (Coding c : kCodings) {
    for (const std::string& body : bodies) {
      const std::string wire = encode(body, c);
      for (std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
        for (std::size_t room : {kDecodeStep, std::size_t{1000}}) {
          if (piece != 0 && body.size() > 100000) continue;  // small pieces: small bodies
          const Decoded d = decode({c}, wire, piece, room);
          ASSERT_EQ(d.status, ContentDecoder::Status::ended)
              << static_cast<int>(c) << " " << body.size() << ": " << d.error;
          EXPECT_TRUE(d.bytes == body) << static_cast<int>(c) << " " << body.size() << " piece "
                                       << piece << " room " << room;
        }
      }
    }
  }
}

// A stream whose end is told after its last bytes, when its output filled the room exactly.
TEST(ContentDecoder, TheEndToldApartAfterARoomFilledExactly) {
  const std::string body = text(1u << 20);
  for (Coding c : kCodings) {
    const Decoded d = decode({c}, encode(body, c), 0, 4096, true);
    ASSERT_EQ(d.status, ContentDecoder::Status::ended) << static_cast<int>(c) << ": " << d.error;
    EXPECT_TRUE(d.bytes == body) << static_cast<int>(c);
  }
}

// Bare deflate data under "deflate" (no zlib header) is read too, as browsers do.
TEST(ContentDecoder, DeflateWithoutItsZlibHeaderIsReadToo) {
  const std::string body = text(3000);
  EXPECT_EQ(decode({Coding::deflate}, testing::zlib_compress(body, -15), 1).bytes, body);
}

TEST(ContentDecoder, PlanReadsTheHeadersInTheOrderTheCodingsWereApplied) {
  auto plan = [](std::vector<RawHeader> h) { return decode_plan(h); };
  EXPECT_THAT(plan({{"Content-Encoding", "br, gzip"}}).layers,
              ElementsAre(Coding::gzip, Coding::br));
  EXPECT_THAT(
      plan({{"content-encoding", "X-GZIP"}, {"Content-Encoding", " identity ,zstd"}}).layers,
      ElementsAre(Coding::zstd, Coding::gzip));
  EXPECT_TRUE(plan({{"Content-Encoding", "identity"}, {"Content-Type", "gzip"}}).layers.empty());
  const DecodePlan unknown = plan({{"Content-Encoding", "gzip, compress"}});
  EXPECT_TRUE(unknown.layers.empty());
  EXPECT_EQ(unknown.unknown, "compress");
}

// At most five codings in all, counted over every field as the HTTP library counts them
// ("identity" and unknown names too, empty names not); a 204 or a 304 has nothing to decode.
TEST(ContentDecoder, PlanTakesAtMostFiveCodings) {
  auto names = [](std::size_t n, const std::string& name) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += (i == 0 ? "" : ", ") + name;
    return list;
  };
  struct Case {
    std::vector<RawHeader> head;
    long status;
    bool too_many;
    std::size_t layers;
  };
  const std::vector<Case> cases = {
      {{{"Content-Encoding", names(5, "gzip")}}, 200, false, 5},
      {{{"Content-Encoding", names(5, "gzip") + ", , ,"}}, 200, false, 5},
      {{{"Content-Encoding", names(6, "gzip")}}, 200, true, 0},
      {{{"Content-Encoding", "gzip, br, zstd"}, {"content-encoding", "identity, deflate, x"}},
       200,
       true,
       0},
      {{{"Content-Encoding", names(6, "identity")}}, 200, true, 0},
      {{{"Content-Encoding", names(40000, "gzip")}}, 200, true, 0},
      {{{"Content-Encoding", names(40000, "gzip")}}, 204, false, 0},
      {{{"Content-Encoding", "gzip"}}, 304, false, 0},
  };
  for (const Case& c : cases) {
    const DecodePlan plan = decode_plan(c.head, c.status);
    EXPECT_EQ(plan.too_many, c.too_many) << c.head[0].value.substr(0, 40) << " " << c.status;
    EXPECT_EQ(plan.layers.size(), c.layers) << c.head[0].value.substr(0, 40) << " " << c.status;
  }
}

// Stacked codings are undone layer by layer, in pieces too.
TEST(ContentDecoder, StackedCodingsAreUndoneLayerByLayer) {
  const std::string body = text(300000) + binary(1000);
  const std::vector<std::vector<Coding>> stacks = {{Coding::gzip, Coding::gzip},
                                                   {Coding::br, Coding::gzip},
                                                   {Coding::zstd, Coding::deflate},
                                                   {Coding::gzip, Coding::zstd, Coding::br}};
  for (const auto& applied : stacks) {
    std::string wire = body;
    for (Coding c : applied) wire = encode(wire, c);
    const std::vector<Coding> undo(applied.rbegin(), applied.rend());
    for (std::size_t piece : {std::size_t{0}, std::size_t{16}}) {
      const Decoded d = decode(undo, wire, piece, 4096);
      ASSERT_EQ(d.status, ContentDecoder::Status::ended) << d.error;
      EXPECT_TRUE(d.bytes == body) << applied.size() << " layers, piece " << piece;
    }
  }
}

// Bytes that are not what their coding says, and bytes that end too soon, fail with the coding's
// name; an answer with no bytes at all decodes to nothing.
TEST(ContentDecoder, BrokenAndCutShortDataFail) {
  const std::string body = text(20000);
  for (Coding c : kCodings) {
    const std::string wire = encode(body, c);
    const Decoded cut = decode({c}, std::string_view(wire).substr(0, wire.size() / 2), 3);
    EXPECT_EQ(cut.status, ContentDecoder::Status::failed) << static_cast<int>(c);
    EXPECT_FALSE(cut.error.empty());
    EXPECT_EQ(decode({c}, "this is not coded at all, not even a little").status,
              ContentDecoder::Status::failed)
        << static_cast<int>(c);
    EXPECT_EQ(decode({c}, "").status, ContentDecoder::Status::ended);
  }
  const std::string inner_cut = encode(encode(body, Coding::br).substr(0, 100), Coding::gzip);
  const Decoded d = decode({Coding::gzip, Coding::br}, inner_cut);
  EXPECT_EQ(d.status, ContentDecoder::Status::failed);
  EXPECT_THAT(d.error, ::testing::StartsWith("br: "));
  // An outer stream that ends without a byte: the inner one has not even started.
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
    EXPECT_EQ(decode({Coding::br, Coding::gzip}, encode("", Coding::br), piece).status,
              ContentDecoder::Status::failed);
    const Decoded empty =
        decode({Coding::br, Coding::gzip}, encode(encode("", Coding::gzip), Coding::br), piece);
    EXPECT_EQ(empty.status, ContentDecoder::Status::ended) << empty.error;
  }
}

// The library also reads the legacy formats of its early versions, which keep no window cap
// (nine bytes of one allocate 64 MiB): only standard and skippable frames are taken, however
// their magic numbers are cut.
TEST(ContentDecoder, ZstdTakesStandardAndSkippableFramesOnly) {
  const std::string body = text(5000);
  const std::string frame = encode(body, Coding::zstd);
  const std::string skippable("\x5a\x2a\x4d\x18\x03\x00\x00\x00xyz", 11);
  const std::string legacy("\x26\xb5\x2f\xfd\x4e\x04\x01\x00\x5b", 9);
  for (std::size_t piece : {0, 1, 3}) {
    const Decoded taken = decode({Coding::zstd}, skippable + frame + skippable + frame, piece);
    EXPECT_EQ(taken.status, ContentDecoder::Status::ended) << piece;
    EXPECT_TRUE(taken.bytes == body + body) << piece;
    const Decoded refused = decode({Coding::zstd}, frame + legacy, piece);
    EXPECT_EQ(refused.status, ContentDecoder::Status::failed) << piece;
    EXPECT_EQ(refused.error, "zstd: Unknown frame descriptor");
    EXPECT_TRUE(refused.bytes == body) << piece;
    EXPECT_EQ(decode({Coding::zstd}, frame + "\x28\xb5", piece).error,
              "zstd: the data ended before its end");
  }
}

// Bytes after a stream's end fail the answer, whichever layer they come to, as soon as they come:
// from the wire after the one layer, or made by an outer layer after the inner stream ended
// (what the outer layer makes then is not decoded to its end and dropped). Only further gzip
// members are read, as members of one body.
TEST(ContentDecoder, DataAfterAStreamsEndFailsButGzipMembersJoin) {
  const std::string body = text(20000);
  for (Coding c : kCodings) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{5}}) {
      const Decoded d = decode({c}, encode(body, c) + "x", piece);
      EXPECT_EQ(d.status, ContentDecoder::Status::failed) << static_cast<int>(c) << " " << piece;
      EXPECT_TRUE(d.bytes == body) << static_cast<int>(c);
    }
  }
  const std::string more = text(3000);
  for (std::size_t piece : {std::size_t{0}, std::size_t{3}}) {
    const Decoded joined =
        decode({Coding::gzip}, encode(body, Coding::gzip) + encode(more, Coding::gzip), piece, 512);
    ASSERT_EQ(joined.status, ContentDecoder::Status::ended) << joined.error;
    EXPECT_TRUE(joined.bytes == body + more);
    // Under another layer too.
    const std::string inner = encode(body, Coding::gzip) + encode(more, Coding::gzip);
    const Decoded nested = decode({Coding::br, Coding::gzip}, encode(inner, Coding::br), piece);
    ASSERT_EQ(nested.status, ContentDecoder::Status::ended) << nested.error;
    EXPECT_TRUE(nested.bytes == body + more);
  }
  // An inner stream of 5 bytes in an outer one that goes on for 64 MiB: refused at once.
  const std::string zeros(64u << 20, '\0');
  for (Coding outer : kCodings) {
    const std::string wire = encode(encode("hello", Coding::br) + zeros, outer);
    const Decoded d = decode({outer, Coding::br}, wire, 0, kDecodeStep, false, 1u << 30);
    EXPECT_EQ(d.status, ContentDecoder::Status::failed) << static_cast<int>(outer);
    EXPECT_EQ(d.error, "br: data after the end of the stream");
    EXPECT_EQ(d.bytes, "hello");
    EXPECT_LE(d.work, std::size_t{1} << 20) << static_cast<int>(outer);
  }
}

// All the work counts against the bound: what every layer makes, and what zstd skips.
TEST(ContentDecoder, EveryByteOfWorkCountsAgainstTheBound) {
  constexpr std::size_t kBound = 1u << 20;
  const std::string zeros(16u << 20, '\0');
  // Between layers: gzip makes 16 MiB that br makes 100 bytes of.
  const std::string inner = encode(zeros, Coding::br);
  ASSERT_LT(inner.size(), 1000u);
  const Decoded between = decode({Coding::gzip, Coding::br}, encode(inner, Coding::gzip));
  ASSERT_EQ(between.status, ContentDecoder::Status::ended);
  EXPECT_EQ(between.work, zeros.size() + inner.size());
  // Skippable frames of 16 MiB under gzip.
  std::string skip("\x50\x2a\x4d\x18", 4);
  const auto size = static_cast<std::uint32_t>(zeros.size());
  for (int i = 0; i < 4; ++i) skip += static_cast<char>((size >> (8 * i)) & 0xff);
  skip += zeros;
  const std::string frame = encode("hello", Coding::zstd);
  for (std::size_t bound : {kBound, std::numeric_limits<std::size_t>::max()}) {
    const Decoded d = decode({Coding::gzip, Coding::zstd}, encode(skip + frame, Coding::gzip), 0,
                             kDecodeStep, false, bound);
    if (bound == kBound) {
      EXPECT_EQ(d.status, ContentDecoder::Status::over_bound);
      EXPECT_GT(d.work, kBound);
      EXPECT_LE(d.work, kBound + kDecodeRunWork);
      EXPECT_EQ(decode({Coding::zstd}, skip + frame, 0, kDecodeStep, false, kBound).status,
                ContentDecoder::Status::over_bound);
    } else {
      ASSERT_EQ(d.status, ContentDecoder::Status::ended) << d.error;
      EXPECT_EQ(d.bytes, "hello");
      EXPECT_GE(d.work, 2 * skip.size());  // made by gzip, then skipped by zstd
    }
  }
}

// A few kilobytes that decode to 64 MiB take many bounded steps, never one long one.
TEST(ContentDecoder, ABombIsDecodedInBoundedSteps) {
  const std::string zeros(64u << 20, '\0');
  for (const std::vector<Coding>& undo : std::vector<std::vector<Coding>>{
           {Coding::gzip}, {Coding::br}, {Coding::zstd}, {Coding::gzip, Coding::gzip}}) {
    std::string wire = zeros;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) wire = encode(wire, *it);
    ASSERT_LT(wire.size(), 100000u);
    const Decoded d = decode(undo, wire);
    ASSERT_EQ(d.status, ContentDecoder::Status::ended) << d.error;
    EXPECT_EQ(d.bytes.size(), zeros.size());
    EXPECT_GE(d.steps, zeros.size() / kDecodeStep);
  }
}

TransferResult answer(std::string wire, std::string coding) {
  TransferResult r;
  r.status = TransferStatus::completed;
  r.headers = {{"Content-Encoding", std::move(coding)}};
  r.body.append(wire);
  return r;
}

// In the caller's task: the bound holds on decoded bytes, an unknown coding keeps the bytes with
// a note, a broken body fails as a body that could not be decoded.
TEST(DecodeAnswer, BoundUnknownCodingAndBrokenBody) {
  testing::IoRunner io;
  const std::string body = text(3u << 20);
  auto run = [&](TransferResult r, std::optional<std::size_t> bound) {
    return io.run([](TransferResult r,
                     std::optional<std::size_t> bound) -> boost::asio::awaitable<TransferResult> {
      co_await decode_answer(r, bound);
      co_return r;
    }(std::move(r), bound));
  };
  TransferResult whole = run(answer(encode(body, Coding::br), "br"), body.size());
  ASSERT_TRUE(whole.ok()) << whole.detail;
  EXPECT_TRUE(whole.body.view() == body);
  TransferResult over = run(answer(encode(body, Coding::br), "br"), body.size() - 1);
  EXPECT_EQ(over.status, TransferStatus::body_failed);
  EXPECT_TRUE(over.body_limit_exceeded);
  TransferResult unknown = run(answer("raw bytes", "compress"), std::nullopt);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown.body.view(), "raw bytes");
  EXPECT_THAT(unknown.decoding_note, ::testing::HasSubstr("\"compress\" is not decoded"));
  TransferResult broken = run(answer("not gzip", "gzip"), std::nullopt);
  EXPECT_EQ(broken.status, TransferStatus::body_failed);
  EXPECT_FALSE(broken.body_limit_exceeded);
  EXPECT_THAT(broken.detail, ::testing::HasSubstr("gzip: "));
}

// Only the head names codings: a trailer's Content-Encoding is not read, a head naming more than
// five fails the answer before anything is decoded, and a 204 is not decoded.
TEST(DecodeAnswer, CodingsComeFromTheHeadOnly) {
  testing::IoRunner io;
  auto run = [&](TransferResult r) {
    return io.run([](TransferResult r) -> boost::asio::awaitable<TransferResult> {
      if (needs_decoding(r)) co_await decode_answer(r, std::size_t{1} << 20);
      co_return r;
    }(std::move(r)));
  };
  for (const auto& [head, wire] : {std::pair<std::string, std::string>{"identity", "hello"},
                                   {"gzip", encode("hello", Coding::gzip)}}) {
    TransferResult trailers = answer(wire, head);
    trailers.headers.push_back({"Content-Encoding", "gzip, gzip, gzip, gzip, gzip, gzip"});
    trailers.trailer_fields = 1;
    const TransferResult r = run(std::move(trailers));
    ASSERT_TRUE(r.ok()) << head << ": " << r.detail;
    EXPECT_EQ(r.body.view(), "hello") << head;
  }

  TransferResult six = run(answer(encode("hello", Coding::gzip), "gzip, identity, , x, y, z, w"));
  EXPECT_EQ(six.status, TransferStatus::bad_framing);
  EXPECT_EQ(six.detail, too_many_codings_text());
  EXPECT_EQ(six.body.size(), 0u);

  TransferResult no_content = answer("", "gzip, gzip, gzip, gzip, gzip, gzip");
  no_content.status_code = 204;
  EXPECT_TRUE(run(std::move(no_content)).ok());
}

}  // namespace
}  // namespace tarmel::http_client
