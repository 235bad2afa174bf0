/*
 * Keeps object members in a vector in insertion order and finds keys by a linear scan until the
 * object passes eight members; from then on an open-addressing index of member positions is kept
 * alongside. Appends update the index slot by slot, while an erase rebuilds it because later
 * positions shift. Value holds one alternative of a variant. Its integer constructors choose
 * unsigned storage for non-negative numbers, and its converters widen or narrow with range checks.
 * found_text turns a value's kind into the wording used by reader errors.
 */
#include "json/value.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/keyed_hash.hpp"
#include "json/found.hpp"

namespace tarmel::json {

// Open-addressing table of member positions, used once an object holds more than
// `linear_limit` members. A slot holds position + 1 in its low half (0: empty) and the upper
// half of the key's hash in its high half, so that most mismatches need no key comparison.
struct Object::Index {
  // Length is a power of two, at least 16 and at least four per member when built. Appends rebuild
  // it before the load passes one half, so a probe always reaches an empty slot.
  std::vector<std::uint64_t> slots;
  // Capacity minus one, so `h & mask` picks the home slot.
  std::size_t mask = 0;
};

namespace {
constexpr std::size_t linear_limit = 8;

// Keyed per process: a document cannot choose keys that share a probe sequence.
std::size_t hash_key(std::string_view k) {
  return static_cast<std::size_t>(keyed_hash(k));
}

// Keeps only the high 32 bits. For example, hash 0x123456789ABCDEF0 gives tag 0x1234567800000000,
// and position bits can be OR-ed into the low half.
std::uint64_t tag_of(std::size_t h) {
  return static_cast<std::uint64_t>(h) >> 32 << 32;
}
std::uint64_t slot_of(std::size_t pos, std::size_t h) {
  // Stores position + 1 so that 0 stays free to mean an empty slot. For example, position 0 with
  // tag T is stored as T|1. rebuild_index keeps positions below 2^32.
  return tag_of(h) | (pos + 1);
}
std::size_t position_of(std::uint64_t slot) {
  return static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
}
}  // namespace

Object::Object() = default;
Object::Object(std::initializer_list<Member> members) {
  reserve(members.size());
  for (const Member& m : members) insert(m.first, m.second);
}
// The index is behind a unique_ptr, so a copy needs its own index rather than a shared one.
Object::Object(const Object& o) : members_(o.members_) {
  if (o.index_) index_ = std::make_unique<Index>(*o.index_);
}
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object& o) {
  if (this != &o) {
    members_ = o.members_;
    index_ = o.index_ ? std::make_unique<Index>(*o.index_) : nullptr;
  }
  return *this;
}
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

void Object::reserve(std::size_t n) {
  members_.reserve(n);
}

void Object::clear() {
  members_.clear();
  index_.reset();
}

std::optional<std::size_t> Object::position(std::string_view key) const {
  const std::ptrdiff_t at = find_index(key);
  if (at < 0) return std::nullopt;
  return static_cast<std::size_t>(at);
}

// Both the linear scan and the hashed probe return the first member with the key, which matters
// once push_back_unchecked has added a duplicate.
std::ptrdiff_t Object::find_index(std::string_view key) const {
  if (!index_) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].first == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  return find_hashed(key, hash_key(key));
}

// Linear probing from the home slot. The tag is compared first, so most collisions skip the string
// comparison. The loop ends because the load stays at or below half.
std::ptrdiff_t Object::find_hashed(std::string_view key, std::size_t h) const {
  std::size_t i = h & index_->mask;
  for (;;) {
    std::uint64_t slot = index_->slots[i];
    if (slot == 0) return -1;
    if ((slot & ~std::uint64_t{0xFFFFFFFFu}) == tag_of(h) &&
        members_[position_of(slot)].first == key) {
      return static_cast<std::ptrdiff_t>(position_of(slot));
    }
    i = (i + 1) & index_->mask;
  }
}

// The first append past eight members builds the whole index at once, for example the ninth
// member. Any rebuild already places `pos`, so that path returns without calling place.
void Object::index_add(std::size_t pos, std::optional<std::size_t> hash) {
  if (!index_) {
    if (members_.size() <= linear_limit) return;
    rebuild_index();
    return;
  }
  if ((members_.size() + 1) * 2 > index_->slots.size()) {
    rebuild_index();
    return;
  }
  place(pos, hash ? *hash : hash_key(members_[pos].first));
}

void Object::rebuild_index() {
  if (members_.size() <= linear_limit) {
    index_.reset();
    return;
  }
  // Positions are stored in 32 bits, as position + 1.
  if (members_.size() >= std::numeric_limits<std::uint32_t>::max() / 4) {
    throw std::length_error("object too large");
  }
  // Smallest power of two from 16 that is at least four times the member count. For example, 9
  // members need 36, so the loop goes 16, 32, 64.
  std::size_t cap = 16;
  while (cap < members_.size() * 4) cap *= 2;
  auto idx = std::make_unique<Index>();
  idx->slots.assign(cap, 0);
  idx->mask = cap - 1;
  index_ = std::move(idx);
  for (std::size_t pos = 0; pos < members_.size(); ++pos) place(pos, hash_key(members_[pos].first));
}

// Members are placed in ascending position order, so when a key repeats, the earliest member
// already owns the slot and later copies are skipped.
void Object::place(std::size_t pos, std::size_t h) {
  std::size_t i = h & index_->mask;
  while (index_->slots[i] != 0) {
    // Repeated keys (kept content) stay findable at their first position only.
    std::uint64_t slot = index_->slots[i];
    if ((slot & ~std::uint64_t{0xFFFFFFFFu}) == tag_of(h) &&
        members_[position_of(slot)].first == members_[pos].first) {
      return;
    }
    i = (i + 1) & index_->mask;
  }
  index_->slots[i] = slot_of(pos, h);
}

Value& Object::insert(std::string key, Value value) {
  // With an index the key is hashed once, for the lookup and for its slot.
  std::optional<std::size_t> hash;
  if (index_) hash = hash_key(key);
  // Without an index the key is never hashed.
  std::ptrdiff_t at = hash ? find_hashed(key, *hash) : find_index(key);
  if (at >= 0) {
    Value& slot = members_[static_cast<std::size_t>(at)].second;
    slot = std::move(value);
    return slot;
  }
  members_.emplace_back(std::move(key), std::move(value));
  index_add(members_.size() - 1, hash);
  return members_.back().second;
}

Value& Object::push_back_unchecked(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
  index_add(members_.size() - 1, std::nullopt);
  return members_.back().second;
}

// Members after the erased one shift down, so every stored position past it is stale. The index is
// rebuilt from scratch, or dropped when eight or fewer members remain.
bool Object::erase(std::string_view key) {
  std::ptrdiff_t at = find_index(key);
  if (at < 0) return false;
  members_.erase(members_.begin() + at);
  index_.reset();
  rebuild_index();
  return true;
}

Value* Object::find(std::string_view key) {
  std::ptrdiff_t at = find_index(key);
  return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].second;
}

const Value* Object::find(std::string_view key) const {
  std::ptrdiff_t at = find_index(key);
  return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].second;
}

// The lookup has just failed, so the append needs no second search.
Value& Object::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  return push_back_unchecked(std::string(key), Value());
}

// Compares the member vectors only, so the same members in another order are unequal.
bool operator==(const Object& a, const Object& b) {
  return a.members_ == b.members_;
}

// ---- Value ----

Value::Value(long long v) {
  // Keeps the rule that only negative integers take the signed alternative.
  if (v >= 0) {
    v_ = static_cast<std::uint64_t>(v);
  } else {
    v_ = static_cast<std::int64_t>(v);
  }
}

Value Value::finite_or_null(double d) {
  return std::isfinite(d) ? Value(d) : Value();
}

std::optional<Value> Value::from_u128(u128 v) {
  if (v > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return Value(static_cast<std::uint64_t>(v));
}

// Non-negative values go through from_u128, so they land in u64. For example, -1 becomes i64 -1,
// and anything below INT64_MIN gives none.
std::optional<Value> Value::from_i128(i128 v) {
  if (v >= 0) return from_u128(static_cast<u128>(v));
  if (v < std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return Value(static_cast<long long>(v));
}

// Only the u64 kind converts. An f64 with an integral value still gives none.
std::optional<std::uint64_t> Value::to_u64() const {
  if (const auto* u = as_u64()) return *u;
  return std::nullopt;
}

// A u64 converts only up to INT64_MAX. For example, 2^63 gives none.
std::optional<std::int64_t> Value::to_i64() const {
  if (const auto* i = as_i64()) return *i;
  if (const auto* u = as_u64()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

// A u64 or i64 above 2^53 may be rounded to the nearest double.
std::optional<double> Value::to_f64() const {
  if (const auto* f = as_f64()) return *f;
  if (const auto* u = as_u64()) return static_cast<double>(*u);
  if (const auto* i = as_i64()) return static_cast<double>(*i);
  return std::nullopt;
}

const Value* Value::get(std::string_view key) const {
  const Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

Value* Value::get(std::string_view key) {
  Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

// An index at or past the end gives nullptr, just as a non-array does.
const Value* Value::at(std::size_t i) const {
  const Array* a = as_array();
  return a && i < a->size() ? &(*a)[i] : nullptr;
}

std::string found_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return std::string(found_null);
    case Value::Kind::boolean:
      return found_bool(*v.as_bool());
    case Value::Kind::u64:
      return found_u64(*v.as_u64());
    case Value::Kind::i64:
      return found_i64(*v.as_i64());
    case Value::Kind::f64:
      return found_f64(*v.as_f64());
    case Value::Kind::string:
      return found_string(*v.as_string());
    case Value::Kind::array:
      return std::string(found_sequence);
    case Value::Kind::object:
      return std::string(found_map);
  }
  return {};
}

}  // namespace tarmel::json
