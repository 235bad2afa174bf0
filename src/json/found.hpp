#pragma once
// The "found" part of reader errors ("invalid type: {found}, expected …").

#include <cstdint>
#include <string>
#include <string_view>

namespace tarmel::json {

inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";
std::string found_bool(bool b);                // boolean `true`
std::string found_u64(std::uint64_t n);        // integer `5`
std::string found_i64(std::int64_t n);         // integer `-5`
std::string found_f64(double x);               // floating point `1.5` (whole numbers keep ".0")
std::string found_string(std::string_view s);  // string "…" (quotes and controls escaped)

}  // namespace tarmel::json
