#pragma once
// Reading a few values out of a JSON document without building it. One walk over the text
// checks the whole document exactly as parse_str / parse_slice do (the same errors at the
// same places, the same nesting limit, UTF-8 checked in every string of bytes input) and
// notes where the values at the asked-for paths stand; everything else is passed over and
// nothing of it is kept. A value found is a view of the input.
//
// A path goes through the document the way a lookup in the parsed tree would: where an
// object repeats a key, only its last member counts (the tree keeps the last value). What a
// path finds never depends on the other paths read with it, nor on their order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"

namespace tarmel::json {

// An array element by position: the n-th from the start (0 is the first), or with
// `from_end` the n-th from the end (1 is the last; n is at least 1 then).
struct ArrayIndex {
  std::uint64_t n = 0;
  bool from_end = false;
  friend bool operator==(const ArrayIndex&, const ArrayIndex&) = default;
};

// One step down: into the member named `key` of an object, or into the element `index` of an
// array. A step may allow both (it goes into whichever the value is); a step that allows
// neither never matches.
struct PathStep {
  std::optional<std::string> key;
  std::optional<ArrayIndex> index;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};
using Path = std::vector<PathStep>;

enum class FoundKind : std::uint8_t { null, boolean, number, string, array, object };

// A value at a path: its kind and its JSON text as it stands in the input.
struct Found {
  FoundKind kind = FoundKind::null;
  std::string_view json;
};

// Asked while a walk goes on, about every kCancelStride bytes wherever the walk stands (inside
// long strings too); true ends the walk.
using CancelCheck = std::function<bool()>;
inline constexpr std::size_t kCancelStride = std::size_t{256} << 10;

struct PathRead {
  enum class Stop : std::uint8_t { done, failed, cancelled };
  Stop stop = Stop::done;
  // failed: the error parse_str (text input) or parse_slice (bytes input) gives.
  Error error;
  // done: one entry per path, in order; none where a step finds nothing.
  std::vector<std::optional<Found>> found;
  // The bytes read a second time, for steps counted far from the end.
  std::size_t read_again = 0;
};

// Reads one whole document (white space around one value, as the parse functions accept).
// The walk reads the input once. A step counted from the end by up to 64 goes into every
// element as it comes and keeps the last results (steps whose paths go on alike go in once,
// together); a step counted farther reads its chosen element again once the array has ended,
// starting at most 64 KiB before it (the far steps that chose one element read it once,
// together). When a path takes such a step inside the element another one chose, the walk
// notes every array of 64 KiB or more it passes, and reading the chosen element again jumps
// over a noted array to its own far element. Where a later member of an object repeats a key,
// what was found under the earlier one is only a view that the later one replaces. Memory:
// the found views, one slot per element near the end for each group of such steps open, a
// class per step of the paths when a near step goes on, one noted start per 64 KiB of an
// array with a far step (of every large array, for far steps inside far steps), and the
// decoded text of the longest member key with escapes on a path's way.
PathRead read_paths(std::string_view input, InputKind kind, std::span<const Path> paths,
                    const CancelCheck& cancelled = {});

}  // namespace tarmel::json
