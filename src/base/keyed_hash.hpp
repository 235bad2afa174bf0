#pragma once
// Hashes for tables keyed by text that someone else chose: a document's keys, folder and tag
// names, scheme names, ids. SipHash-1-3 under a key drawn once per process from the
// operating system's random source, so that no document can be written whose keys all land
// in one bucket: a table of n chosen keys costs what n random keys cost.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarmel {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-1-3 of `bytes` under `key`.
std::uint64_t siphash13(const SipKey& key, std::string_view bytes);

// Under the process's key, drawn on first use (throws RandomSourceError when it cannot be).
std::uint64_t keyed_hash(std::string_view bytes);

// The hasher of text-keyed tables; looks up std::string keys by std::string_view too.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    return static_cast<std::size_t>(keyed_hash(s));
  }
};

template <typename V>
using KeyedMap = std::unordered_map<std::string, V, KeyedHash, std::equal_to<>>;
using KeyedSet = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

}  // namespace tarmel
