#pragma once
// 128-bit identifiers: random version-4 generation, the four accepted text forms, and the
// 36-character lower-case hyphenated written form.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/keyed_hash.hpp"
#include "base/result.hpp"

namespace tarmel {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random version-4 UUID (version bits 0100, variant bits 10).
  // Throws RandomSourceError when the system cannot give random bytes.
  static Uuid new_v4();

  // Reads any of: 32 hex digits; 8-4-4-4-12 hyphenated; hyphenated inside "{...}";
  // "urn:uuid:" (any letter case) followed by the hyphenated form. Hex digits in any case.
  // The failure text is the detail alone (callers add their own prefix, e.g.
  // "UUID parsing failed: "), for example
  // "invalid length: expected length 32 for simple format, found 3".
  static Result<Uuid> parse(std::string_view text);

  // 36 characters, lower-case, 8-4-4-4-12.
  std::string to_string() const;
  // Appends the 36-character form to `out`.
  void append_to(std::string& out) const;

  bool is_nil() const;
  int version() const { return bytes[6] >> 4; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A fresh version-4 UUID in its written form, e.g. for the per-run session token.
// Throws RandomSourceError like Uuid::new_v4.
std::string new_v4_text();

}  // namespace tarmel

// Keyed per process: ids come from files and documents, which could otherwise choose ids
// that share one bucket.
template <>
struct std::hash<tarmel::Uuid> {
  std::size_t operator()(const tarmel::Uuid& u) const {
    return static_cast<std::size_t>(tarmel::keyed_hash(
        std::string_view(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size())));
  }
};
