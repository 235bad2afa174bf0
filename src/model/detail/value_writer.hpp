#pragma once
// A writer with the interface of json::CompactWriter / json::PrettyWriter that builds a value
// tree instead of text, so that one record emitter serves all three output forms.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/int128.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace tarmel::detail {

class ValueWriter : public json::FieldShortcuts<ValueWriter> {
 public:
  void begin_object() { open(json::Value(json::Object{})); }
  void end_object() { stack_.pop_back(); }
  void begin_array() { open(json::Value(json::Array{})); }
  void end_array() { stack_.pop_back(); }
  void key(std::string_view k) { key_.assign(k); }

  void string(std::string_view s) { put(json::Value(s)); }
  void boolean(bool b) { put(json::Value(b)); }
  void null() { put(json::Value(nullptr)); }
  void u64(std::uint64_t v) { put(json::Value(static_cast<unsigned long long>(v))); }
  // The tree holds integers of at most 64 bits: a wider one marks the writer failed
  // ("number out of range") and stands as null.
  void uint128(json::u128 v);
  // Not finite: null.
  void f64(double v) { put(json::Value::finite_or_null(v)); }

  bool failed() const { return failed_; }
  json::Value take() { return std::move(root_); }

 private:
  json::Value& put(json::Value v);
  void open(json::Value v) { stack_.push_back(&put(std::move(v))); }

  json::Value root_;
  std::vector<json::Value*> stack_;  // open containers; only the innermost ever grows
  std::string key_;
  bool failed_ = false;
};

// Builds the value tree of `x` with an emitter `emit(writer, x)`.
template <class T, class Emit>
json::Value build_value(const T& x, Emit emit) {
  ValueWriter w;
  emit(w, x);
  return w.take();
}

// The same for records holding 128-bit counts: "number out of range" when one does not fit.
template <class T, class Emit>
json::Result<json::Value> build_value_checked(const T& x, Emit emit) {
  ValueWriter w;
  emit(w, x);
  if (w.failed()) return json::Error{std::string(json::msg::number_out_of_range), std::nullopt};
  return w.take();
}

}  // namespace tarmel::detail
