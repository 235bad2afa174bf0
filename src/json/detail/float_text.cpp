/*
 * Turns a double into its shortest round-trip digits and a decimal exponent, then lays those
 * digits out in one of two forms: the writer's JSON form, which uses an exponent outside a fixed
 * range, or a plain form that never does.
 */
#include "json/detail/float_text.hpp"

#include <charconv>
#include <cstdlib>

namespace tarmel::json::detail {

namespace {

struct Digits {
  bool negative = false;
  char d[24] = {};
  int n = 0;   // number of digits
  int kk = 0;  // value = 0.d1d2…dn × 10^kk
};

// Reads the shortest scientific text from std::to_chars: the sign, the digits with the point
// dropped, and the exponent after 'e'. kk is that exponent plus one because the digits are read as
// 0.d1…dn; for example "1.5e-07" gives d "15", n 2 and kk -6.
Digits shortest(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p != res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.d[out.n++] = *p;
  }
  int exp = 0;
  if (p != res.ptr) {
    ++p;
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p != res.ptr; ++p) exp = exp * 10 + (*p - '0');
    if (neg) exp = -exp;
  }
  out.kk = exp + 1;
  return out;
}

}  // namespace

void append_float_json(std::string& out, double v) {
  Digits g = shortest(v);
  if (g.negative) out += '-';
  const int n = g.n;
  const int kk = g.kk;
  const int k = kk - n;
  // Whole numbers with at most 16 integer digits are padded with zeros: 12 gives "12", kk 2 and k
  // 0, so the output is "12.0". 1e16 has kk 17 and falls through to the exponent form.
  if (k >= 0 && kk <= 16) {
    out.append(g.d, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(g.d, static_cast<std::size_t>(kk));
    out += '.';
    out.append(g.d + kk, static_cast<std::size_t>(n - kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(g.d, static_cast<std::size_t>(n));
  } else {
    out += g.d[0];
    if (n > 1) {
      out += '.';
      out.append(g.d + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void append_float_plain(std::string& out, double v) {
  Digits g = shortest(v);
  if (g.negative) out += '-';
  const int n = g.n;
  const int kk = g.kk;
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(g.d, static_cast<std::size_t>(n));
  } else if (kk >= n) {
    out.append(g.d, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else {
    out.append(g.d, static_cast<std::size_t>(kk));
    out += '.';
    out.append(g.d + kk, static_cast<std::size_t>(n - kk));
  }
}

}  // namespace tarmel::json::detail
