#pragma once
// Environment export: a Postman environment document, or dotenv text. Blank variables are
// left out; the rest keep their order.

#include <string>

#include "model/collection.hpp"

namespace tarmel::exporter {

// Indented JSON: id, name, values (key, value, type "secret"/"default", enabled),
// _postman_variable_scope "environment". No final line feed.
std::string export_postman_environment(const Environment& e);

// "# Environment: {name}", then one line per variable ("KEY=value", or "# KEY=value" when
// disabled; "export KEY=value" for a key that begins with "#" or "export "), each ended by a
// line feed. A value is written in a form this program's import, npm dotenv and
// python-dotenv read back unchanged: as it stands unless it holds a space, "#", a quote, a
// line break, begins with "`" or begins or ends with white space; then between double
// quotes (line feed and carriage return written "\n" and "\r") when it holds no double
// quote or backslash, else between single quotes when it holds no single quote, line break,
// "\\" or final backslash, else as it stands when nothing in it ends or trims a bare value.
// The rest (say a double quote with a line break) is escaped between double quotes ("\\",
// "\"", "\n", "\r"), which this program and python-dotenv read back (python-dotenv misreads
// one that ends with a backslash) and npm dotenv reads with the backslashes before "\\" and
// "\"" kept.
std::string export_dotenv(const Environment& e);

// The written form of one dotenv value (as above).
std::string dotenv_value(std::string_view value);

}  // namespace tarmel::exporter
