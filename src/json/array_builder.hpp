#pragma once
// Builds an array of unknown length without the copy a growing vector makes of itself, which
// holds the old and the new elements at once (twice the array's memory at each growth). Up
// to one block of elements grow in place as usual; past it, elements go into further blocks
// of their own, each large enough that the allocator maps it alone and gives it back to the
// system when it is freed, and the array is joined once at the end with each block freed as
// soon as its elements have moved. A long array then peaks at its own size and one block.

#include <cstddef>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace tarmel::json {

class ArrayBuilder {
 public:
  // Elements per block: 40 MiB of values, past the size from which the allocator always maps.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  explicit ArrayBuilder(std::size_t block = kBlock) : block_(block) {}

  Value& emplace_back() {
    if (blocks_.empty() && first_.size() < block_) return first_.emplace_back();
    if (blocks_.empty() || blocks_.back().size() == block_) {
      blocks_.emplace_back().reserve(block_);
    }
    return blocks_.back().emplace_back();
  }

  std::size_t size() const {
    return blocks_.empty() ? first_.size()
                           : first_.size() + (blocks_.size() - 1) * block_ + blocks_.back().size();
  }

  Value& operator[](std::size_t i) {
    if (i < first_.size()) return first_[i];
    i -= first_.size();
    return blocks_[i / block_][i % block_];
  }

  // The array; the builder is left empty.
  Array finish() {
    if (blocks_.empty()) return std::exchange(first_, Array());
    Array out;
    out.reserve(size());
    join(out, first_);
    for (Array& block : blocks_) join(out, block);
    blocks_.clear();
    return out;
  }

 private:
  static void join(Array& out, Array& block) {
    for (Value& v : block) out.push_back(std::move(v));
    Array().swap(block);
  }

  std::size_t block_;
  Array first_;
  std::vector<Array> blocks_;
};

}  // namespace tarmel::json
