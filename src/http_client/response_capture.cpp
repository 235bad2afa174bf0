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

// One pass over a JSON text that builds nothing and accepts exactly what the value-tree
// parse accepts: at most 127 nested arrays and objects, escapes as the reader takes them
// (a \u escape of a surrogate only as a leading-trailing pair), and numbers of a size that
// could leave the double range handed to the reader's number rules.
class JsonTextCheck {
 public:
  explicit JsonTextCheck(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  bool run() {
    std::array<bool, kMaxDepth> in_object{};
    int depth = 0;
    skip_ws();
    for (;;) {
      // A value; white space before it has been skipped.
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (depth == kMaxDepth) return false;
        ++p_;
        const bool object = c == '{';
        in_object[static_cast<std::size_t>(depth++)] = object;
        skip_ws();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          --depth;
        } else {
          if (object && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // What follows a value: commas and closing brackets, until the next value.
      for (;;) {
        skip_ws();
        if (depth == 0) return p_ == end_;
        if (p_ == end_) return false;
        const bool object = in_object[static_cast<std::size_t>(depth - 1)];
        const char next = *p_++;
        if (next == (object ? '}' : ']')) {
          --depth;
          continue;
        }
        if (next != ',') return false;
        skip_ws();
        if (object && !key()) return false;
        break;
      }
    }
  }

 private:
  static constexpr int kMaxDepth = 127;
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Non-zero when some byte of v may be '"', '\\' or a control character (bytes from 0x80 on
  // never count; a byte after one that counts may be flagged as well).
  static std::uint64_t maybe_special(std::uint64_t v) {
    const std::uint64_t q = v ^ (kOnes * '"');
    const std::uint64_t b = v ^ (kOnes * '\\');
    return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((v - kOnes * 0x20) & ~v)) & kHighs;
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  bool scalar() {
    switch (*p_) {
      case '"':
        ++p_;
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return (*p_ == '-' || is_digit(*p_)) && number();
    }
  }

  // A member's key and its colon, white space after the colon skipped.
  bool key() {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    if (!string()) return false;
    skip_ws();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_ws();
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // After the opening quote, up to and including the closing one.
  bool string() {
    for (;;) {
      for (; end_ - p_ >= 8; p_ += 8) {
        std::uint64_t v;
        std::memcpy(&v, p_, 8);
        if (maybe_special(v) != 0) break;
      }
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      }
    }
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      unsigned d = 0;
      if (is_digit(c)) {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      out = (out << 4) | d;
    }
    return true;
  }

  // After the backslash.
  bool escape() {
    if (p_ == end_) return false;
    const char c = *p_++;
    if (c != 'u') return std::string_view(R"("\/bfnrt)").find(c) != std::string_view::npos;
    unsigned n = 0;
    if (!hex4(n) || (n >= 0xDC00 && n <= 0xDFFF)) return false;
    if (n < 0xD800 || n > 0xDBFF) return true;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    return hex4(n) && n >= 0xDC00 && n <= 0xDFFF;
  }

  bool number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return false;
    } else if (is_digit(*p_)) {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    const std::ptrdiff_t integer_digits = p_ - digits;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    bool exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    // Below 10^300 a number is a double; past that the reader decides about the range.
    if (!exponent && integer_digits <= 300) return true;
    json::Reader r(std::string_view(start, static_cast<std::size_t>(p_ - start)),
                   json::InputKind::text);
    json::Number n;
    return r.number(n) && r.peek() < 0;
  }

  const char* p_;
  const char* end_;
};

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
  return JsonTextCheck(text).run();
}

BodyTexts capture_body(std::string&& bytes, const std::string& content_type) {
  const std::uint64_t size = bytes.size();
  BodyTexts out;
  out.raw = json::to_utf8_lossy(std::move(bytes));
  std::string_view trimmed = trim(out.raw);
  if (!json_like(content_type, trimmed)) {
    if (size <= kPrettyLimit) out.pretty = out.raw;
    return out;
  }
  if (size > kPrettyLimit) {
    out.is_json = is_valid_json_text(trimmed);
    return out;
  }
  auto parsed = json::parse_str(trimmed);
  if (parsed.ok()) {
    out.pretty = json::to_pretty(parsed.value());
    out.is_json = true;
  } else {
    out.pretty = out.raw;
  }
  return out;
}

}  // namespace tarmel::http_client
