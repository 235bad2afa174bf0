#include "codegen/json_numbers.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace tarmel::codegen {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Calls `check` with the text of each number of a valid JSON text (strings skipped) and
// stops at the first number it refuses. True when every number passed.
template <class Check>
bool every_number(std::string_view text, Check check) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || is_digit(c)) {
      const std::size_t start = i;
      for (++i; i < text.size(); ++i) {
        const char d = text[i];
        if (!is_digit(d) && d != '.' && d != 'e' && d != 'E' && d != '+' && d != '-') break;
      }
      if (!check(text.substr(start, i - start))) return false;
    } else {
      ++i;
    }
  }
  return true;
}

// The double a JSON number reads as (correctly rounded, as JavaScript and Python read it);
// false when it is out of the double's range.
bool read_double(std::string_view number, double& out) {
  const auto res = std::from_chars(number.data(), number.data() + number.size(), out);
  return res.ec == std::errc() && res.ptr == number.data() + number.size();
}

// A decimal number as significant digits (no leading or trailing zeros) and the power of ten
// of the last one; zero has no digits.
struct Decimal {
  std::string digits;
  long long power = 0;
  bool operator==(const Decimal&) const = default;
};

// The decimal value of a number written as JSON or as to_chars' scientific form.
Decimal decimal_of(std::string_view number) {
  Decimal d;
  long long frac_digits = 0;
  bool in_fraction = false;
  std::size_t i = number.starts_with('-') ? 1 : 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (in_fraction) ++frac_digits;
    if (d.digits.empty() && number[i] == '0') continue;
    d.digits += number[i];
  }
  long long exp = 0;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      // A larger exponent cannot belong to a number that reads as a finite double other than
      // zero, and zero has no digits to place.
      if (exp < 1'000'000'000) exp = exp * 10 + (number[i] - '0');
    }
    if (negative) exp = -exp;
  }
  d.power = exp - frac_digits;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.power;
  }
  if (d.digits.empty()) d.power = 0;
  return d;
}

// The shortest scientific form of a finite double, "d.ddde±x" or "de±x".
std::string shortest_scientific(double value) {
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return std::string(buf, res.ptr);
}

bool fits_64_bit_integer(std::string_view number) {
  if (number.find_first_of(".eE") != std::string_view::npos) return false;
  if (number.starts_with('-')) {
    std::int64_t v = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), v);
    // "-0" is read as a float.
    return res.ec == std::errc() && v != 0;
  }
  std::uint64_t v = 0;
  const auto res = std::from_chars(number.data(), number.data() + number.size(), v);
  return res.ec == std::errc();
}

}  // namespace

std::string js_number_text(double value) {
  if (value == 0) return "0";
  std::string out;
  if (value < 0) {
    out += '-';
    value = -value;
  }
  const std::string sci = shortest_scientific(value);
  const std::size_t e = sci.find('e');
  std::string s;  // the significant digits
  s += sci[0];
  if (e > 1) s.append(sci, 2, e - 2);
  const long long n = std::strtoll(sci.c_str() + e + 1, nullptr, 10) + 1;
  const auto k = static_cast<long long>(s.size());
  if (k <= n && n <= 21) {
    out += s;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(s, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(s, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += s;
  } else {
    out += s[0];
    if (k > 1) {
      out += '.';
      out.append(s, 1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(n - 1 >= 0 ? n - 1 : 1 - n);
  }
  return out;
}

bool js_keeps_numbers(std::string_view json_text) {
  return every_number(json_text, [](std::string_view number) {
    double d = 0;
    return read_double(number, d) && js_number_text(d) == number;
  });
}

bool python_keeps_numbers(std::string_view json_text) {
  return every_number(json_text, [](std::string_view number) {
    if (fits_64_bit_integer(number)) return true;
    double d = 0;
    if (!read_double(number, d)) return false;
    return decimal_of(number) == decimal_of(shortest_scientific(d));
  });
}

}  // namespace tarmel::codegen
