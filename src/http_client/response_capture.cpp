#include "http_client/response_capture.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

bool whole_text(const char* p, const char* end) {
  std::array<bool, kMaxDepth> in_object{};
  int depth = 0;
  p = skip_ws(p, end);
  for (;;) {
    // A value; white space before it has been skipped.
    if (p == end) return false;
    const char c = *p;
    if (c == '{' || c == '[') {
      if (depth == kMaxDepth) return false;
      const bool object = c == '{';
      in_object[static_cast<std::size_t>(depth++)] = object;
      p = skip_ws(p + 1, end);
      if (p != end && *p == (object ? '}' : ']')) {
        ++p;
        --depth;
      } else {
        if (object && (p = key(p, end)) == nullptr) return false;
        continue;
      }
    } else if ((p = scalar(p, end)) == nullptr) {
      return false;
    }
    // What follows a value: commas and closing brackets, up to the next value.
    for (;;) {
      p = skip_ws(p, end);
      if (depth == 0) return p == end;
      if (p == end) return false;
      const bool object = in_object[static_cast<std::size_t>(depth - 1)];
      const char next = *p++;
      if (next == (object ? '}' : ']')) {
        --depth;
        continue;
      }
      if (next != ',') return false;
      p = skip_ws(p, end);
      if (object && (p = key(p, end)) == nullptr) return false;
      break;
    }
  }
}

}  // namespace json_check

}  // namespace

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
                       std::optional<std::uint64_t> size_bytes, std::size_t bound) {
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
    out.is_json = is_valid_json_text(trimmed);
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
