#include "openapi/yaml_reader.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "openapi/detail/yaml_tree_builder.hpp"

namespace tarmel::openapi {
namespace {

using detail::Mark;
using detail::mark_at;
using detail::position_text;
using detail::ReadError;

using json::Value;

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_octal(char c) {
  return c >= '0' && c <= '7';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<Value> unsigned_in_base(std::string_view digits, int base) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Value(v);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

Value parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Past the range of a double: the sign decides which infinity (underflow gives zero).
    auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    if (tiny) return Value(s.front() == '-' ? -0.0 : 0.0);
    return Value(s.front() == '-' ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity());
  }
  (void)end;
  return Value(d);
}

Mark mark_of(const yaml_mark_t& m) {
  return Mark{m.line, m.column};
}

std::string_view view_of(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether the line starting at the front of `rest` holds only blanks, or a comment.
bool blank_or_comment(std::string_view rest) {
  for (char c : rest) {
    if (c == ' ' || c == '\t') continue;
    return c == '\n' || c == '\r' || c == '#';
  }
  return true;
}

// Whether `rest` starts with the marker `word` standing alone (`...`, `%TAG`).
bool starts_with_word(std::string_view rest, std::string_view word) {
  if (!rest.starts_with(word)) return false;
  if (rest.size() == word.size()) return true;
  const char next = rest[word.size()];
  return next == ' ' || next == '\t' || next == '\n' || next == '\r';
}

// The text as libyaml reads it, handed over a piece at a time as it asks, nothing copied
// beyond its own buffer. A byte-order mark where a document may begin (at the start of the
// stream, or among the blank and comment lines before a document or after a `...`) is
// dropped, as YAML 1.2 reads it: libyaml would count it as a column and read a `---` after it
// as a scalar. Lines end where libyaml ends them (LF, CR, NEL, LS and PS). `%TAG` directives
// are counted: libyaml compares each with all before it.
class Source {
 public:
  explicit Source(std::string_view text) : text_(text) {}

  static int read(void* data, unsigned char* buffer, std::size_t size, std::size_t* size_read) {
    return static_cast<Source*>(data)->fill(buffer, size, size_read) ? 1 : 0;
  }

  // Where the text held more `%TAG` directives than allowed: the one past the count.
  std::optional<std::size_t> too_many_tags;

  // The place in the text of a byte offset in what libyaml was handed.
  std::size_t text_offset(std::size_t handed) const {
    const auto before = std::upper_bound(dropped_.begin(), dropped_.end(), handed);
    return handed + kByteOrderMark.size() * static_cast<std::size_t>(before - dropped_.begin());
  }

 private:
  bool line_break_ends_at(std::size_t i) const {
    const auto b = static_cast<unsigned char>(text_[i]);
    if (b == '\n' || b == '\r') return true;
    if (b == 0x85) return i >= 1 && static_cast<unsigned char>(text_[i - 1]) == 0xC2;
    if (b == 0xA8 || b == 0xA9) {
      return i >= 2 && static_cast<unsigned char>(text_[i - 1]) == 0x80 &&
             static_cast<unsigned char>(text_[i - 2]) == 0xE2;
    }
    return false;
  }

  // At the start of a line: false when the text is refused.
  bool start_line() {
    const std::string_view rest = text_.substr(pos_);
    if (after_document_end_) {
      between_documents_ = true;
      after_document_end_ = false;
    }
    if (starts_with_word(rest, "...")) {
      after_document_end_ = true;
    } else if (between_documents_ && !blank_or_comment(rest)) {
      between_documents_ = false;
    }
    if (starts_with_word(rest, "%TAG") && ++tags_ > kYamlMaxTagDirectives) {
      too_many_tags = pos_;
      return false;
    }
    return true;
  }

  bool fill(unsigned char* buffer, std::size_t size, std::size_t* size_read) {
    std::size_t n = 0;
    while (n < size && pos_ < text_.size()) {
      if (line_start_) {
        if (between_documents_ && text_.substr(pos_).starts_with(kByteOrderMark)) {
          dropped_.push_back(handed_ + n);
          pos_ += kByteOrderMark.size();
          continue;
        }
        line_start_ = false;
        if (!start_line()) return false;
      }
      const std::size_t end = pos_ + std::min(size - n, text_.size() - pos_);
      std::size_t i = pos_;
      while (i < end && !line_start_) line_start_ = line_break_ends_at(i++);
      std::memcpy(buffer + n, text_.data() + pos_, i - pos_);
      n += i - pos_;
      pos_ = i;
    }
    handed_ += n;
    *size_read = n;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;     // the next byte of the text to hand over
  std::size_t handed_ = 0;  // bytes handed over so far
  bool line_start_ = true;
  bool between_documents_ = true;
  bool after_document_end_ = false;
  std::size_t tags_ = 0;
  std::vector<std::size_t> dropped_;  // where each dropped mark was, in what was handed over
};

// Hands one of the parser's events to the builder. Throws ReadError.
void hand_over(detail::TreeBuilder& builder, const yaml_event_t& e) {
  const Mark mark = mark_of(e.start_mark);
  switch (e.type) {
    case YAML_DOCUMENT_START_EVENT:
      builder.document_start();
      break;
    case YAML_ALIAS_EVENT:
      builder.alias(mark, view_of(e.data.alias.anchor));
      break;
    case YAML_SCALAR_EVENT: {
      const auto& s = e.data.scalar;
      builder.scalar(view_of(s.tag), s.style == YAML_PLAIN_SCALAR_STYLE, view_of(s.anchor),
                     std::string_view(reinterpret_cast<const char*>(s.value), s.length));
      break;
    }
    case YAML_SEQUENCE_START_EVENT:
      builder.open(mark, true, view_of(e.data.sequence_start.anchor));
      break;
    case YAML_MAPPING_START_EVENT:
      builder.open(mark, false, view_of(e.data.mapping_start.anchor));
      break;
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      builder.close();
      break;
    default:
      break;
  }
}

// The parser's failure: what it found, where, and what it was reading then.
std::string parser_error_text(const yaml_parser_t& p, std::string_view text, const Source& source) {
  if (source.too_many_tags) {
    return position_text("a YAML document may declare at most " +
                             std::to_string(kYamlMaxTagDirectives) + " %TAG directives",
                         mark_at(text, *source.too_many_tags));
  }
  if (p.error == YAML_MEMORY_ERROR) return "out of memory while reading YAML";
  std::string problem = p.problem ? p.problem : "the text cannot be read as YAML";
  if (p.error == YAML_READER_ERROR) {
    // Told as a byte offset.
    return position_text(std::move(problem), mark_at(text, source.text_offset(p.problem_offset)));
  }
  std::string message = position_text(std::move(problem), mark_of(p.problem_mark));
  if (p.context) {
    message = position_text(message + " (" + p.context, mark_of(p.context_mark)) + ")";
  }
  return message;
}

}  // namespace

Value type_plain_scalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
    if (auto v = unsigned_in_base(s.substr(2), 8)) return *v;
    return Value(std::string(s));
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    if (auto v = unsigned_in_base(s.substr(2), 16)) return *v;
    return Value(std::string(s));
  }
  std::string_view digits = s;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (all_of(digits, is_digit)) {
    if (negative) {
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && end == s.data() + s.size()) return Value(static_cast<long long>(v));
    } else if (auto v = unsigned_in_base(digits, 10)) {
      return *v;
    }
    return parse_float(s);  // an integer too wide for 64 bits
  }
  if (is_core_float(s)) return parse_float(s);
  if (digits == ".inf" || digits == ".Inf" || digits == ".INF") {
    return Value(negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  return Value(std::string(s));
}

Result<Value> parse_yaml(std::string_view text) {
  struct Parser {
    yaml_parser_t p;
    Parser() {
      if (!yaml_parser_initialize(&p)) throw std::bad_alloc();
    }
    ~Parser() { yaml_parser_delete(&p); }
  } parser;
  struct Event {
    yaml_event_t e{};
    ~Event() { yaml_event_delete(&e); }
  };
  Source source(text);
  yaml_parser_set_input(&parser.p, &Source::read, &source);
  // UTF-8 whatever the first bytes are: a UTF-16 byte-order mark is no reason to read
  // anything else.
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);
  detail::TreeBuilder builder(kYamlAliasBudget + text.size());
  try {
    for (;;) {
      Event event;
      if (!yaml_parser_parse(&parser.p, &event.e)) {
        return fail(parser_error_text(parser.p, text, source));
      }
      if (event.e.type == YAML_STREAM_END_EVENT) break;
      hand_over(builder, event.e);
      if (builder.documents > 1) {
        return fail(position_text("a YAML stream with more than one document is not supported",
                                  mark_of(event.e.start_mark)));
      }
    }
  } catch (const ReadError& e) {
    return fail(position_text(e.message, e.mark));
  }
  if (!builder.root) return Value();  // an empty stream
  return std::move(*builder.root);
}

}  // namespace tarmel::openapi
