/*
 * Builds the literal texts the language writers append to the caller's string. JSON string
 * escaping is the base: the Go and Python variants write it first and then adjust it. Dart has its
 * own single-quoted escaping, and append_python_literal walks a JSON value recursively by depth.
 * The reindent and comment helpers rewrite line breaks.
 */
#include "codegen/literals.hpp"

#include <algorithm>

#include "json/write.hpp"

namespace tarmel::codegen {

void append_json_string_literal(std::string& out, std::string_view text) {
  json::write_string(out, text);
}

std::string json_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string_literal(out, text);
  return out;
}

void append_go_string_literal(std::string& out, std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  const std::size_t start = out.size();
  json::write_string(out, text);
  // Most texts hold no mark, so the literal written above stays and nothing is copied.
  if (text.find(bom) == std::string_view::npos) return;
  // The escapes of the JSON literal are ASCII, so every mark in it is one of the text's own.
  std::string literal = out.substr(start);
  out.resize(start);
  std::size_t from = 0;
  for (std::size_t at = literal.find(bom); at != std::string::npos; at = literal.find(bom, from)) {
    out.append(literal, from, at - from);
    out += "\\ufeff";
    from = at + bom.size();
  }
  out.append(literal, from, literal.size() - from);
}

void append_python_text_literal(std::string& out, std::string_view text) {
  append_json_string_literal(out, text);
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The check runs on the original text; any byte of 0x80 or above turns the literal into bytes.
  if (!ascii) out += ".encode(\"utf-8\")";
}

void append_dart_string_literal(std::string& out, std::string_view text) {
  out += '\'';
  std::size_t start = 0;
  // Unescaped characters are copied in runs. start marks the first one not yet written, and the
  // default case skips ahead without moving it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '\\':
        rep = "\\\\";
        break;
      case '\'':
        rep = "\\'";
        break;
      case '$':
        rep = "\\$";
        break;
      case '\n':
        rep = "\\n";
        break;
      case '\r':
        rep = "\\r";
        break;
      default:
        continue;
    }
    out.append(text, start, i - start);
    out += rep;
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
  out += '\'';
}

std::string dart_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_dart_string_literal(out, text);
  return out;
}

namespace {

void indent(std::string& out, int level) {
  out.append(static_cast<std::size_t>(4 * level), ' ');
}

}  // namespace

void append_python_literal(std::string& out, const json::Value& value, int depth) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::null:
      out += "None";
      return;
    case Kind::boolean:
      out += *value.as_bool() ? "True" : "False";
      return;
    case Kind::u64:
    case Kind::i64:
    case Kind::f64:
      // JSON number syntax is read by Python as written.
      json::write_compact(out, value);
      return;
    case Kind::string:
      append_json_string_literal(out, *value.as_string());
      return;
    case Kind::array: {
      const json::Array& a = *value.as_array();
      // Empty containers stay on one line. Otherwise each item goes on its own line one level
      // deeper, and the closing bracket returns to depth. For example, [1,[2]] at depth 0 gives
      // the lines [, four spaces and 1, four spaces and [, eight spaces and 2, four spaces and ],
      // then ].
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ",\n";
        indent(out, depth + 1);
        append_python_literal(out, a[i], depth + 1);
      }
      out += '\n';
      indent(out, depth);
      out += ']';
      return;
    }
    case Kind::object: {
      const json::Object& o = *value.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      // Keys are JSON string literals, which Python reads as the same str.
      for (const auto& [key, member] : o) {
        if (!first) out += ",\n";
        first = false;
        indent(out, depth + 1);
        append_json_string_literal(out, key);
        out += ": ";
        append_python_literal(out, member, depth + 1);
      }
      out += '\n';
      indent(out, depth);
      out += '}';
      return;
    }
  }
}

std::string json_to_python_literal(const json::Value& value, int depth) {
  std::string out;
  append_python_literal(out, value, depth);
  return out;
}

void append_reindented_json(std::string& out, std::string_view text) {
  std::size_t start = 0;
  bool first = true;
  // Splits on LF, drops a CR only where it precedes an LF, and leaves off a trailing LF. For
  // example, a CR LF b LF becomes a, a line feed, two spaces and b.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    if (last) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += "\n  ";
    first = false;
    out += line;
    start = nl + 1;
  }
}

std::string reindent_json(std::string_view text) {
  std::string out;
  append_reindented_json(out, text);
  return out;
}

void append_comment_text(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::size_t len = 1;
    const char* rep = nullptr;
    if (c == '\n') {
      rep = "\\n";
    } else if (c == '\r') {
      rep = "\\r";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      rep = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      len = 3;
    } else {
      continue;
    }
    out.append(text, start, i - start);
    out += rep;
    start = i + len;
    // Skips the rest of a three-byte match; the loop's ++i then moves past its last byte.
    i += len - 1;
  }
  out.append(text, start, text.size() - start);
}

}  // namespace tarmel::codegen
