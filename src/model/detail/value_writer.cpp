/*
 * Builds a json::Value tree from writer calls: put attaches each value to the innermost open
 * container, and a 128-bit number too wide for the tree becomes null and sets a failure flag.
 */
#include "model/detail/value_writer.hpp"

#include <optional>
#include <utility>

namespace tarmel::detail {

void ValueWriter::uint128(json::u128 v) {
  std::optional<json::Value> n = json::Value::from_u128(v);
  if (!n) {
    failed_ = true;
    null();
    return;
  }
  put(std::move(*n));
}

json::Value& ValueWriter::put(json::Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return root_;
  }
  json::Value* top = stack_.back();
  // Inside an object the value goes under the last key given, and key_ is moved out.
  if (json::Object* o = top->as_object()) return o->insert(std::move(key_), std::move(v));
  json::Array* a = top->as_array();
  a->push_back(std::move(v));
  return a->back();
}

}  // namespace tarmel::detail
