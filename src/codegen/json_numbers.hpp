#pragma once
// Whether the numbers of a JSON body come through a language's own numbers unchanged. A
// snippet that embeds the body as a literal of the language sends what the language writes
// back; when a number would change on the way, the snippet sends the body's text instead.

#include <string>
#include <string_view>

namespace tarmel::codegen {

// ECMAScript's Number::toString of a finite double ("1", "0.5", "1e+21", "1.5e-7"; -0 as
// "0"), which is also how JSON.stringify writes a number.
std::string js_number_text(double value);

// True when every number of the (valid) JSON text reads as a JavaScript number that
// JSON.stringify writes back as the very same text: "1.0", "1e2" and 12345678901234567890
// do not.
bool js_keeps_numbers(std::string_view json_text);

// True when every number of the (valid) JSON text keeps its value through the Python literal
// the snippet writes and json.dumps: integers of 64 bits stay integers, any other number
// becomes a float and must have the same decimal value as the float's shortest form
// ("1e2" and "1.0" do, 0.10000000000000000001 and 1e-400 do not).
bool python_keeps_numbers(std::string_view json_text);

}  // namespace tarmel::codegen
