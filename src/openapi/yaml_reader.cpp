#include "openapi/yaml_reader.hpp"

#include <libfyaml.h>
#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "json/array_builder.hpp"
#include "json/write.hpp"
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

Mark mark_of(const fy_mark* m) {
  if (m == nullptr) return Mark{};
  return Mark{static_cast<std::size_t>(std::max(m->line, 0)),
              static_cast<std::size_t>(std::max(m->column, 0))};
}

// A token's text (a tag's as resolved, a scalar's with its escapes and folds undone).
std::string_view view_of(fy_token* t) {
  if (t == nullptr) return {};
  std::size_t len = 0;
  const char* s = fy_token_get_text(t, &len);
  if (s == nullptr) throw std::bad_alloc();
  return std::string_view(s, len);
}

// A tag's full name, or nothing when the node has none written.
std::string_view tag_of(fy_token* t) {
  return view_of(t);
}

// The parser reads the text through this source, a block at a time, so that what it holds
// ahead of the events it handed over is counted where it is read. On one line, a node that
// may still turn out to be a key holds every token up to the line's end (a flow collection's,
// up to its end) before any of them is handed over, a few hundred bytes each. The characters
// that start a token other than a scalar's continuation are counted past the last event
// handed over, and bounded: flow indicators (`[`, `{`, `,`), quotes, anchors, aliases and
// tags (`&`, `*`, `!`), and `?`, `:`, `-` before a blank. A long scalar is one token,
// whatever its length, and is not limited here.
// The parser asks for text in blocks of at most this many bytes.
constexpr std::size_t kYamlReadBlock = std::size_t{16} << 10;

// A character a YAML stream may hold (its printable set).
bool printable(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Where a byte or character the stream may not hold starts in text[from, to), and what is
// wrong with it; `to` moves on to the end of a character that goes on past it.
struct Unreadable {
  std::size_t at = std::string_view::npos;
  const char* problem = nullptr;
};
Unreadable first_unreadable(std::string_view text, std::size_t from, std::size_t& to) {
  std::size_t i = from;
  while (i < to) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      if (b == 0x09 || b == 0x0A || b == 0x0D) {
        ++i;
        continue;
      }
      return {i, "control characters are not allowed"};
    }
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid) {
      const bool lead = b >= 0xC2 && b <= 0xF4;
      return {i, lead ? "invalid trailing UTF-8 octet" : "invalid leading UTF-8 octet"};
    }
    if (!printable(c.value)) return {i, "control characters are not allowed"};
    i += c.length;
  }
  to = i;
  return {};
}

struct Source {
  std::string_view text;
  std::size_t fed = 0;
  std::size_t handed = 0;  // the end of the last event handed over, and its place
  Mark handed_at;
  std::size_t counted_from = 0;  // indicators are counted in [counted_from, fed)
  std::size_t indicators = 0;
  std::size_t held_from = 0;  // and in [held_from, fed), whatever lines they are on
  std::size_t held = 0;
  bool held_too_long = false;
  std::size_t checked = 0;  // the text is known to be one a YAML stream may hold up to here
  Unreadable unreadable;    // the parser is told the text ends where it starts

  // Whether text[i] starts a token other than a scalar's continuation.
  bool starts_token(std::size_t i) const {
    switch (text[i]) {
      case '[':
      case '{':
      case ',':
      case '"':
      case '\'':
      case '&':
      case '*':
      case '!':
        return true;
      case '?':
      case ':':
      case '-': {
        const char next = i + 1 < text.size() ? text[i + 1] : ' ';
        return next == ' ' || next == '\t' || next == '\n' || next == '\r';
      }
      default:
        return false;
    }
  }

  std::size_t indicators_in(std::size_t from, std::size_t to) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += starts_token(i);
    return n;
  }

  static ssize_t read(void* user, void* buf, std::size_t count) {
    auto& self = *static_cast<Source*>(user);
    const std::size_t from = std::min(self.handed, self.fed);
    if (from > self.counted_from) {
      self.indicators -= self.indicators_in(self.counted_from, from);
      self.counted_from = from;
    }
    if (from > self.held_from) {
      self.held -= self.indicators_in(self.held_from, from);
      self.held_from = from;
    }
    if (self.indicators > kYamlMaxHeldIndicators || self.held > kYamlMaxHeldTokens) {
      self.held_too_long = true;
      return 0;  // the end, as far as the parser is told: it stops and says so
    }
    if (self.unreadable.problem == nullptr && self.checked < self.text.size() &&
        self.fed + count > self.checked) {
      std::size_t to = std::min(self.text.size(), self.checked + kYamlReadBlock);
      self.unreadable = first_unreadable(self.text, self.checked, to);
      self.checked = self.unreadable.problem != nullptr ? self.unreadable.at : to;
    }
    std::size_t end = self.fed + std::min({count, self.checked - self.fed, kYamlReadBlock});
    // A line break ends every key the parser may still be waiting on in a block collection:
    // only the indicators after the last one can be held. Inside a flow collection whose
    // entries lack their commas the parser holds tokens over lines too; a long scalar's lines
    // are one token, so all the lines are bounded only by the larger count. The block ends
    // at the indicator that passes a bound, so that the parser never holds more than that.
    for (std::size_t i = self.fed; i < end; ++i) {
      if (self.text[i] == '\n') {
        self.counted_from = i + 1;
        self.indicators = 0;
      } else if (self.starts_token(i)) {
        ++self.indicators;
        ++self.held;
        if (self.indicators > kYamlMaxHeldIndicators || self.held > kYamlMaxHeldTokens) {
          end = i + 1;
        }
      }
    }
    const std::size_t n = end - self.fed;
    std::memcpy(buf, self.text.data() + self.fed, n);
    self.fed = end;
    return static_cast<ssize_t>(n);
  }
};

// Finds the text of a single-quoted scalar from the line and column the parser gives for it
// (its byte offsets count from a buffer of the parser's own): lines end at LF, CR LF or CR,
// columns count characters, a leading byte-order mark is no column. The scalars come in the
// order of the text, so the walk goes on from the last one: the text is walked once.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) { restart(); }

  // The text between the quotes of the scalar whose content starts at `at`.
  std::string_view quoted_at(const Mark& at) {
    if (at.line < line_ || (at.line == line_ && at.column < column_)) restart();
    while (byte_ < text_.size() && (line_ < at.line || column_ < at.column)) {
      const auto c = static_cast<unsigned char>(text_[byte_]);
      if (c == '\n' || c == '\r') {
        if (line_ == at.line) break;  // the line is shorter than the column
        byte_ += c == '\r' && byte_ + 1 < text_.size() && text_[byte_ + 1] == '\n' ? 2 : 1;
        ++line_;
        column_ = 0;
        continue;
      }
      byte_ += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++column_;
    }
    if (line_ != at.line || column_ != at.column || byte_ > text_.size()) {
      throw std::logic_error("a quoted scalar outside the text");
    }
    // The scalar ends at the first quote that is not doubled.
    std::size_t end = byte_;
    while (end < text_.size()) {
      if (text_[end] == '\'') {
        if (end + 1 < text_.size() && text_[end + 1] == '\'') {
          end += 2;
          continue;
        }
        break;
      }
      ++end;
    }
    return text_.substr(byte_, end - byte_);
  }

 private:
  void restart() {
    byte_ = detail::byte_order_mark_size(text_);
    line_ = 0;
    column_ = 0;
  }

  std::string_view text_;
  std::size_t byte_ = 0;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// The value of a single-quoted scalar from its text between the quotes: `''` is a quote, and
// lines are folded (white space around a line break goes; one break is a space, each further
// one a line feed). libfyaml's own text of such a scalar loses memory once it holds more than
// a few `''`, so it is made here.
std::string single_quoted_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto line_break = [](char c) { return c == '\n' || c == '\r'; };
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\'' && i + 1 < raw.size() && raw[i + 1] == '\'') {
      out += '\'';
      i += 2;
    } else if (blank(c)) {
      std::size_t j = i;
      while (j < raw.size() && blank(raw[j])) ++j;
      if (j == raw.size() || !line_break(raw[j])) out.append(raw.substr(i, j - i));
      i = j;
    } else if (line_break(c)) {
      std::size_t breaks = 0;
      while (i < raw.size() && line_break(raw[i])) {
        i += raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
        ++breaks;
        while (i < raw.size() && blank(raw[i])) ++i;
      }
      if (breaks == 1) {
        out += ' ';
      } else {
        out.append(breaks - 1, '\n');
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Hands one of the parser's events to the builder. Throws ReadError.
void hand_over(detail::TreeBuilder& builder, fy_event& e, TextCursor& cursor) {
  const Mark mark = mark_of(fy_event_start_mark(&e));
  switch (e.type) {
    case FYET_DOCUMENT_START:
      builder.document_start();
      break;
    case FYET_ALIAS:
      builder.alias(mark, view_of(e.alias.anchor));
      break;
    case FYET_SCALAR: {
      const auto& s = e.scalar;
      const fy_scalar_style style = fy_token_scalar_style(s.value);
      if (style == FYSS_SINGLE_QUOTED) {
        const fy_mark* from = fy_event_start_mark(&e);
        if (from == nullptr) throw std::logic_error("a quoted scalar without a place");
        builder.scalar(tag_of(s.tag), false, view_of(s.anchor),
                       single_quoted_value(cursor.quoted_at(mark_of(from))));
        break;
      }
      builder.scalar(tag_of(s.tag), style == FYSS_PLAIN, view_of(s.anchor), view_of(s.value));
      break;
    }
    case FYET_SEQUENCE_START:
      builder.open(mark, true, view_of(e.sequence_start.anchor));
      break;
    case FYET_MAPPING_START:
      builder.open(mark, false, view_of(e.mapping_start.anchor));
      break;
    case FYET_SEQUENCE_END:
    case FYET_MAPPING_END:
      builder.close();
      break;
    default:
      break;
  }
}

// Where the parser's errors go: kept, never printed.
using Diag = std::unique_ptr<fy_diag, void (*)(fy_diag*)>;
Diag collecting_diag() {
  fy_diag_cfg cfg{};
  fy_diag_cfg_default(&cfg);
  cfg.fp = nullptr;
  cfg.output_fn = [](fy_diag*, void*, const char*, std::size_t) {};
  Diag diag(fy_diag_create(&cfg), fy_diag_destroy);
  if (!diag) throw std::bad_alloc();
  fy_diag_set_collect_errors(diag.get(), true);
  return diag;
}

// The parser's failure: the first error it collected, where it found it.
std::string parser_error_text(fy_diag* diag) {
  void* it = nullptr;
  const fy_diag_error* e = fy_diag_errors_iterate(diag, &it);
  if (e == nullptr || e->msg == nullptr) return "the text cannot be read as YAML";
  // The parser counts these from 1.
  return position_text(e->msg, Mark{static_cast<std::size_t>(std::max(e->line - 1, 0)),
                                    static_cast<std::size_t>(std::max(e->column - 1, 0))});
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

namespace {

// The text read by libfyaml, as YAML 1.2 reads it; nothing when a line holds more tokens than
// it may look ahead over.
std::optional<Result<Value>> read_yaml_1_2(std::string_view text) {
  Diag diag = collecting_diag();
  fy_parse_cfg cfg{};
  cfg.diag = diag.get();
  // YAML 1.2 whatever the text says of its version's default; depth is counted below, at
  // the reader's own limit; errors are collected, never printed.
  cfg.flags = static_cast<fy_parse_cfg_flags>(
      FYPCF_QUIET | FYPCF_COLLECT_DIAG | FYPCF_DISABLE_DEPTH_LIMIT | FYPCF_DEFAULT_VERSION_1_2 |
      FYPCF_JSON_NONE | FYPCF_DISABLE_MMAP_OPT);
  std::unique_ptr<fy_parser, void (*)(fy_parser*)> parser(fy_parser_create(&cfg),
                                                          fy_parser_destroy);
  if (!parser) throw std::bad_alloc();
  Source source;
  source.text = text;
  if (fy_parser_set_input_callback(parser.get(), &source, &Source::read) != 0) {
    throw std::bad_alloc();
  }
  auto free_event = [p = parser.get()](fy_event* e) { fy_parser_event_free(p, e); };
  detail::TreeBuilder builder(kYamlAliasBudget + text.size());
  TextCursor cursor(text);
  try {
    for (;;) {
      std::unique_ptr<fy_event, decltype(free_event)> event(fy_parser_parse(parser.get()),
                                                            free_event);
      if (!event) {
        if (source.unreadable.problem != nullptr) break;
        if (source.held_too_long) return std::nullopt;
        if (!fy_parser_get_stream_error(parser.get())) break;  // the stream ended
        return fail(parser_error_text(diag.get()));
      }
      if (const fy_mark* end = fy_event_end_mark(event.get())) {
        if (end->input_pos >= source.handed) {
          source.handed = end->input_pos;
          source.handed_at = mark_of(end);
        }
      }
      if (event->type == FYET_STREAM_END) break;
      hand_over(builder, *event, cursor);
      if (builder.documents > 1) {
        return fail("a YAML stream with more than one document is not supported");
      }
    }
  } catch (const ReadError& e) {
    if (source.unreadable.problem == nullptr) return fail(position_text(e.message, e.mark));
  }
  // Bytes the stream may not hold end it where they start, whatever the parser made of the
  // text before them.
  if (source.unreadable.problem != nullptr) {
    return fail(position_text(source.unreadable.problem, mark_at(text, source.unreadable.at)));
  }
  if (!builder.root) return Value();  // an empty stream
  return std::move(*builder.root);
}

}  // namespace

Result<Value> parse_yaml(std::string_view text) {
  if (auto read = read_yaml_1_2(text)) return std::move(*read);
  // A one-line flow collection too long to look ahead over: libyaml reads the text, as
  // YAML 1.1 reads it, once all the first reading held is given back.
  return detail::parse_yaml_1_1(text);
}

}  // namespace tarmel::openapi
