#pragma once
// The record-reader toolkit. A record describes itself once as a field table; one engine reads
// it from all three inputs (a value tree taken over, JSON text, JSON bytes), in the object form
// and in the positional (array) form, with the shared rules:
//
//  * members in document order; keys matched byte for byte; unknown keys skipped with their
//    value (any number of times, no depth limit in text/bytes input);
//  * a known key met twice: "duplicate field `k`" (raised at the second key);
//  * null only for optional (std::optional) fields, giving none;
//  * after the last member, fields settle in declared order: present, default, none (optional),
//    or "missing field `k`" for the first absent required field;
//  * positional form: elements in declared order; when the array ends at field i, defaulted
//    fields take their defaults and the first other field gives
//    "invalid length {i}, expected struct {Record} with {N} elements"; an extra element gives
//    "trailing characters"/"trailing comma" (text, bytes) or
//    "invalid length {n}, expected fewer elements in array" (value tree);
//  * anything else: "invalid type: {found}, expected struct {Record}".
//
// Example:
//   struct KeyValue { bool enabled = true; std::string key, value, description; };
//   template <> struct json::RecordTraits<KeyValue> {
//     static constexpr std::string_view expecting = "struct KeyValue";
//     static constexpr auto fields = json::fields(
//         json::field<&KeyValue::enabled>("enabled", json::defaulted),
//         json::field<&KeyValue::key>("key"),
//         json::field<&KeyValue::value>("value"),
//         json::field<&KeyValue::description>("description", json::defaulted));
//   };
//   Result<KeyValue> kv = json::read_slice<KeyValue>(body);
//   Result<std::vector<KeyValue>> rows = json::read_value<std::vector<KeyValue>>(std::move(v));
//   bool ok = json::read(reader, rows_out);   // inside another custom reader
//
// A defaulted field without a default function keeps the value the record was constructed
// with (its default member initialiser); with one, the function sets it:
//   json::field<&ApiRequest::body>("body", json::defaulted,
//                                  [](ApiRequest& r) { r.body = RequestBody::make_default(); })
// A field may name its own codec: json::field<&Rec::m, MyCodec>("key").

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/value_input.hpp"

namespace tarmel::json {

enum class Presence : std::uint8_t {
  required,   // absent: missing field / invalid length
  optional,   // absent from an object: none; required in the positional form
  defaulted,  // absent (or left off the end of an array): the default
};
inline constexpr Presence required = Presence::required;
inline constexpr Presence optional = Presence::optional;
inline constexpr Presence defaulted = Presence::defaulted;

struct NoDefault {};

namespace detail {
template <class M>
struct member_pointer;
template <class C, class T>
struct member_pointer<T C::*> {
  using record = C;
  using type = T;
};
}  // namespace detail

template <auto Member, class C, class D>
struct FieldDef {
  using Record = typename detail::member_pointer<decltype(Member)>::record;
  using Type = typename detail::member_pointer<decltype(Member)>::type;
  using Reader_ = std::conditional_t<std::is_void_v<C>, Codec<Type>, C>;

  std::string_view key;
  Presence presence;
  D default_fn;

  bool read(Reader& r, Record& rec) const { return Reader_::read(r, rec.*Member); }
  bool read(ValueInput& in, Value&& v, Record& rec) const {
    return Reader_::read(in, std::move(v), rec.*Member);
  }
  void apply_default(Record& rec) const {
    if constexpr (!std::is_same_v<D, NoDefault>) default_fn(rec);
  }
};

template <auto Member, class C = void>
constexpr auto field(std::string_view key, Presence presence = Presence::required) {
  return FieldDef<Member, C, NoDefault>{key, presence, {}};
}
template <auto Member, class C = void, class D>
constexpr auto field(std::string_view key, Presence presence, D default_fn) {
  return FieldDef<Member, C, D>{key, presence, default_fn};
}
template <class... F>
constexpr auto fields(F... f) {
  return std::tuple<F...>{f...};
}

// Specialise with `expecting` ("struct X") and `fields` (json::fields(...)).
template <class T>
struct RecordTraits;

template <class T>
concept Record = requires {
  RecordTraits<T>::expecting;
  RecordTraits<T>::fields;
};

namespace detail {

template <class Rec>
struct Engine {
  using Traits = RecordTraits<Rec>;
  static constexpr auto& table = Traits::fields;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(table)>>;
  static_assert(count <= 64, "a record has at most 64 fields");

  template <std::size_t... I>
  static constexpr std::array<std::string_view, count> keys_of(std::index_sequence<I...>) {
    return {std::get<I>(table).key...};
  }
  template <std::size_t... I>
  static constexpr std::array<Presence, count> presence_of(std::index_sequence<I...>) {
    return {std::get<I>(table).presence...};
  }
  static constexpr auto seq = std::make_index_sequence<count>{};
  static constexpr std::array<std::string_view, count> keys = keys_of(seq);
  static constexpr std::array<Presence, count> presence = presence_of(seq);

  static int find(std::string_view key) {
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  template <class In, class... A, std::size_t... I>
  static bool read_at(std::size_t idx, std::index_sequence<I...>, In& in, A&&... a) {
    bool ok = false;
    (void)((idx == I ? (ok = std::get<I>(table).read(in, std::forward<A>(a)...), true) : false) ||
           ...);
    return ok;
  }
  template <std::size_t... I>
  static void default_at(std::size_t idx, std::index_sequence<I...>, Rec& rec) {
    (void)((idx == I ? (std::get<I>(table).apply_default(rec), true) : false) || ...);
  }

  static std::string length_error(std::size_t i) {
    return invalid_length(i, length_text(Traits::expecting, count));
  }

  // ---- text and bytes ----
  static bool read(Reader& r, Rec& out) {
    int c = r.peek_ws();
    if (c == '{' || c == '[') {
      if (!r.enter_nested()) return false;
      r.bump();
      bool ok = c == '{' ? read_object(r, out) : read_array(r, out);
      r.leave_nested();
      return ok;
    }
    if (c < 0) return r.fail_peek(msg::eof_value);
    return r.fail_invalid_type(Traits::expecting);
  }

  static bool read_object(Reader& r, Rec& out) {
    std::uint64_t seen = 0;
    bool ok = r.members([&](std::string_view key) {
      int idx = find(key);
      if (idx < 0) return r.colon() && r.skip_value();
      std::uint64_t bit = std::uint64_t{1} << idx;
      if (seen & bit) return r.fail_after_object(duplicate_field(key));
      seen |= bit;
      return r.colon() && read_at(static_cast<std::size_t>(idx), seq, r, out);
    });
    if (!ok) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (seen & (std::uint64_t{1} << i)) continue;
      if (presence[i] == Presence::required) return r.fail_after_object(missing_field(keys[i]));
      if (presence[i] == Presence::defaulted) default_at(i, seq, out);
    }
    return r.end_object();
  }

  static bool read_array(Reader& r, Rec& out) {
    bool first = true;
    bool ended = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ended) {
        int e = r.next_element(first);
        if (e < 0) return false;
        if (e > 0) {
          if (!read_at(i, seq, r, out)) return false;
          continue;
        }
        ended = true;
      }
      if (presence[i] != Presence::defaulted) return r.fail_after_array(length_error(i));
      default_at(i, seq, out);
    }
    return r.end_array();
  }

  // ---- value tree (and kept content) ----
  static bool read(ValueInput& in, Value&& v, Rec& out) {
    if (Object* o = v.as_object()) return read_object(in, *o, out);
    if (Array* a = v.as_array()) return read_array(in, *a, out);
    return in.fail(invalid_type(found_text(v), Traits::expecting));
  }

  static bool read_object(ValueInput& in, Object& o, Rec& out) {
    std::uint64_t seen = 0;
    for (auto& [key, value] : o) {
      int idx = find(key);
      if (idx < 0) continue;
      std::uint64_t bit = std::uint64_t{1} << idx;
      if (seen & bit) return in.fail(duplicate_field(key));
      seen |= bit;
      if (!read_at(static_cast<std::size_t>(idx), seq, in, std::move(value), out)) return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (seen & (std::uint64_t{1} << i)) continue;
      if (presence[i] == Presence::required) return in.fail(missing_field(keys[i]));
      if (presence[i] == Presence::defaulted) default_at(i, seq, out);
    }
    return true;
  }

  static bool read_array(ValueInput& in, Array& a, Rec& out) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i < a.size()) {
        if (!read_at(i, seq, in, std::move(a[i]), out)) return false;
        continue;
      }
      if (presence[i] != Presence::defaulted) return in.fail(length_error(i));
      default_at(i, seq, out);
    }
    if (a.size() > count) {
      return in.fail(invalid_length(a.size(), in.content()
                                                  ? elements_in_sequence(count)
                                                  : std::string("fewer elements in array")));
    }
    return true;
  }
};

}  // namespace detail

template <Record T>
struct Codec<T> {
  static constexpr std::string_view expecting = RecordTraits<T>::expecting;
  static bool read(Reader& r, T& out) { return detail::Engine<T>::read(r, out); }
  static bool read(ValueInput& in, Value&& v, T& out) {
    return detail::Engine<T>::read(in, std::move(v), out);
  }
};

// ---- reading any type that has a codec ----

// One value at the reader's position (for use inside custom readers).
template <class T>
bool read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}
template <class T>
bool read(ValueInput& in, Value&& v, T& out) {
  return Codec<T>::read(in, std::move(v), out);
}

// Whole documents: the value, then only white space.
template <class T>
Result<T> read_whole(std::string_view input, InputKind kind) {
  Reader r(input, kind);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return r.take_error();
  return out;
}
template <class T>
Result<T> read_str(std::string_view text) {
  return read_whole<T>(text, InputKind::text);
}
template <class T>
Result<T> read_slice(std::string_view bytes) {
  return read_whole<T>(bytes, InputKind::bytes);
}
// A value tree, taken over and spent.
template <class T>
Result<T> read_value(Value&& v) {
  ValueInput in;
  T out{};
  if (!Codec<T>::read(in, std::move(v), out)) return in.take_error();
  return out;
}

// ---- internally tagged records (a tag key inside the object names the variant) ----

struct TaggedSpec {
  std::string_view expecting;  // "internally tagged enum AuthConfig"
  std::string_view tag;        // "type"
  const std::string_view* variants;
  std::size_t variant_count;
};

// Reads a tagged value: an object whose tag member (anywhere, once) is a string naming a
// variant, or an array whose first element is that string. The tag is judged when met
// ("invalid type: …, expected variant identifier", unknown variant); every other member (or
// every further element) is kept whole as content, repeated keys included. On success
// `variant` is the variant's index and `content` an Object (object form) or an Array
// (positional form). Errors: "missing field `{tag}`" (no tag, empty array),
// "duplicate field `{tag}`", and "invalid type: {found}, expected {expecting}".
bool read_tagged(Reader& r, const TaggedSpec& spec, std::size_t& variant, Value& content);
bool read_tagged(ValueInput& in, Value&& v, const TaggedSpec& spec, std::size_t& variant,
                 Value& content);

// Reads a variant's record from kept content, with the content rules (see ValueInput). In
// text and bytes input a failure is raised at the reader's position (just after the tagged
// value).
template <class V>
bool read_variant(Reader& r, Value&& content, V& out) {
  ValueInput in(true);
  if (Codec<V>::read(in, std::move(content), out)) return true;
  return r.fail_here(in.message());
}
template <class V>
bool read_variant(ValueInput& outer, Value&& content, V& out) {
  ValueInput in(true);
  if (Codec<V>::read(in, std::move(content), out)) return true;
  return outer.fail(in.message());
}
// A variant without fields: the object form drops its content; the positional form must have
// no further element ("invalid length {n}, expected 0 elements in sequence").
bool read_unit_variant(Reader& r, Value&& content);
bool read_unit_variant(ValueInput& in, Value&& content);

}  // namespace tarmel::json
