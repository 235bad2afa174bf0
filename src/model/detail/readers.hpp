#pragma once
// Defines the three whole-document readers of a record or list type: from a value tree (taken
// over), from JSON text and from JSON bytes.

#include <string_view>
#include <utility>

#include "json/record.hpp"

#define TARMEL_MODEL_READERS(Type, prefix)                         \
  json::Result<Type> prefix##_from_value(json::Value&& v) {        \
    return json::read_value<Type>(std::move(v));                   \
  }                                                                \
  json::Result<Type> prefix##_from_str(std::string_view text) {    \
    return json::read_str<Type>(text);                             \
  }                                                                \
  json::Result<Type> prefix##_from_slice(std::string_view bytes) { \
    return json::read_slice<Type>(bytes);                          \
  }
