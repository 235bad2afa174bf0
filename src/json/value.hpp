#pragma once
// The JSON value tree: null, true/false, numbers (unsigned 64-bit, signed 64-bit, 64-bit
// floating point), strings, arrays and insertion-ordered objects.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/int128.hpp"

namespace tarmel::json {

class Value;
using Array = std::vector<Value>;

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// An object: members in insertion order, each key once. Inserting a key the object already
// holds replaces that member's value in place (the member keeps its position). Lookups use a
// hash index once the object grows past a few members, so building an object of n members is
// linear in n; the hash is keyed per process, so that holds for keys a document chose too.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object();
  Object(std::initializer_list<Member> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  void clear();

  // Inserts at the end, or replaces the value of an existing key in place. Returns the
  // member's value.
  Value& insert(std::string key, Value value);
  // Appends without looking for an existing key: the object may then hold a key twice (used
  // only for kept content, where repeated keys must still be seen by record readers). Lookups
  // find the first member with the key.
  Value& push_back_unchecked(std::string key, Value value);
  // Removes the member with the key; true when there was one. Linear in the object's size.
  bool erase(std::string_view key);

  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  // The position of the member with the key, or none.
  std::optional<std::size_t> position(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Inserts null under the key when absent.
  Value& operator[](std::string_view key);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  Member& at_index(std::size_t i);
  const Member& at_index(std::size_t i) const;

  // Member by member, in order.
  friend bool operator==(const Object& a, const Object& b);

 private:
  struct Index;
  std::ptrdiff_t find_index(std::string_view key) const;
  std::ptrdiff_t find_hashed(std::string_view key, std::size_t hash) const;
  // `hash`: the key's, when already known.
  void index_add(std::size_t pos, std::optional<std::size_t> hash);
  void rebuild_index();
  void place(std::size_t pos, std::size_t hash);

  std::vector<Member> members_;
  std::unique_ptr<Index> index_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit
  Value(Null) {}            // NOLINT: implicit
  Value(bool b) : v_(b) {}  // NOLINT: implicit
  // Integers: a non-negative value is held as unsigned 64-bit, a negative one as signed.
  Value(int v) : Value(static_cast<long long>(v)) {}     // NOLINT: implicit
  Value(long v) : Value(static_cast<long long>(v)) {}    // NOLINT: implicit
  Value(long long v);                                    // NOLINT: implicit
  Value(unsigned v) : v_(std::uint64_t{v}) {}            // NOLINT: implicit
  Value(unsigned long v) : v_(std::uint64_t{v}) {}       // NOLINT: implicit
  Value(unsigned long long v) : v_(std::uint64_t{v}) {}  // NOLINT: implicit
  // Any double, including non-finite ones (written as null by the writers; use
  // Value::finite_or_null to normalise when building answers).
  Value(double d) : v_(d) {}                         // NOLINT: implicit
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT: implicit
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT: implicit
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT: implicit
  Value(Array a) : v_(std::move(a)) {}               // NOLINT: implicit
  Value(Object o) : v_(std::move(o)) {}              // NOLINT: implicit

  // A double that is not finite becomes null.
  static Value finite_or_null(double d);
  // An integer wider than 64 bits: none when it does not fit (callers report
  // "number out of range").
  static std::optional<Value> from_u128(u128 v);
  static std::optional<Value> from_i128(i128 v);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const {
    return kind() == Kind::u64 || kind() == Kind::i64 || kind() == Kind::f64;
  }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Typed access: nullptr when the value has another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_f64() const { return std::get_if<double>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }

  // Numbers converted: an integer in range, or none.
  std::optional<std::uint64_t> to_u64() const;
  std::optional<std::int64_t> to_i64() const;
  // Any number as a double, or none.
  std::optional<double> to_f64() const;

  // Object member lookup (nullptr when not an object or absent) and array element lookup.
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  const Value* at(std::size_t i) const;

  // Deep, exact comparison (a u64 never equals an i64 or f64 of the same magnitude).
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

inline std::size_t Object::size() const {
  return members_.size();
}
inline bool Object::empty() const {
  return members_.empty();
}
inline Object::iterator Object::begin() {
  return members_.begin();
}
inline Object::iterator Object::end() {
  return members_.end();
}
inline Object::const_iterator Object::begin() const {
  return members_.begin();
}
inline Object::const_iterator Object::end() const {
  return members_.end();
}
inline Object::Member& Object::at_index(std::size_t i) {
  return members_[i];
}
inline const Object::Member& Object::at_index(std::size_t i) const {
  return members_[i];
}

// The "found" text of a value in reader errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"…\"", "sequence", "map".
std::string found_text(const Value& v);

}  // namespace tarmel::json
