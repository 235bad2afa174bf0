#pragma once
// The texts the language writers embed: string literals, JSON bodies as literals of each
// language, and comment text. Each appends to the caller's buffer.

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tarmel::codegen {

// A double-quoted literal with JSON string escaping (\" \\ \b \f \n \r \t, \u00xx for the
// other control characters; everything else as it is). Valid in JavaScript, Go and Python.
void append_json_string_literal(std::string& out, std::string_view text);
std::string json_string_literal(std::string_view text);

// The same literal for Go, with U+FEFF written \ufeff: Go refuses a byte order mark
// anywhere in a source file but at its start.
void append_go_string_literal(std::string& out, std::string_view text);

// A Python literal of text that requests sends as it is: a plain literal when the text is
// ASCII, else the literal followed by .encode("utf-8") (requests would encode a str body as
// Latin-1, or fail on characters outside it).
void append_python_text_literal(std::string& out, std::string_view text);

// A single-quoted Dart literal: \\ \' \$ \n \r escaped, nothing else.
void append_dart_string_literal(std::string& out, std::string_view text);
std::string dart_string_literal(std::string_view text);

// A JSON value as a Python literal (None, True, False, numbers as JSON writes them, strings
// as JSON string literals, four spaces of indentation per level from `depth`).
void append_python_literal(std::string& out, const json::Value& value, int depth);
std::string json_to_python_literal(const json::Value& value, int depth);

// Every line after the first indented by two more spaces (CR before LF dropped).
void append_reindented_json(std::string& out, std::string_view text);
std::string reindent_json(std::string_view text);

// Text placed after "//" or "#" on one line: its line terminators (LF, CR, U+2028, U+2029)
// written as \n, \r, \u2028, \u2029 so the comment cannot end early.
void append_comment_text(std::string& out, std::string_view text);

}  // namespace tarmel::codegen
