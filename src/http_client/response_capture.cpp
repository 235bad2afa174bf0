#include "http_client/response_capture.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "base/unicode.hpp"
#include "http_client/header_check.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/utf8.hpp"
#include "json/write.hpp"

namespace tarmel::http_client {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// JSON texts from this size on are checked in parts at once.
constexpr std::size_t kJsonPartsFrom = 8u << 20;

bool json_like(const std::string& content_type, std::string_view trimmed) {
  if (ascii_lower(content_type).find("json") != std::string::npos) return true;
  return !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[');
}

// A pass over a JSON text that builds nothing and accepts exactly what the value-tree parse
// accepts: at most 127 nested arrays and objects, escapes as the reader takes them (a \u
// escape of a surrogate only as a leading-trailing pair), and numbers of a size that could
// leave the double range handed to the reader's number rules. Each step takes the position
// and gives the position after what it read, or nullptr when the text is not JSON (positions
// kept in locals: stores through a char pointer could alias a member).
namespace json_check {

constexpr int kMaxDepth = 127;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Non-zero when some byte of v may be '"', '\\' or a control character (bytes from 0x80 on
// never count; a byte after one that counts may be flagged as well).
std::uint64_t maybe_special(std::uint64_t v) {
  const std::uint64_t q = v ^ (kOnes * '"');
  const std::uint64_t b = v ^ (kOnes * '\\');
  return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((v - kOnes * 0x20) & ~v)) & kHighs;
}

const char* skip_ws(const char* p, const char* end) {
  while (p != end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
  return p;
}

const char* hex4(const char* p, const char* end, unsigned& out) {
  if (end - p < 4) return nullptr;
  out = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    const char c = *p;
    unsigned d = 0;
    if (is_digit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return nullptr;
    }
    out = (out << 4) | d;
  }
  return p;
}

// After the backslash.
const char* escape(const char* p, const char* end) {
  if (p == end) return nullptr;
  const char c = *p++;
  if (c != 'u')
    return std::string_view(R"("\/bfnrt)").find(c) != std::string_view::npos ? p : nullptr;
  unsigned n = 0;
  p = hex4(p, end, n);
  if (p == nullptr || (n >= 0xDC00 && n <= 0xDFFF)) return nullptr;
  if (n < 0xD800 || n > 0xDBFF) return p;
  if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
  p = hex4(p + 2, end, n);
  return p != nullptr && n >= 0xDC00 && n <= 0xDFFF ? p : nullptr;
}

// After the opening quote, up to and including the closing one.
const char* string(const char* p, const char* end) {
  for (;;) {
    for (; end - p >= 8; p += 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      // The lowest flag is always a byte that counts: go straight to it.
      if (const std::uint64_t m = maybe_special(v); m != 0) {
        p += __builtin_ctzll(m) >> 3;
        break;
      }
    }
    if (p == end) return nullptr;
    const auto c = static_cast<unsigned char>(*p++);
    if (c == '"') return p;
    if (c == '\\') {
      p = escape(p, end);
      if (p == nullptr) return nullptr;
    } else if (c < 0x20) {
      return nullptr;
    }
  }
}

const char* digits(const char* p, const char* end) {
  while (p != end && is_digit(*p)) ++p;
  return p;
}

const char* number(const char* p, const char* end) {
  const char* start = p;
  if (*p == '-') ++p;
  if (p == end) return nullptr;
  const char* integer = p;
  if (*p == '0') {
    ++p;
    if (p != end && is_digit(*p)) return nullptr;
  } else if (is_digit(*p)) {
    p = digits(p, end);
  } else {
    return nullptr;
  }
  const std::ptrdiff_t integer_digits = p - integer;
  if (p != end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    p = digits(p, end);
  }
  bool exponent = false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    p = digits(p, end);
  }
  // Below 10^300 a number is a double; past that the reader decides about the range.
  if (!exponent && integer_digits <= 300) return p;
  json::Reader r(std::string_view(start, static_cast<std::size_t>(p - start)),
                 json::InputKind::text);
  json::Number n;
  return r.number(n) && r.peek() < 0 ? p : nullptr;
}

const char* literal(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word)
    return nullptr;
  return p + word.size();
}

// A string, number or literal at p (not end).
const char* scalar(const char* p, const char* end) {
  switch (*p) {
    case '"':
      return string(p + 1, end);
    case 't':
      return literal(p, end, "true");
    case 'f':
      return literal(p, end, "false");
    case 'n':
      return literal(p, end, "null");
    default:
      return *p == '-' || is_digit(*p) ? number(p, end) : nullptr;
  }
}

// A member's key and its colon, and the white space after the colon.
const char* key(const char* p, const char* end) {
  if (p == end || *p != '"') return nullptr;
  p = string(p + 1, end);
  if (p == nullptr) return nullptr;
  p = skip_ws(p, end);
  if (p == end || *p != ':') return nullptr;
  return skip_ws(p + 1, end);
}

// The containers a walk is in: one flag per open container (true: an object), deepest last.
struct Walk {
  std::array<bool, kMaxDepth> in_object{};
  int depth = 0;
  int deepest = 0;  // the most open at once
};

enum class Outcome {
  json,         // the text ended after its one value
  not_json,     //
  at_mark,      // a value is due at the mark
  mark_passed,  // a value is due past the mark: the walk never stood on it
  base_closed,  // the container the walk started in was closed (p after its bracket)
};

// Walks from p: a value is due there (white space before it skipped), or, with `after_value`, a
// value has just ended. A walk with `floor` 1 starts inside a container it knows nothing of but
// its kind (in_object[0]) and stops when that one closes. With a mark, a walk that comes to a
// value due at or past it stops there.
Outcome walk(const char*& at, const char* end, Walk& w, int floor, const char* mark,
             bool after_value = false) {
  // Kept in locals while walking (stores through the members could alias the text).
  const char* p = at;
  int depth = w.depth;
  int deepest = w.deepest;
  auto done = [&](Outcome o) {
    at = p;
    w.depth = depth;
    w.deepest = deepest;
    return o;
  };
  for (;;) {
    if (!after_value) {
      if (mark != nullptr && p >= mark)
        return done(p == mark ? Outcome::at_mark : Outcome::mark_passed);
      if (p == end) return done(Outcome::not_json);
      const char c = *p;
      if (c == '{' || c == '[') {
        if (depth == kMaxDepth) return done(Outcome::not_json);
        const bool object = c == '{';
        w.in_object[static_cast<std::size_t>(depth++)] = object;
        deepest = std::max(deepest, depth);
        p = skip_ws(p + 1, end);
        if (p != end && *p == (object ? '}' : ']')) {
          ++p;
          --depth;
        } else {
          if (object && (p = key(p, end)) == nullptr) return done(Outcome::not_json);
          continue;
        }
      } else if ((p = scalar(p, end)) == nullptr) {
        return done(Outcome::not_json);
      }
    }
    after_value = false;
    // What follows a value: commas and closing brackets, up to the next value.
    for (;;) {
      p = skip_ws(p, end);
      if (depth == 0) return done(p == end ? Outcome::json : Outcome::not_json);
      if (p == end) return done(Outcome::not_json);
      const bool object = w.in_object[static_cast<std::size_t>(depth - 1)];
      const char next = *p++;
      if (next == (object ? '}' : ']')) {
        if (--depth < floor) return done(Outcome::base_closed);
        continue;
      }
      if (next != ',') return done(Outcome::not_json);
      p = skip_ws(p, end);
      if (object && (p = key(p, end)) == nullptr) return done(Outcome::not_json);
      break;
    }
  }
}

bool whole_text(const char* p, const char* end) {
  Walk w;
  p = skip_ws(p, end);
  return walk(p, end, w, 0, nullptr) == Outcome::json;
}

// A place from which a part of the text is walked ahead, on its own: the '{' of `}, {`
// (white space between them allowed). Outside strings, such a '{' is a value after a comma that
// only an array allows: a walk that stands on it with a value due is in an array, whatever lies
// before. Inside a string it is nothing, and the walk before never stands on it.
const char* next_mark(const char* p, const char* end) {
  while ((p = static_cast<const char*>(std::memchr(p, '}', static_cast<std::size_t>(end - p)))) !=
         nullptr) {
    const char* q = skip_ws(p + 1, end);
    if (q != end && *q == ',') {
      q = skip_ws(q + 1, end);
      if (q != end && *q == '{') return q;
    }
    p = q;
  }
  return end;
}

// A part walked ahead on the pool, from its mark to the next one (or the end) as though inside
// an array; the walk that reaches the mark tells whether that is so. Taken by whichever begins
// it first, a pool thread or the walk that reaches it (which then walks the part itself): that
// walk never waits for a part that no thread has begun.
struct Part {
  const char* from = nullptr;
  const char* mark = nullptr;  // where the walk stops; nullptr for the last part
  Outcome outcome = Outcome::not_json;
  const char* stop = nullptr;  // where it stopped
  Walk walk;
  bool walked_through = false;  // false: the walk ended in an exception (nothing to use)
  std::atomic<bool> begun{false};
  std::promise<void> done;
  std::future<void> walked = done.get_future();

  void run(const char* end) {
    walk.in_object[0] = false;
    walk.depth = walk.deepest = 1;
    stop = from;
    try {
      outcome = json_check::walk(stop, end, walk, 1, mark);
      walked_through = true;
    } catch (...) {
      // A number's range check may allocate: the walk that comes here walks the part itself.
    }
  }
};

}  // namespace json_check

}  // namespace

bool is_valid_json_text_in_parts(std::string_view text, boost::asio::thread_pool* pool,
                                 std::size_t part_bytes) {
  using namespace json_check;
  const char* p = text.data();
  const char* end = p + text.size();
  std::vector<std::shared_ptr<Part>> parts;
  for (const char* at = p + part_bytes; at < end; at += part_bytes) {
    const char* mark = next_mark(std::max(at, parts.empty() ? p : parts.back()->from + 1), end);
    if (mark == end) break;
    if (!parts.empty()) parts.back()->mark = mark;
    auto part = std::make_shared<Part>();
    part->from = mark;
    parts.push_back(part);
    at = std::max(at, mark);
  }
  for (const std::shared_ptr<Part>& part : parts) {
    auto job = [part, end] {
      if (part->begun.exchange(true)) return;
      part->run(end);
      part->done.set_value();
    };
    if (pool != nullptr) {
      boost::asio::post(*pool, std::move(job));
    } else {
      job();
    }
  }
  // A part is the walk's own once begun by it; one a thread began is waited for. Whatever the
  // answer, no thread walks the text after this returns.
  auto take = [](Part& part) {
    if (!part.begun.exchange(true)) return false;
    part.walked.wait();
    return true;
  };
  std::size_t next = 0;  // the first part not taken yet
  struct Release {
    std::vector<std::shared_ptr<Part>>& parts;
    std::size_t& next;
    ~Release() {
      for (; next < parts.size(); ++next) {
        if (parts[next]->begun.exchange(true)) parts[next]->walked.wait();
      }
    }
  } release{parts, next};

  Walk w;
  p = skip_ws(p, end);
  bool after_value = false;
  for (;;) {
    while (next < parts.size() && parts[next]->from < p) (void)take(*parts[next++]);
    const char* mark = next < parts.size() ? parts[next]->from : nullptr;
    const Outcome o = walk(p, end, w, 0, mark, after_value);
    after_value = false;
    if (o == Outcome::json) return true;
    if (o == Outcome::not_json) return false;
    if (o == Outcome::mark_passed) continue;
    // A value is due at the part's mark, inside an array.
    Part& part = *parts[next++];
    if (!take(part) || !part.walked_through) continue;
    // The part walked as the walk from here would have, to a value due at its own end mark or
    // past it (a mark inside a string) or to the end of its array; deeper than the limit it
    // fails.
    if (w.depth - 1 + part.walk.deepest > kMaxDepth) return false;
    if (part.outcome == Outcome::not_json) return false;
    for (int i = 1; i < part.walk.depth; ++i)
      w.in_object[static_cast<std::size_t>(w.depth++)] =
          part.walk.in_object[static_cast<std::size_t>(i)];
    p = part.stop;
    if (part.outcome == Outcome::base_closed) {
      --w.depth;
      after_value = true;
    }
  }
}

CapturedHeaders capture_headers(const std::vector<RawHeader>& raw) {
  CapturedHeaders out;
  out.pairs.reserve(raw.size());
  std::vector<bool> taken(raw.size(), false);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (taken[i]) continue;
    std::string name = ascii_lower(raw[i].name);
    for (std::size_t j = i; j < raw.size(); ++j) {
      if (taken[j] || !ascii_iequals(raw[j].name, name)) continue;
      taken[j] = true;
      std::string value =
          is_valid_header_value(raw[j].value) ? raw[j].value : std::string("<binary>");
      if (name == "content-type") out.content_type = value;
      out.pairs.emplace_back(name, std::move(value));
    }
  }
  return out;
}

std::string human_size(std::uint64_t bytes) {
  char buf[64];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.2f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buf;
}

bool is_valid_json_text(std::string_view text) {
  return json_check::whole_text(text.data(), text.data() + text.size());
}

BodyTexts capture_body(std::string&& bytes, const std::string& content_type,
                       std::optional<std::uint64_t> size_bytes, std::size_t bound,
                       boost::asio::thread_pool* pool) {
  const std::uint64_t size = size_bytes.value_or(bytes.size());
  BodyTexts out;
  // Text made by the engine is valid UTF-8 already: no second pass over it.
  out.raw = size_bytes ? std::move(bytes) : json::to_utf8_lossy(std::move(bytes));
  const std::size_t room = bound - std::min(bound, out.raw.size());
  auto copy_raw = [&] {
    if (out.raw.size() > room) {
      out.past_bound = true;
    } else {
      out.pretty = out.raw;
    }
  };
  std::string_view trimmed = trim(out.raw);
  if (!json_like(content_type, trimmed)) {
    if (size <= kPrettyLimit) copy_raw();
    return out;
  }
  if (size > kPrettyLimit) {
    // A large text is checked in four parts at once.
    out.is_json = pool != nullptr && trimmed.size() >= kJsonPartsFrom
                      ? is_valid_json_text_in_parts(trimmed, pool, trimmed.size() / 4)
                      : is_valid_json_text(trimmed);
    return out;
  }
  auto parsed = json::parse_str(trimmed);
  if (!parsed.ok()) {
    copy_raw();
    return out;
  }
  out.is_json = true;
  // Indentation can make a small text large (about 130 times, nested 127 deep).
  const std::size_t pretty = json::pretty_size(parsed.value());
  if (pretty > room) {
    out.past_bound = true;
    return out;
  }
  out.pretty.reserve(pretty);
  json::write_pretty(out.pretty, parsed.value());
  return out;
}

}  // namespace tarmel::http_client
