// JSON core against nlohmann-json, side by side on the same documents:
//  - a history of 100 entries whose requests carry 100 KB raw bodies,
//  - a collection of 10,000 requests,
//  - one object of 50,000 keys read into the value tree.
// Readers: our bytes reader straight into records, our value-tree parse, nlohmann's parse.
// Writers: our compact/indented writers from records and from the value tree, nlohmann's dump.
// Also the string scan and the UTF-8 check alone, each next to the version it replaced, and
// one value found in a large array by the tree and by the path reader.
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../tests/unit/json/path_shapes.hpp"
#include "json/compact_text.hpp"
#include "json/detail/scan.hpp"
#include "json/parse.hpp"
#include "json/path_reader.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "json/write.hpp"

#ifdef TARMEL_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace bench {

// One key-value row. Its field names match the keys that write_rows emits and that
// RecordTraits<Row> reads.
struct Row {
  bool enabled = true;
  std::string key;
  std::string value;
  std::string description;
};
// body_type starts as "none", the same value make_request sets when there is no body.
struct Body {
  std::string body_type = "none";
  std::string raw;
  std::vector<Row> url_encoded;
};
struct Request {
  std::string id;
  std::string name;
  std::vector<std::string> folder_path;
  std::string method;
  std::string url;
  std::vector<Row> params;
  std::vector<Row> headers;
  Body body;
};
// Each optional is written as JSON null by write_history when it is empty.
struct Entry {
  std::string id;
  std::string timestamp;
  Request request;
  std::optional<std::uint16_t> status;
  // Written through uint128 in write_history, so the history text exercises the writer's 128-bit
  // integer path.
  std::optional<tarmel::json::u128> duration_ms;
  std::optional<std::uint64_t> size_bytes;
};
struct Collection {
  std::string id;
  std::string name;
  std::vector<Request> requests;
};

}  // namespace bench

namespace tarmel::json {
using namespace bench;
template <>
struct RecordTraits<Row> {
  static constexpr std::string_view expecting = "struct KeyValue";
  // enabled and description are marked defaulted. write_rows leaves description out when it is
  // empty, as in several rows from make_request, so reading those rows relies on that mark.
  static constexpr auto fields =
      json::fields(field<&Row::enabled>("enabled", defaulted), field<&Row::key>("key"),
                   field<&Row::value>("value"), field<&Row::description>("description", defaulted));
};
template <>
struct RecordTraits<Body> {
  static constexpr std::string_view expecting = "struct RequestBody";
  // All three fields are defaulted, although write_request always writes all three.
  static constexpr auto fields = json::fields(field<&Body::body_type>("body_type", defaulted),
                                              field<&Body::raw>("raw", defaulted),
                                              field<&Body::url_encoded>("url_encoded", defaulted));
};
template <>
struct RecordTraits<Request> {
  static constexpr std::string_view expecting = "struct ApiRequest";
  // folder_path, params, headers and body are defaulted. write_request leaves folder_path out when
  // it is empty.
  static constexpr auto fields = json::fields(
      field<&Request::id>("id"), field<&Request::name>("name"),
      field<&Request::folder_path>("folder_path", defaulted), field<&Request::method>("method"),
      field<&Request::url>("url"), field<&Request::params>("params", defaulted),
      field<&Request::headers>("headers", defaulted), field<&Request::body>("body", defaulted));
};
template <>
struct RecordTraits<Entry> {
  static constexpr std::string_view expecting = "struct HistoryEntry";
  // The three numeric fields are optional, matching the nulls that write_history writes for empty
  // values. id, timestamp and request carry no mark.
  static constexpr auto fields =
      json::fields(field<&Entry::id>("id"), field<&Entry::timestamp>("timestamp"),
                   field<&Entry::request>("request"), field<&Entry::status>("status", optional),
                   field<&Entry::duration_ms>("duration_ms", optional),
                   field<&Entry::size_bytes>("size_bytes", optional));
};
template <>
struct RecordTraits<Collection> {
  static constexpr std::string_view expecting = "struct Collection";
  static constexpr auto fields =
      json::fields(field<&Collection::id>("id"), field<&Collection::name>("name"),
                   field<&Collection::requests>("requests", defaulted));
};
}  // namespace tarmel::json

namespace {

using namespace bench;
namespace j = tarmel::json;

// ---- documents ----

std::string uuid_text(int i) {
  // At most 37 bytes with the terminator. For example, i = 1 gives
  // "00000001-1234-4abc-8def-000000001eef", since 7919 is 0x1eef. For the largest i used, 100099,
  // i * 7919 stays below INT_MAX.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-1234-4abc-8def-%012x", i, i * 7919);
  return buf;
}

// Grows line by line until it holds at least size bytes, then adds a closing member, so the text
// ends a little past size.
std::string big_body(std::size_t size) {
  // A pretty-printed JSON answer: quotes and line feeds to escape, some non-ASCII text.
  std::string s = "{\n";
  int i = 0;
  while (s.size() < size) {
    // Each line holds four quotes and a line feed, which the writer must escape when the body is
    // stored as a string. Each line also holds a two-byte UTF-8 letter.
    s += "  \"field_" + std::to_string(i) + "\": \"caf\xC3\xA9 value " + std::to_string(i * 31) +
         "\",\n";
    ++i;
  }
  s += "  \"end\": true\n}";
  return s;
}

// Every request whose i is divisible by 3 is a POST. With body_size 0 the body stays "none" with
// empty raw text.
Request make_request(int i, std::size_t body_size) {
  Request r;
  r.id = uuid_text(i);
  r.name = "Request " + std::to_string(i);
  r.folder_path = {"Folder " + std::to_string(i % 7)};
  r.method = i % 3 == 0 ? "POST" : "GET";
  r.url = "https://api.example.com/v1/items/" + std::to_string(i) + "?expand=true&page=2";
  // Some rows have empty descriptions, which write_rows leaves out of the text.
  r.params = {{true, "expand", "true", ""}, {true, "page", "2", "page number"}};
  r.headers = {{true, "Accept", "application/json", ""},
               {true, "Authorization", "Bearer {{token}}", ""},
               {false, "X-Trace", "abc-" + std::to_string(i), "debug only"}};
  r.body.body_type = body_size > 0 ? "json" : "none";
  r.body.raw = body_size > 0 ? big_body(body_size) : "";
  return r;
}

// A template over the writer, so one code path feeds both CompactWriter and PrettyWriter. Their
// texts differ only in layout.
template <class W>
void write_rows(W& w, std::string_view key, const std::vector<Row>& rows) {
  w.key(key);
  w.begin_array();
  for (const Row& row : rows) {
    w.begin_object();
    w.bool_field("enabled", row.enabled);
    w.string_field("key", row.key);
    w.string_field("value", row.value);
    if (!row.description.empty()) w.string_field("description", row.description);
    w.end_object();
  }
  w.end_array();
}

template <class W>
void write_request(W& w, const Request& r) {
  w.begin_object();
  w.string_field("id", r.id);
  w.string_field("name", r.name);
  // Omitted when empty. Every request from make_request has one folder, so the key is always
  // written here.
  if (!r.folder_path.empty()) {
    w.key("folder_path");
    w.begin_array();
    for (const auto& s : r.folder_path) w.string(s);
    w.end_array();
  }
  w.string_field("method", r.method);
  w.string_field("url", r.url);
  write_rows(w, "params", r.params);
  write_rows(w, "headers", r.headers);
  // The body object is written even for requests without a body, with url_encoded as an empty
  // array.
  w.key("body");
  w.begin_object();
  w.string_field("body_type", r.body.body_type);
  w.string_field("raw", r.body.raw);
  write_rows(w, "url_encoded", r.body.url_encoded);
  w.end_object();
  w.end_object();
}

template <class W>
void write_history(W& w, const std::vector<Entry>& entries) {
  w.begin_array();
  for (const Entry& e : entries) {
    w.begin_object();
    w.string_field("id", e.id);
    w.string_field("timestamp", e.timestamp);
    w.key("request");
    write_request(w, e.request);
    w.key("status");
    // Both branches are void calls on the writer, so the conditional expression only picks which
    // one runs.
    e.status ? w.u64(*e.status) : w.null();
    w.key("duration_ms");
    e.duration_ms ? w.uint128(*e.duration_ms) : w.null();
    w.key("size_bytes");
    e.size_bytes ? w.u64(*e.size_bytes) : w.null();
    w.end_object();
  }
  w.end_array();
}

template <class W>
void write_collection(W& w, const Collection& c) {
  w.begin_object();
  w.string_field("id", c.id);
  w.string_field("name", c.name);
  w.key("requests");
  w.begin_array();
  for (const Request& r : c.requests) write_request(w, r);
  w.end_array();
  w.end_object();
}

// The records and their compact texts are built together, so the readers parse exactly what the
// writers produce for the same records.
struct Docs {
  std::vector<Entry> history;
  Collection collection;
  std::string history_text;
  std::string collection_text;
  std::string keys_text;
  Docs() {
    // 100 entries, each with a 100 KiB body, so the history text is over 10 MiB once the body
    // escapes are added.
    for (int i = 0; i < 100; ++i) {
      Entry e;
      e.id = uuid_text(100000 + i);
      e.timestamp = "2026-03-05T14:07:09.120+07:00";
      e.request = make_request(i, 100 * 1024);
      e.status = 200;
      e.duration_ms = 120 + i;
      e.size_bytes = 102400;
      history.push_back(std::move(e));
    }
    j::CompactWriter hw(history_text);
    write_history(hw, history);
    collection.id = uuid_text(1);
    collection.name = "Big collection";
    // 10,000 requests without bodies, which gives many small objects rather than long strings.
    for (int i = 0; i < 10000; ++i) collection.requests.push_back(make_request(i, 0));
    j::CompactWriter cw(collection_text);
    write_collection(cw, collection);
    keys_text = "{";
    // Keys are multiples of 7 (key_0, key_7, key_14, …) and each value is its index, so key and
    // number lengths vary across the object.
    for (int i = 0; i < 50000; ++i) {
      if (i > 0) keys_text += ',';
      keys_text += "\"key_" + std::to_string(i * 7) + "\":" + std::to_string(i);
    }
    keys_text += '}';
  }
};

// Built once on the first call and shared by every benchmark. The readers fetch it as an argument
// before their timed loop.
const Docs& docs() {
  static const Docs d;
  return d;
}

// Iterations times the bytes of one pass, which feeds the bytes-per-second column.
void set_bytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// ---- readers ----

template <class T>
void read_records(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // read_slice<T> reads straight into the record type, with no value tree in between. On failure
    // the error text becomes the skip message.
    auto r = j::read_slice<T>(text);
    if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, text.size());
}
void value_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // Builds the full value tree of the document in each iteration.
    auto r = j::parse_slice(text);
    if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state, text.size());
}

void BM_Read_History_Ours_Records(benchmark::State& s) {
  read_records<std::vector<Entry>>(s, docs().history_text);
}
void BM_Read_History_Ours_ValueTree(benchmark::State& s) {
  value_parse(s, docs().history_text);
}
void BM_Read_Collection_Ours_Records(benchmark::State& s) {
  read_records<Collection>(s, docs().collection_text);
}
void BM_Read_Collection_Ours_ValueTree(benchmark::State& s) {
  value_parse(s, docs().collection_text);
}
void BM_Read_50kKeys_Ours_ValueTree(benchmark::State& s) {
  value_parse(s, docs().keys_text);
}
// The string scan and the UTF-8 check alone, each next to the version it replaced (kept here
// as the baseline): the old scan went back to its word loop after every single flagged byte,
// the old check skipped ASCII eight bytes at a time and stepped byte by byte up to the next
// non-ASCII byte.
namespace baseline {

// Returns the first '"', '\\' or byte below 0x20, or end. After handling a single byte it returns
// to the eight-byte word test, which costs most on text dense with flagged bytes. An invalid UTF-8
// sequence sets bad_utf8, and the scan steps one byte and goes on.
const char* scan_string(const char* p, const char* end, bool check_utf8, bool& bad_utf8) {
  for (;;) {
    while (end - p >= 8 && j::detail::needs_attention(j::detail::load8(p)) == 0) p += 8;
    if (p == end) return end;
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c == '"' || c == '\\' || c < 0x20) return p;
      ++p;
      continue;
    }
    // Without the check, each non-ASCII byte is stepped over on its own.
    if (!check_utf8) {
      ++p;
      continue;
    }
    int n = j::detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                     reinterpret_cast<const unsigned char*>(end));
    if (n == 0) {
      bad_utf8 = true;
      ++p;
    } else {
      p += n;
    }
  }
}

// Returns the length of the longest valid UTF-8 prefix. Words of eight bytes with no high bit set
// are skipped; otherwise it goes byte by byte up to a sequence to check. If utf8_sequence gives 0
// at offset 3, the result is 3.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p != end) {
    while (end - p >= 8 && (j::detail::load8(p) & j::detail::highs) == 0) p += 8;
    if (p == end) break;
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    int n = j::detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                     reinterpret_cast<const unsigned char*>(end));
    if (n == 0) break;
    p += n;
  }
  return static_cast<std::size_t>(p - bytes.data());
}

}  // namespace baseline

// 4 MiB, the size of every text in the scan and UTF-8 benchmarks.
constexpr std::size_t scan_text_size = std::size_t{4} << 20;

// Appends whole units, so the text can pass scan_text_size by up to one unit minus one byte.
std::string repeated(std::string_view unit) {
  std::string s;
  while (s.size() < scan_text_size) s += unit;
  return s;
}

// The history's raw bodies as they sit in the file: one string literal dense with \" and \n.
const std::string& escaped_body_literal() {
  // write_string yields the quoted, escaped literal, so the text begins and ends with '"' as
  // scan_bench expects.
  static const std::string s = [] {
    std::string out;
    j::write_string(out, big_body(scan_text_size));
    return out;
  }();
  return s;
}
// French-like text: a two-byte letter every eight bytes or so, no escapes (a literal).
const std::string& accented_literal() {
  // The quotes are added by hand. The text holds no quote, backslash or control byte, so it needs
  // no escapes.
  static const std::string s = "\"" +
                               repeated(
                                   "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                                   "e, d\xC3\xA9j\xC3\xA0 ") +
                               "\"";
  return s;
}

// The reader's loop over one string literal: scan, step over an escape's first two bytes.
template <class Scan>
void scan_bench(benchmark::State& state, const std::string& literal, Scan scan) {
  for (auto _ : state) {
    // Starts just past the opening quote.
    const char* p = literal.data() + 1;
    const char* end = literal.data() + literal.size();
    bool bad = false;
    std::size_t stops = 0;
    for (;;) {
      p = scan(p, end, true, bad);
      ++stops;
      if (p == end || *p != '\\') break;
      p += 2;
    }
    // A run succeeds only when the scan stopped on the final byte, the closing quote. Stopping at
    // end, at a control byte, or with bad UTF-8 counts as a failure.
    if (bad || p + 1 != end) state.SkipWithError("scan stopped early");
    benchmark::DoNotOptimize(stops);
  }
  set_bytes(state, literal.size());
}
void BM_ScanString_EscapedBody_Old(benchmark::State& s) {
  scan_bench(s, escaped_body_literal(), baseline::scan_string);
}
void BM_ScanString_EscapedBody_New(benchmark::State& s) {
  scan_bench(s, escaped_body_literal(), [](const char* p, const char* end, bool check, bool& bad) {
    // The new scan takes end twice; here both bounds are the literal's end.
    return j::detail::scan_string(p, end, end, check, bad);
  });
}
void BM_ScanString_Accented_Old(benchmark::State& s) {
  scan_bench(s, accented_literal(), baseline::scan_string);
}
void BM_ScanString_Accented_New(benchmark::State& s) {
  scan_bench(s, accented_literal(), [](const char* p, const char* end, bool check, bool& bad) {
    return j::detail::scan_string(p, end, end, check, bad);
  });
}
BENCHMARK(BM_ScanString_EscapedBody_Old)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanString_EscapedBody_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanString_Accented_Old)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanString_Accented_New)->Unit(benchmark::kMillisecond);

template <class Check>
void utf8_bench(benchmark::State& state, const std::string& text, Check check) {
  for (auto _ : state) {
    // On valid text the whole length must come back.
    std::size_t n = check(text);
    if (n != text.size()) state.SkipWithError("valid text rejected");
    benchmark::DoNotOptimize(n);
  }
  set_bytes(state, text.size());
}
const std::string& ascii_text() {
  // All bytes are below 0x80, so both versions stay in their eight-byte word loop.
  static const std::string s = repeated("The quick brown fox jumps over the lazy dog. ");
  return s;
}
// A pretty-printed JSON answer with a two-byte letter every 30 bytes or so.
const std::string& json_body_text() {
  // The same big_body text unescaped: mostly ASCII, with a two-byte letter in each line.
  static const std::string s = big_body(scan_text_size);
  return s;
}
const std::string& accented_text() {
  // The accented literal without its two quotes.
  static const std::string s = accented_literal().substr(1, accented_literal().size() - 2);
  return s;
}
const std::string& cyrillic_text() {
  static const std::string s =
      repeated("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! ");
  return s;
}
void BM_Utf8Prefix_Ascii_Old(benchmark::State& s) {
  utf8_bench(s, ascii_text(), baseline::valid_utf8_prefix);
}
void BM_Utf8Prefix_Ascii_New(benchmark::State& s) {
  utf8_bench(s, ascii_text(), j::valid_utf8_prefix);
}
void BM_Utf8Prefix_JsonBody_Old(benchmark::State& s) {
  utf8_bench(s, json_body_text(), baseline::valid_utf8_prefix);
}
void BM_Utf8Prefix_JsonBody_New(benchmark::State& s) {
  utf8_bench(s, json_body_text(), j::valid_utf8_prefix);
}
void BM_Utf8Prefix_Accented_Old(benchmark::State& s) {
  utf8_bench(s, accented_text(), baseline::valid_utf8_prefix);
}
void BM_Utf8Prefix_Accented_New(benchmark::State& s) {
  utf8_bench(s, accented_text(), j::valid_utf8_prefix);
}
void BM_Utf8Prefix_Cyrillic_Old(benchmark::State& s) {
  utf8_bench(s, cyrillic_text(), baseline::valid_utf8_prefix);
}
void BM_Utf8Prefix_Cyrillic_New(benchmark::State& s) {
  utf8_bench(s, cyrillic_text(), j::valid_utf8_prefix);
}
BENCHMARK(BM_Utf8Prefix_Ascii_Old)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Prefix_Ascii_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Prefix_JsonBody_Old)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Prefix_JsonBody_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Prefix_Accented_Old)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Prefix_Accented_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Prefix_Cyrillic_Old)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Prefix_Cyrillic_New)->Unit(benchmark::kMillisecond);

// Value-tree building is linear in the number of keys.
std::string keys_document(std::int64_t n) {
  // Same form as Docs::keys_text, so n = 50,000 gives the same document.
  std::string s = "{";
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) s += ',';
    s += "\"key_" + std::to_string(i * 7) + "\":" + std::to_string(i);
  }
  return s + '}';
}
void BM_Read_Keys_Ours_ValueTree(benchmark::State& s) {
  // Built before the timed loop, once at each size.
  const std::string text = keys_document(s.range(0));
  value_parse(s, text);
  // Sizes are 5000, 50,000 and 500,000 keys, and Complexity(oN) fits the time against the key
  // count.
  s.SetComplexityN(s.range(0));
}
BENCHMARK(BM_Read_Keys_Ours_ValueTree)
    ->RangeMultiplier(10)
    ->Range(5000, 500000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK(BM_Read_History_Ours_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_History_Ours_ValueTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Collection_Ours_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Collection_Ours_ValueTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_50kKeys_Ours_ValueTree)->Unit(benchmark::kMillisecond);

// ---- writers ----

template <class W, class F>
void write_bench(benchmark::State& state, F&& f) {
  // n keeps the output size of the last pass. Each pass starts from an empty string, so the
  // string's growth is timed too.
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out;
    W w(out);
    f(w);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, n);
}

void BM_Write_History_Ours_Compact(benchmark::State& s) {
  write_bench<j::CompactWriter>(s, [](auto& w) { write_history(w, docs().history); });
}
void BM_Write_History_Ours_Pretty(benchmark::State& s) {
  write_bench<j::PrettyWriter>(s, [](auto& w) { write_history(w, docs().history); });
}
void BM_Write_Collection_Ours_Compact(benchmark::State& s) {
  write_bench<j::CompactWriter>(s, [](auto& w) { write_collection(w, docs().collection); });
}
void BM_Write_Collection_Ours_Pretty(benchmark::State& s) {
  write_bench<j::PrettyWriter>(s, [](auto& w) { write_collection(w, docs().collection); });
}
void BM_Write_Collection_Ours_ValueTreeCompact(benchmark::State& s) {
  // Parsed once outside the loop, so only the tree-to-text write is timed.
  const j::Value v = *j::parse_slice(docs().collection_text);
  std::size_t n = 0;
  for (auto _ : s) {
    std::string out = j::to_compact(v);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(s, n);
}
BENCHMARK(BM_Write_History_Ours_Compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_History_Ours_Pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Collection_Ours_Compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Collection_Ours_Pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Collection_Ours_ValueTreeCompact)->Unit(benchmark::kMillisecond);

// The string escaper alone on 16 MiB: a compact JSON array of small objects (a quote every
// six bytes or so, as a JSON response body inside an answer) and plain text without escapes.
std::string dense_json_text(std::size_t bytes) {
  std::string s = "[";
  // Each object carries many quoted keys and values, so the escaper meets a quote every few bytes.
  for (int i = 0; s.size() < bytes; ++i) {
    if (i != 0) s += ',';
    s += R"({"id":)" + std::to_string(i) + R"(,"name":"user )" + std::to_string(i) +
         R"(","email":"user)" + std::to_string(i) +
         R"(@example.test","active":true,"tags":["a","b"]})";
  }
  return s + "]";
}
void escape_bench(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string out;
    j::write_string(out, text);
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, text.size());
}
void BM_WriteString_DenseJson(benchmark::State& s) {
  // Static, so it is built on the first run and reused by repetitions.
  static const std::string text = dense_json_text(std::size_t{16} << 20);
  escape_bench(s, text);
}
void BM_WriteString_PlainText(benchmark::State& s) {
  // 16 MiB without a quote, backslash or control byte, so the escaper copies it unchanged.
  static const std::string text = [] {
    std::string t;
    while (t.size() < (std::size_t{16} << 20)) t += "The quick brown fox jumps over the lazy dog. ";
    return t;
  }();
  escape_bench(s, text);
}
BENCHMARK(BM_WriteString_DenseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteString_PlainText)->Unit(benchmark::kMillisecond);

#ifdef TARMEL_HAVE_NLOHMANN
// ordered_json keeps keys in insertion order, while nlohmann::json keeps them sorted in a
// std::map. The two 50k-key variants compare both.
template <class J>
void nlohmann_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    J v = J::parse(text);
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, text.size());
}
template <class J>
void nlohmann_dump(benchmark::State& state, const std::string& text, int indent) {
  // Parsed once, so only dump is timed. An indent of -1 gives compact text and 2 gives two-space
  // indentation.
  const J v = J::parse(text);
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = v.dump(indent);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, n);
}

void BM_Read_History_Nlohmann(benchmark::State& s) {
  nlohmann_parse<nlohmann::ordered_json>(s, docs().history_text);
}
void BM_Read_Collection_Nlohmann(benchmark::State& s) {
  nlohmann_parse<nlohmann::ordered_json>(s, docs().collection_text);
}
void BM_Read_50kKeys_Nlohmann_Ordered(benchmark::State& s) {
  nlohmann_parse<nlohmann::ordered_json>(s, docs().keys_text);
}
void BM_Read_50kKeys_Nlohmann_Sorted(benchmark::State& s) {
  nlohmann_parse<nlohmann::json>(s, docs().keys_text);
}
void BM_Write_History_Nlohmann_Compact(benchmark::State& s) {
  nlohmann_dump<nlohmann::ordered_json>(s, docs().history_text, -1);
}
void BM_Write_History_Nlohmann_Pretty(benchmark::State& s) {
  nlohmann_dump<nlohmann::ordered_json>(s, docs().history_text, 2);
}
void BM_Write_Collection_Nlohmann_Compact(benchmark::State& s) {
  nlohmann_dump<nlohmann::ordered_json>(s, docs().collection_text, -1);
}
void BM_Write_Collection_Nlohmann_Pretty(benchmark::State& s) {
  nlohmann_dump<nlohmann::ordered_json>(s, docs().collection_text, 2);
}
BENCHMARK(BM_Read_History_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Collection_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_50kKeys_Nlohmann_Ordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_50kKeys_Nlohmann_Sorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_History_Nlohmann_Compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_History_Nlohmann_Pretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Collection_Nlohmann_Compact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Collection_Nlohmann_Pretty)->Unit(benchmark::kMillisecond);
#endif

// ---- one value out of a large document ----

// 16 MiB arrays of the shapes that weigh most as a tree ([0,…], [[],…], [{"":0},…]): the
// last element found by parsing the tree and looking it up, and by the path reader.
const std::string& shape_document(std::int64_t shape) {
  // Three lazily built documents, one for each shape index 0 to 2 from DenseRange. Each is filled
  // once, on first use.
  static std::string docs[3];
  std::string& d = docs[shape];
  if (d.empty()) {
    const char* unit = shape == 0 ? "0," : shape == 1 ? "[]," : "{\"\":0},";
    d = "[";
    while (d.size() < (std::size_t{16} << 20)) d += unit;
    // Every unit ends in a comma, so the final 7 closes the list: shape 0 gives "[0,0,…,0,7]".
    d += "7]";
  }
  return d;
}
void BM_FindLast_Tree(benchmark::State& s) {
  const std::string& text = shape_document(s.range(0));
  for (auto _ : s) {
    auto r = j::parse_slice(text);
    // The tree must be an array whose last element equals 7.
    if (!r.ok() || r->as_array()->back() != j::Value(7)) s.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(s, text.size());
}
void BM_FindLast_PathReader(benchmark::State& s) {
  const std::string& text = shape_document(s.range(0));
  // One path with a single keyless step. The check below requires the found text to be "7", the
  // array's last element.
  const std::vector<j::Path> paths = {{j::PathStep{std::nullopt, j::ArrayIndex{1, true}}}};
  for (auto _ : s) {
    auto r = j::read_paths(text, j::InputKind::bytes, paths);
    // read_paths must finish with Stop::done and its one path must have found a value. The raw
    // text is compared, not a tree.
    if (r.stop != j::PathRead::Stop::done || r.found[0]->json != "7") s.SkipWithError("not found");
    benchmark::DoNotOptimize(r);
  }
  set_bytes(s, text.size());
}
BENCHMARK(BM_FindLast_Tree)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindLast_PathReader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The costly shapes of a body for rules (a key repeated 120 deep, repeated at one level, a
// long string of escapes, steps from the end 120 deep, 40 rules far from the end, far steps
// 40 deep, 64 rules near the end, 40 far rules into one element holding a large array), each at
// 8 MiB beside its control of the same size: the rules read and their values' texts made, as
// an extractor does. Arguments: shape, control (1) or not (0).
void BM_PathShape(benchmark::State& s) {
  // A cache of built shapes keyed by (shape, control), so each 8 MiB document is made once and
  // reused by repetitions and reruns.
  static std::map<std::pair<std::int64_t, std::int64_t>, j::Shape> shapes;
  auto at = shapes.find({s.range(0), s.range(1)});
  if (at == shapes.end()) {
    at = shapes
             .emplace(
                 std::make_pair(s.range(0), s.range(1)),
                 j::path_shape(static_cast<int>(s.range(0)), std::size_t{8} << 20, s.range(1) != 0))
             .first;
  }
  const j::Shape& shape = at->second;
  s.SetLabel(std::string(shape.name) + (s.range(1) != 0 ? " (control)" : ""));
  // Asked as a send's extractors ask it: a flag that never comes.
  std::atomic<bool> cancel{false};
  // A relaxed load. cancel is never set, so the run pays only the cost of asking.
  const j::CancelCheck cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
  for (auto _ : s) {
    auto r = j::read_paths(shape.doc, j::InputKind::bytes, shape.paths, cancelled);
    if (r.stop != j::PathRead::Stop::done) s.SkipWithError("not read");
    std::size_t made = 0;
    for (const auto& f : r.found) {
      // Each found value's compact text is made and its size summed. A value whose compaction
      // fails adds nothing, through value_or("").
      if (f) made += j::compact_text(f->json, j::InputKind::bytes).value_or("").size();
    }
    benchmark::DoNotOptimize(made);
  }
  set_bytes(s, shape.doc.size());
}
// 8 shapes, each with and without control, make 16 runs. Process CPU time counts every thread.
BENCHMARK(BM_PathShape)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

// Initialises the library and runs the benchmarks the command line selects.
BENCHMARK_MAIN();
