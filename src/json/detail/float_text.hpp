#pragma once
// Shortest round-trip decimal digits of a double and the two text forms built from them.

#include <string>

namespace tarmel::json::detail {

// Finite values only. Writer form: "12.0", "0.25", "1e16", "1.5e-7", "0.00001", "-0.0".
void append_float_json(std::string& out, double v);
// Plain form used in error texts: never an exponent, whole numbers keep ".0"
// ("10000000000000000.0", "0.0000001").
void append_float_plain(std::string& out, double v);

}  // namespace tarmel::json::detail
