#pragma once
// YAML text read into the JSON value tree, typed by the YAML 1.2 core schema: plain scalars
// become null, booleans, integers or floats when they spell one, everything else a string;
// mapping members keep their order. One document per stream.

#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace tarmel::openapi {

// Aliases are expanded into copies. Their expansions together may cost at most this many
// (estimated) bytes beyond the text's own size; past it the document is refused, so that a
// few lines of nested aliases cannot exhaust memory.
inline constexpr std::size_t kYamlAliasBudget = std::size_t{32} << 20;

// A node may sit inside at most this many collections, as in the JSON reader; deeper text is
// refused at the collection that passes the limit, as the parser reaches it, so the parser
// holds no more than its own short look-ahead however deep the text goes on.
inline constexpr std::size_t kYamlMaxDepth = json::Reader::max_depth;

// A document may declare at most this many tags with `%TAG` (a document needs a few); more
// are refused as they are read.
inline constexpr std::size_t kYamlMaxTagDirectives = 16;

// The failure text is the reader's message, with the line and column where it stopped.
Result<json::Value> parse_yaml(std::string_view text);

// The core schema's reading of one plain (unquoted, untagged) scalar.
json::Value type_plain_scalar(std::string_view text);

}  // namespace tarmel::openapi
