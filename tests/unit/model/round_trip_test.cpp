// Property: random records written by every writer read back equal through every reader.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/unicode.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "model/collection_json.hpp"
#include "model/history_json.hpp"
#include "model/rows.hpp"
#include "read3.hpp"

namespace tarmel {
namespace {

// Builds random model records from a std::mt19937 seeded in the constructor, so each test sees the
// same records on every run.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  // Uniform in [0, n-1]; n must be at least 1 for the range to be valid.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool flag() { return below(2) == 1; }

  // Texts with the characters writers must escape or pass through: controls, quotes,
  // backslash, solidus, DEL, line separators, accented, CJK, astral, white space.
  std::string text() {
    static constexpr char32_t kSpecial[] = {0x0,  0x1,    0x8,    0x9,    0xA, 0xC,
                                            0xD,  0x1F,   '"',    '\\',   '/', 0x7F,
                                            0xA0, 0x2028, 0x3000, 0xFEFF, 0xE9};
    std::string s;
    // One text in four is forced empty. The others take 0 to 9 characters, so below(10) can also
    // give an empty text.
    int len = below(4) == 0 ? 0 : below(10);
    for (int i = 0; i < len; ++i) {
      char32_t c = 0;
      // Cases 0, 1 and 2 pick a special, a CJK or an astral character. Cases 3 and 4 both fall to
      // printable ASCII, so two draws in five are ASCII.
      switch (below(5)) {
        case 0:
          c = kSpecial[below(std::size(kSpecial))];
          break;
        case 1:
          // 0x4E00 plus up to 0x4FFF stays within the CJK unified ideographs block.
          c = static_cast<char32_t>(0x4E00 + below(0x5000));
          break;
        case 2:
          c = static_cast<char32_t>(0x1F300 + below(0x300));
          break;
        default:
          // 0x20 plus 0 to 0x5E covers space through '~', all of printable ASCII.
          c = static_cast<char32_t>(0x20 + below(0x5F));
          break;
      }
      append_utf8(s, c);
    }
    return s;
  }

  Uuid uuid() {
    Uuid u;
    // All 16 bytes are random, so version and variant bits are arbitrary; the readers must
    // round-trip any bytes.
    for (auto& b : u.bytes) b = static_cast<std::uint8_t>(below(256));
    return u;
  }
  template <class T>
  std::optional<T> maybe(T v) {
    // The value is present on about half the draws.
    return flag() ? std::optional<T>(std::move(v)) : std::nullopt;
  }
  template <class F>
  auto list(F make, int max = 4) {
    std::vector<decltype(make())> out;
    // The length is drawn from 0 to max inclusive, so empty lists are covered.
    for (int n = below(max + 1); n > 0; --n) out.push_back(make());
    return out;
  }

  KeyValue key_value() { return {flag(), text(), text(), text()}; }
  FormField form_field() { return {flag(), text(), text(), flag()}; }
  ResponseExtractor extractor() {
    return {flag(), static_cast<ExtractorSource>(below(3)), text(), text(), flag()};
  }
  AuthConfig auth() {
    switch (below(4)) {
      case 0:
        return AuthConfig::None{};
      case 1:
        return AuthConfig::Bearer{text()};
      case 2:
        return AuthConfig::Basic{text(), text()};
      default:
        return AuthConfig::ApiKey{text(), text(), static_cast<ApiKeyLocation>(below(2))};
    }
  }
  ApiRequest request() {
    ApiRequest r;
    r.id = uuid();
    r.name = text();
    r.folder_path = list([&] { return text(); });
    // Draws 0 through 8 and casts them to HttpMethod.
    r.method = static_cast<HttpMethod>(below(9));
    r.url = text();
    r.params = list([&] { return key_value(); });
    r.headers = list([&] { return key_value(); });
    r.auth = auth();
    r.body = RequestBody{static_cast<BodyType>(below(5)), text(), list([&] { return key_value(); }),
                         list([&] { return form_field(); })};
    r.extractors = list([&] { return extractor(); });
    r.on_401_refresh_request_id = maybe(uuid());
    return r;
  }
  Collection collection() {
    Collection c;
    c.id = uuid();
    c.name = text();
    c.description = text();
    c.folders = list([&] { return list([&] { return text(); }, 3); }, 3);
    c.requests = list([&] { return request(); }, 3);
    return c;
  }
  Environment environment() {
    Environment e;
    e.id = uuid();
    e.name = text();
    e.variables = list([&] { return EnvVar{flag(), text(), text(), flag()}; });
    return e;
  }
  LocalTime timestamp() {
    // 0 keeps whole seconds; the other scales make nanos a multiple of a millisecond, a
    // microsecond or a nanosecond. For example, scale 1000 gives below(1000000) * 1000.
    static constexpr std::uint32_t kScale[] = {0, 1000000, 1000, 1};
    std::uint32_t scale = kScale[below(4)];
    // Seconds go up to about 4·10^9, beyond the 32-bit signed range.
    LocalTime t{1000000000LL * below(4) + below(1000000000), 0, 0};
    if (scale != 0)
      t.nanos = static_cast<std::uint32_t>(below(1000000000 / static_cast<int>(scale))) * scale;
    return to_local(t);  // the readers give the machine's offset
  }
  HistoryEntry history_entry(bool wide_durations) {
    // The product of two values below 2^30 is below 2^60. Shifting by 64 moves it wholly above the
    // 64-bit range.
    U128 d = static_cast<U128>(below(1 << 30)) * static_cast<U128>(below(1 << 30));
    if (wide_durations) d <<= 64;
    return {
        uuid(),    timestamp(),
        request(), maybe<std::uint16_t>(static_cast<std::uint16_t>(below(65536))),
        maybe(d),  maybe<std::uint64_t>(static_cast<std::uint64_t>(below(1 << 30)) << below(34))};
  }
  WorkspacePrefs prefs() {
    WorkspacePrefs p;
    p.active_env_id = maybe(uuid());
    p.open_tabs = list(
        [&] {
          return SavedWorkspaceTab{request(), maybe(uuid()), flag(), text(), text()};
        },
        3);
    // A value below 2^20 shifted by up to 43 bits stays below 2^63.
    p.active_tab_idx = static_cast<std::uint64_t>(below(1 << 20)) << below(44);
    return p;
  }

 private:
  std::mt19937 rng_;
};

// Reads `text` with the text, bytes and value-tree readers and compares each to `expected`.
template <class T>
void expect_reads_back(const testing::Readers<T>& rd, const std::string& text, const T& expected) {
  json::Result<T> s = rd.str(text);
  json::Result<T> b = rd.slice(text);
  json::Result<json::Value> tree = json::parse_str(text);
  ASSERT_TRUE(s.ok()) << s.error().to_string() << "\n" << text;
  ASSERT_TRUE(b.ok()) << b.error().to_string() << "\n" << text;
  ASSERT_TRUE(tree.ok()) << tree.error().to_string();
  // The value reader takes the tree by rvalue, so it is moved out only after parsing is known to
  // have succeeded.
  json::Result<T> v = rd.value(std::move(tree).value());
  ASSERT_TRUE(v.ok()) << v.error().to_string();
  EXPECT_TRUE(*s == expected) << text;
  EXPECT_TRUE(*b == expected) << text;
  EXPECT_TRUE(*v == expected) << text;
}

template <class T>
void expect_value_reads_back(const testing::Readers<T>& rd, const json::Value& v,
                             const T& expected) {
  // Passes a copy, because the reader consumes its argument and `v` is const.
  json::Result<T> r = rd.value(json::Value(v));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(*r == expected);
}

template <class T, class Emit>
std::string compact(const T& x, Emit emit) {
  std::string out;
  json::CompactWriter w(out);
  // `emit` gets the writer, which appends to `out` as the record is written.
  emit(w, x);
  return out;
}
template <class T, class Emit>
std::string pretty(const T& x, Emit emit) {
  std::string out;
  json::PrettyWriter w(out);
  emit(w, x);
  return out;
}

// Collections, environments, history and workspaces run a third as many rounds as requests.
constexpr int kRounds = 150;

TEST(RoundTrip, Requests) {
  const testing::Readers<ApiRequest> rd{api_request_from_value, api_request_from_str,
                                        api_request_from_slice};
  Gen g(20261214);
  for (int i = 0; i < kRounds; ++i) {
    ApiRequest r = g.request();
    // Checks the tree built in memory before any text is written, then the compact text, then the
    // indented text.
    expect_value_reads_back(rd, api_request_to_json(r), r);
    expect_reads_back(
        rd, compact(r, [](auto& w, const ApiRequest& x) { write_api_request_compact(w, x); }), r);
    expect_reads_back(
        rd, pretty(r, [](auto& w, const ApiRequest& x) { write_api_request_pretty(w, x); }), r);
  }
}

TEST(RoundTrip, CollectionsAndEnvironments) {
  const testing::Readers<Collection> cr{collection_from_value, collection_from_str,
                                        collection_from_slice};
  const testing::Readers<Environment> er{environment_from_value, environment_from_str,
                                         environment_from_slice};
  Gen g(7);
  for (int i = 0; i < kRounds / 3; ++i) {
    Collection c = g.collection();
    expect_value_reads_back(cr, collection_to_json(c), c);
    expect_reads_back(
        cr, compact(c, [](auto& w, const Collection& x) { write_collection_compact(w, x); }), c);
    expect_reads_back(
        cr, pretty(c, [](auto& w, const Collection& x) { write_collection_pretty(w, x); }), c);
    Environment e = g.environment();
    expect_value_reads_back(er, environment_to_json(e), e);
    expect_reads_back(
        er, compact(e, [](auto& w, const Environment& x) { write_environment_compact(w, x); }), e);
    expect_reads_back(
        er, pretty(e, [](auto& w, const Environment& x) { write_environment_pretty(w, x); }), e);
  }
}

TEST(RoundTrip, HistoryAndWorkspace) {
  const testing::Readers<std::vector<HistoryEntry>> hr{
      history_entries_from_value, history_entries_from_str, history_entries_from_slice};
  const testing::Readers<WorkspacePrefs> wr{workspace_prefs_from_value, workspace_prefs_from_str,
                                            workspace_prefs_from_slice};
  Gen g(99);
  for (int i = 0; i < kRounds / 3; ++i) {
    std::vector<HistoryEntry> h = g.list([&] { return g.history_entry(false); }, 3);
    // This to_json returns a Result, so it must succeed before the tree is used.
    json::Result<json::Value> v = history_entry_to_json(h);
    ASSERT_TRUE(v.ok());
    expect_value_reads_back(hr, *v, h);
    auto emit_compact = [](auto& w, const std::vector<HistoryEntry>& x) {
      write_history_entries_compact(w, x);
    };
    auto emit_pretty = [](auto& w, const std::vector<HistoryEntry>& x) {
      write_history_entries_pretty(w, x);
    };
    expect_reads_back(hr, compact(h, emit_compact), h);
    expect_reads_back(hr, pretty(h, emit_pretty), h);
    // counts beyond 64 bits survive the text forms
    std::vector<HistoryEntry> wide = {g.history_entry(true)};
    json::Result<std::vector<HistoryEntry>> back =
        history_entries_from_str(pretty(wide, emit_pretty));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, wide);

    WorkspacePrefs p = g.prefs();
    expect_value_reads_back(wr, workspace_prefs_to_json(p), p);
    expect_reads_back(
        wr,
        compact(p, [](auto& w, const WorkspacePrefs& x) { write_workspace_prefs_compact(w, x); }),
        p);
    expect_reads_back(
        wr, pretty(p, [](auto& w, const WorkspacePrefs& x) { write_workspace_prefs_pretty(w, x); }),
        p);
  }
}

// Sanitize then ensure leaves exactly one trailing blank row per list, whatever the rows.
TEST(RoundTrip, SanitizeThenEnsure) {
  Gen g(3);
  auto one_trailing_blank = [](const auto& list) {
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(is_blank_row(list.back()));
    for (std::size_t i = 0; i + 1 < list.size(); ++i) EXPECT_FALSE(is_blank_row(list[i]));
  };
  for (int i = 0; i < kRounds; ++i) {
    // Random rows are sanitized first, so ensure starts from lists that hold no blank rows at all.
    ApiRequest r = sanitize_request(g.request());
    ensure_blank_rows(r);
    one_trailing_blank(r.params);
    one_trailing_blank(r.headers);
    one_trailing_blank(r.body.url_encoded);
    one_trailing_blank(r.body.multipart);
    one_trailing_blank(r.extractors);
    Environment e = sanitize_environment(g.environment());
    ensure_blank_variable_row(e);
    one_trailing_blank(e.variables);
  }
}

}  // namespace
}  // namespace tarmel
