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

// The parser may read at most this many characters that start a token (flow indicators,
// quotes, node properties, `?`, `:` and `-` before a blank) on one line past the last node it
// handed over. Only a line whose first node may still be a key (a flow collection written on
// one line, nodes one after the other without a comma) makes it read ahead that far, holding
// a token of a few hundred bytes for each, so a longer one is read by libyaml instead.
inline constexpr std::size_t kYamlMaxHeldIndicators = 512;

// And at most this many over all lines past the last node it handed over: inside a flow
// collection whose entries lack their commas it holds tokens over lines too, while a long
// scalar over many lines is one token and is read ahead over whole (a scalar that holds more
// characters that would start a token is read by libyaml instead).
inline constexpr std::size_t kYamlMaxHeldTokens = std::size_t{64} << 10;

// The failure text is the reader's message, with the line and column where it stopped.
Result<json::Value> parse_yaml(std::string_view text);

// The core schema's reading of one plain (unquoted, untagged) scalar.
json::Value type_plain_scalar(std::string_view text);

}  // namespace tarmel::openapi
