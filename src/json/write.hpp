#pragma once
// Writers that append JSON text straight to a byte buffer (std::string). None of them fails.
//
// Strings: between double quotes with the escapes \" \\ \b \f \n \r \t and \u00xx (lower-case
// hex) for the other characters below U+0020; everything else (the solidus, U+007F,
// non-ASCII) is written as it is. Numbers: integers in decimal; finite floats in the shortest
// form that reads back ("12.0", "0.25", "1e16", "1.5e-7", "0.00001"), non-finite as null.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/int128.hpp"
#include "json/value.hpp"

namespace tarmel::json {

// ---- scalars ----
void write_string(std::string& out, std::string_view s);  // with quotes
// What write_string puts between the quotes. Bytes are escaped one by one, so a text may be
// written in pieces cut anywhere.
void write_string_contents(std::string& out, std::string_view s);
// The number of bytes write_string appends for `s`, quotes included.
std::size_t string_size(std::string_view s);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
void write_u128(std::string& out, u128 v);
void write_i128(std::string& out, i128 v);
void write_f64(std::string& out, double v);  // non-finite: null
// The float text alone (finite values only), as write_f64 writes it.
std::string format_f64(double v);

// ---- whole values ----
void write_compact(std::string& out, const Value& v);
void write_pretty(std::string& out, const Value& v, int depth = 0);
// Bytes write_pretty would write, counted without writing them.
std::size_t pretty_size(const Value& v, int depth = 0);
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

// Members in one call, for any writer `W` with key() and the value calls (the text writers
// here and the value-tree writer of the records).
template <class W>
class FieldShortcuts {
 public:
  void string_field(std::string_view k, std::string_view v) {
    self().key(k);
    self().string(v);
  }
  void bool_field(std::string_view k, bool v) {
    self().key(k);
    self().boolean(v);
  }
  void null_field(std::string_view k) {
    self().key(k);
    self().null();
  }
  void u64_field(std::string_view k, std::uint64_t v) {
    self().key(k);
    self().u64(v);
  }
  void f64_field(std::string_view k, double v) {
    self().key(k);
    self().f64(v);
  }

 private:
  W& self() { return static_cast<W&>(*this); }
};

namespace detail {
// The streaming writer; Pretty adds the line feeds and indentation.
template <bool Pretty>
class StreamWriter : public FieldShortcuts<StreamWriter<Pretty>> {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // A member's key: "," unless first in its object (pretty: a line feed and the member's
  // indentation), the key as a string, ":" (pretty: ": ").
  void key(std::string_view k);

  void string(std::string_view s) { write_string(prepare(), s); }
  void boolean(bool b) { prepare() += b ? "true" : "false"; }
  void null() { prepare() += "null"; }
  void u64(std::uint64_t v) { write_u64(prepare(), v); }
  void i64(std::int64_t v) { write_i64(prepare(), v); }
  void uint128(u128 v) { write_u128(prepare(), v); }
  void int128(i128 v) { write_i128(prepare(), v); }
  void f64(double v) { write_f64(prepare(), v); }
  // A whole value tree (pretty: indented from the current level).
  void value(const Value& v);

  std::string& out() { return out_; }

 protected:
  StreamWriter(std::string& out, int depth) : out_(out), base_depth_(depth) {}
  // Separator and indentation due before a value; returns the output.
  std::string& prepare();
  // The level of the next value or member.
  int level() const { return base_depth_ + static_cast<int>(first_.size()); }

  std::string& out_;
  int base_depth_;
  std::vector<unsigned char> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;

 private:
  void close(char bracket);
};
extern template class StreamWriter<false>;
extern template class StreamWriter<true>;
}  // namespace detail

// Compact streaming writer: no white space at all. Values written inside an array are
// separated by ","; inside an object each value follows a key().
class CompactWriter : public detail::StreamWriter<false> {
 public:
  explicit CompactWriter(std::string& out) : StreamWriter(out, 0) {}
  // Already-formed JSON text written as one value.
  void raw(std::string_view json) { prepare() += json; }
};

// Indented streaming writer: two spaces per level. Before the first member or element of a
// container a line feed, before each later one "," and a line feed, then the indentation of
// the member's level; a key is followed by ": ". A container closes on a line of its own at
// its own level; an empty one is "{}" or "[]" on the current line.
class PrettyWriter : public detail::StreamWriter<true> {
 public:
  // `depth` is the level of the value about to be written (0 for a document).
  explicit PrettyWriter(std::string& out, int depth = 0) : StreamWriter(out, depth) {}
  // An array of strings (empty: "[]").
  void string_list(std::span<const std::string> items);
  // The level of the innermost open container (the writer's depth), or base depth - 1 when
  // none is open.
  int depth() const { return level() - 1; }
};

// Appends a list of texts as one indented array at the writer's position (an empty list is
// "[]"); the writer's depth is the same afterwards.
void write_string_list_pretty(PrettyWriter& w, std::span<const std::string> items);

}  // namespace tarmel::json
