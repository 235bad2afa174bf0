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
// line feed. Values holding a space, "#", a quote, an apostrophe or a line feed, or beginning
// or ending with white space, are escaped and put between double quotes.
std::string export_dotenv(const Environment& e);

// The written form of one dotenv value (as above).
std::string dotenv_value(std::string_view value);

}  // namespace tarmel::exporter
