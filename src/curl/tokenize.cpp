#include "curl/tokenize.hpp"

#include <optional>

#include "base/unicode.hpp"

namespace tarmel::curl {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// The length of the white-space character at `pos`, or 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  const Utf8Char ch = decode_utf8(s, pos);
  return ch.valid && is_white_space(ch.value) ? ch.length : 0;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}

  std::vector<std::string> run() {
    while (i_ < s_.size()) {
      if (const std::size_t ws = white_space_at(s_, i_)) {
        finish_word();
        i_ += ws;
        continue;
      }
      const char c = s_[i_];
      if (c == '\'') {
        single_quoted();
      } else if (c == '"') {
        double_quoted();
      } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
        ansi_c_quoted();
      } else if (c == '\\') {
        backslash();
      } else {
        plain_run();
      }
    }
    finish_word();
    return std::move(words_);
  }

 private:
  void finish_word() {
    if (!started_) return;
    words_.push_back(std::move(word_));
    word_.clear();
    started_ = false;
  }

  // Ordinary characters up to the next quote, backslash, "$'" or white space, in one append.
  void plain_run() {
    started_ = true;
    const std::size_t start = i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\'' || c == '"' || c == '\\') break;
      if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') break;
      if (white_space_at(s_, i_) != 0) break;
      ++i_;
    }
    word_.append(s_, start, i_ - start);
  }

  void single_quoted() {
    started_ = true;
    const std::size_t close = s_.find('\'', i_ + 1);
    const std::size_t end = close == std::string_view::npos ? s_.size() : close;
    word_.append(s_, i_ + 1, end - i_ - 1);
    i_ = close == std::string_view::npos ? s_.size() : close + 1;
  }

  // Appends the quoted text up to the closing quote or the next backslash. Returns the
  // character after a backslash (the backslash and it are consumed), or none when the quote
  // closed or the text ended (a backslash at the very end is dropped).
  std::optional<char> quoted_run(const char* stops) {
    const std::size_t stop = s_.find_first_of(stops, i_);
    const std::size_t end = stop == std::string_view::npos ? s_.size() : stop;
    word_.append(s_, i_, end - i_);
    i_ = end;
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] != '\\') {
      ++i_;
      return std::nullopt;
    }
    if (i_ + 1 >= s_.size()) {
      i_ = s_.size();
      return std::nullopt;
    }
    i_ += 2;
    return s_[i_ - 1];
  }

  // The control escapes both quoting forms share; false for any other character.
  bool control_escape(char c) {
    switch (c) {
      case 'n':
        word_ += '\n';
        return true;
      case 'r':
        word_ += '\r';
        return true;
      case 't':
        word_ += '\t';
        return true;
      default:
        return false;
    }
  }

  void double_quoted() {
    started_ = true;
    ++i_;
    while (std::optional<char> next = quoted_run("\"\\")) {
      const char c = *next;
      if (c == '"' || c == '$' || c == '\\' || c == '`') {
        word_ += c;
      } else if (!control_escape(c)) {
        word_ += '\\';
        word_ += c;
      }
    }
  }

  void ansi_c_quoted() {
    started_ = true;
    i_ += 2;
    while (std::optional<char> next = quoted_run("'\\")) {
      const char c = *next;
      if (c == '"' || c == '\'' || c == '\\') {
        word_ += c;
      } else if (c == 'u') {
        unicode_escape();
      } else if (!control_escape(c)) {
        word_ += '\\';
        word_ += c;
      }
    }
  }

  // Up to four hexadecimal digits after "\u"; the first other character is left in place.
  void unicode_escape() {
    char32_t code = 0;
    int digits = 0;
    while (digits < 4 && i_ < s_.size() && is_hex_digit(s_[i_])) {
      code = code * 16 + hex_value(s_[i_]);
      ++digits;
      ++i_;
    }
    if (digits == 0) return;
    if (code >= 0xD800 && code <= 0xDFFF) return;
    append_utf8(word_, code);
  }

  void backslash() {
    if (i_ + 1 >= s_.size()) {
      i_ = s_.size();
      return;
    }
    const char next = s_[i_ + 1];
    if (next == '\r' || next == '\n') {
      i_ += 2;
      return;
    }
    started_ = true;
    // The escaped character is taken whole, even when it is a multi-byte one.
    const auto lead = static_cast<unsigned char>(next);
    const std::size_t len = lead < 0x80 ? 1 : decode_utf8(s_, i_ + 1).length;
    word_.append(s_, i_ + 1, len);
    i_ += 1 + len;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string word_;
  bool started_ = false;
  std::vector<std::string> words_;
};

// The first of the characters a, b, c at or after `from`, or npos.
std::size_t find_any(std::string_view s, std::size_t from, char a, char b, char c) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == a || s[i] == b || s[i] == c) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string prepare_command_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  // The quoting the tokenizer will see, followed only as far as it decides where a
  // backslash-line-break is a continuation: inside single quotes (plain or "$'") a shell
  // keeps both characters.
  enum class Quote { none, single, ansi_c, double_quoted };
  Quote quote = Quote::none;
  std::size_t escape_end = 0;  // the end of the last backslash pair copied
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = 0;
    switch (quote) {
      case Quote::single:
        at = text.find('\'', i);
        break;
      case Quote::ansi_c:
        at = find_any(text, i, '\\', '\'', '\'');
        break;
      case Quote::double_quoted:
        at = find_any(text, i, '\\', '"', '"');
        break;
      case Quote::none:
        at = find_any(text, i, '\\', '\'', '"');
        break;
    }
    if (at == std::string_view::npos) {
      joined.append(text, i, text.size() - i);
      break;
    }
    joined.append(text, i, at - i);
    const char c = text[at];
    i = at + 1;
    if (c == '\\') {
      std::size_t brk = 0;
      if (text.substr(i, 2) == "\r\n") {
        brk = 2;
      } else if (text.substr(i, 1) == "\n") {
        brk = 1;
      }
      if (brk != 0 && quote != Quote::ansi_c) {
        joined += ' ';
        i += brk;
        continue;
      }
      // The escaped character is never a quote mark of its own.
      joined += '\\';
      if (i < text.size()) joined += text[i++];
      escape_end = i;
      continue;
    }
    joined += c;
    if (quote != Quote::none) {
      quote = Quote::none;
    } else if (c == '"') {
      quote = Quote::double_quoted;
    } else if (at > 0 && text[at - 1] == '$' && escape_end != at) {
      quote = Quote::ansi_c;
    } else {
      quote = Quote::single;
    }
  }
  std::string_view t = trim(joined);
  if (!t.empty() && t.front() == '$') t = trim_start(t.substr(1));
  if (t.size() == joined.size()) return joined;
  return std::string(t);
}

std::vector<std::string> tokenize_command(std::string_view text) {
  return Tokenizer(text).run();
}

}  // namespace tarmel::curl
