#include "json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/detail/float_text.hpp"
#include "json/detail/scan.hpp"

namespace tarmel::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level > 0 ? level * 2 : 0), ' ');
}

}  // namespace

namespace {

// 0x80 in every byte of x that is zero, exactly (no borrow between bytes).
std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & low7) + low7) | x | low7);
}

// 0x80 in every byte of v that is a control character (below 0x20).
std::uint64_t control_bytes(std::uint64_t v) {
  return zero_bytes(v & 0xE0E0E0E0E0E0E0E0ULL);
}

// 0x80 in every byte of v that needs an escape.
std::uint64_t escape_bytes(std::uint64_t v) {
  return zero_bytes(v ^ (detail::ones * '"')) | zero_bytes(v ^ (detail::ones * '\\')) |
         control_bytes(v);
}

// The letter of a short escape (\" \\ \b \f \n \r \t), or 0.
constexpr std::array<char, 256> short_escapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

// Bytes an escape adds beyond the one it replaces.
std::size_t escape_extra(unsigned char c) {
  if (short_escapes[c] != 0) return 1;
  return c < 0x20 ? 5 : 0;
}

inline char* put_escape(char* w, unsigned char c) {
  w[0] = '\\';
  if (char e = short_escapes[c]; e != 0) {
    w[1] = e;
    return w + 2;
  }
  w[1] = 'u';
  w[2] = '0';
  w[3] = '0';
  w[4] = hex_digits[c >> 4];
  w[5] = hex_digits[c & 0xF];
  return w + 6;
}

// Number of 0x80 flags in m (m holds no other bits).
std::size_t count_flags(std::uint64_t m) {
  return static_cast<std::size_t>(((m >> 7) * detail::ones) >> 56);
}

// The bytes escapes add to s.
std::size_t escaped_extra(const char* p, const char* end) {
  std::size_t extra = 0;
  for (; end - p >= 8; p += 8) {
    std::uint64_t v = detail::load8(p);
    std::uint64_t m = escape_bytes(v);
    if (m == 0) continue;
    extra += count_flags(m);
    // Control characters without a short escape take \u00xx: four bytes more.
    for (std::uint64_t c = control_bytes(v); c != 0; c &= c - 1) {
      extra += escape_extra(static_cast<unsigned char>(p[__builtin_ctzll(c) >> 3])) - 1;
    }
  }
  for (; p != end; ++p) extra += escape_extra(static_cast<unsigned char>(*p));
  return extra;
}

// Each byte as its output: itself, or a backslash and a letter; `len` 0 marks the control
// characters written as \u00xx.
struct ByteOut {
  char first;
  char second;
  std::uint8_t len;
};
constexpr std::array<ByteOut, 256> byte_outputs = [] {
  std::array<ByteOut, 256> t{};
  for (int c = 0; c < 256; ++c) {
    char e = short_escapes[static_cast<std::size_t>(c)];
    if (e != 0) {
      t[static_cast<std::size_t>(c)] = {'\\', e, 2};
    } else if (c < 0x20) {
      t[static_cast<std::size_t>(c)] = {0, 0, 0};
    } else {
      t[static_cast<std::size_t>(c)] = {static_cast<char>(c), 0, 1};
    }
  }
  return t;
}();

// Writes one byte's output; w has room for two bytes more than the output takes.
inline char* put_byte(char* w, unsigned char c) {
  const ByteOut& o = byte_outputs[c];
  if (o.len == 0) return put_escape(w, c);
  w[0] = o.first;
  w[1] = o.second;
  return w + o.len;
}

// Writes the escaped bytes of [p, end) to w, which has one byte of room beyond what they
// take (put_byte stores two bytes at a time).
void fill_escaped(char* w, const char* p, const char* end) {
  // Eight bytes at a time: a clean word is stored whole (eight input bytes remain, so there
  // is room); a word with escapes byte by byte without branching on each byte.
  while (end - p >= 8) {
    std::uint64_t v = detail::load8(p);
    if (escape_bytes(v) == 0) {
      std::memcpy(w, &v, 8);
      w += 8;
    } else {
      for (int k = 0; k < 8; ++k) w = put_byte(w, static_cast<unsigned char>(p[k]));
    }
    p += 8;
  }
  for (; p != end; ++p) w = put_byte(w, static_cast<unsigned char>(*p));
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // Block by block, so that each block is read from memory once for counting and filling.
  constexpr std::size_t block = 4096;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end) {
    const char* stop = end - p > static_cast<std::ptrdiff_t>(block) ? p + block : end;
    const std::size_t extra = escaped_extra(p, stop);
    if (extra == 0) {
      out.append(p, stop);
    } else {
      const std::size_t at = out.size();
      const std::size_t n = static_cast<std::size_t>(stop - p) + extra;
      out.resize(at + n + 1);
      fill_escaped(out.data() + at, p, stop);
      out.resize(at + n);
    }
    p = stop;
  }
  out += '"';
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_u128(std::string& out, u128 v) {
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, buf + sizeof buf);
}

void write_i128(std::string& out, i128 v) {
  if (v < 0) {
    out += '-';
    write_u128(out, u128{0} - static_cast<u128>(v));
  } else {
    write_u128(out, static_cast<u128>(v));
  }
}

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  detail::append_float_json(out, v);
}

std::string format_f64(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}

// ---- whole values ----

void write_compact(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += *v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::u64:
      write_u64(out, *v.as_u64());
      return;
    case Value::Kind::i64:
      write_i64(out, *v.as_i64());
      return;
    case Value::Kind::f64:
      write_f64(out, *v.as_f64());
      return;
    case Value::Kind::string:
      write_string(out, *v.as_string());
      return;
    case Value::Kind::array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_compact(out, e);
      }
      out += ']';
      return;
    }
    case Value::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, k);
        out += ':';
        write_compact(out, e);
      }
      out += '}';
      return;
    }
  }
}

void write_pretty(std::string& out, const Value& v, int depth) {
  if (const Array* a = v.as_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const Value& e : *a) {
      if (!first) out += ',';
      first = false;
      indent(out, depth + 1);
      write_pretty(out, e, depth + 1);
    }
    indent(out, depth);
    out += ']';
    return;
  }
  if (const Object* o = v.as_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [k, e] : *o) {
      if (!first) out += ',';
      first = false;
      indent(out, depth + 1);
      write_string(out, k);
      out += ": ";
      write_pretty(out, e, depth + 1);
    }
    indent(out, depth);
    out += '}';
    return;
  }
  write_compact(out, v);
}

std::string to_compact(const Value& v) {
  std::string s;
  write_compact(s, v);
  return s;
}

std::string to_pretty(const Value& v) {
  std::string s;
  write_pretty(s, v, 0);
  return s;
}

// ---- streaming writers ----

namespace detail {

template <bool Pretty>
std::string& StreamWriter<Pretty>::prepare() {
  if (after_key_) {
    after_key_ = false;
  } else if (!first_.empty()) {
    if (first_.back() == 0) out_ += ',';
    first_.back() = 0;
    if constexpr (Pretty) indent(out_, level());
  }
  return out_;
}

template <bool Pretty>
void StreamWriter<Pretty>::begin_object() {
  prepare() += '{';
  first_.push_back(1);
}

template <bool Pretty>
void StreamWriter<Pretty>::begin_array() {
  prepare() += '[';
  first_.push_back(1);
}

template <bool Pretty>
void StreamWriter<Pretty>::close(char bracket) {
  bool empty = first_.back() != 0;
  first_.pop_back();
  if constexpr (Pretty) {
    if (!empty) indent(out_, level());
  }
  out_ += bracket;
}

template <bool Pretty>
void StreamWriter<Pretty>::end_object() {
  close('}');
}

template <bool Pretty>
void StreamWriter<Pretty>::end_array() {
  close(']');
}

template <bool Pretty>
void StreamWriter<Pretty>::key(std::string_view k) {
  if (first_.back() == 0) out_ += ',';
  first_.back() = 0;
  if constexpr (Pretty) indent(out_, level());
  write_string(out_, k);
  out_ += Pretty ? ": " : ":";
  after_key_ = true;
}

template <bool Pretty>
void StreamWriter<Pretty>::value(const Value& v) {
  std::string& out = prepare();
  if constexpr (Pretty) {
    write_pretty(out, v, level());
  } else {
    write_compact(out, v);
  }
}

template class StreamWriter<false>;
template class StreamWriter<true>;

}  // namespace detail

void PrettyWriter::string_list(std::span<const std::string> items) {
  begin_array();
  for (const std::string& s : items) string(s);
  end_array();
}

void write_string_list_pretty(PrettyWriter& w, std::span<const std::string> items) {
  w.string_list(items);
}

}  // namespace tarmel::json
