#include "json/write.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/detail/float_text.hpp"
#include "json/detail/scan.hpp"

namespace tarmel::json {

// Byte positions are read from the low end of loaded words and masks.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level > 0 ? level * 2 : 0), ' ');
}

}  // namespace

namespace {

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

bool needs_escape(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20;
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

#if !defined(__SSE2__)
// 0x80 in every byte of x that is zero, exactly (no borrow between bytes).
inline std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & low7) + low7) | x | low7);
}

// 0x80 in every byte of v that is a control character (below 0x20).
inline std::uint64_t control_bytes(std::uint64_t v) {
  return zero_bytes(v & 0xE0E0E0E0E0E0E0E0ULL);
}

// 0x80 in every byte of v that needs an escape.
inline std::uint64_t escape_bytes(std::uint64_t v) {
  return zero_bytes(v ^ (detail::ones * '"')) | zero_bytes(v ^ (detail::ones * '\\')) |
         control_bytes(v);
}

#endif

#if defined(__SSE2__)
// -1 in every byte lane of v that is a control character (below 0x20).
inline __m128i control_lanes(__m128i v) {
  // c < 0x20 exactly when max(c, 0x1F) == 0x1F (unsigned bytes).
  const __m128i limit = _mm_set1_epi8(0x1F);
  return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit);
}

// -1 in every byte lane of v that needs an escape, given its control lanes.
inline __m128i escape_lanes(__m128i v, __m128i control) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return _mm_or_si128(_mm_or_si128(quote, backslash), control);
}
#endif

// Marks (one bit per byte) of the bytes of p[0..16) that need an escape.
inline unsigned escape_mask16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(escape_lanes(v, control_lanes(v))));
#else
  unsigned mask = 0;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t m = escape_bytes(detail::load8(p + 8 * half));
    for (; m != 0; m &= m - 1) mask |= 1u << (8 * half + (__builtin_ctzll(m) >> 3));
  }
  return mask;
#endif
}

// Escapes [p, end) into w, which has room for six bytes per input byte plus sixteen.
// Sixteen bytes at a time: the clean bytes between escapes are copied sixteen at a time
// from the input (the copy may run past them; what follows overwrites the excess), so the
// work per escape is a copy and the escape, never a step per byte.
char* fill_escaped(char* w, const char* p, const char* end) {
  for (; end - p >= 32; p += 16) {
    unsigned m = escape_mask16(p);
    int from = 0;  // first byte of this block not written yet
    for (; m != 0; m &= m - 1) {
      const int at = __builtin_ctz(m);
      std::memcpy(w, p + from, 16);
      w = put_escape(w + (at - from), static_cast<unsigned char>(p[at]));
      from = at + 1;
    }
    std::memcpy(w, p + from, 16);
    w += 16 - from;
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (needs_escape(c)) {
      w = put_escape(w, c);
    } else {
      *w++ = static_cast<char>(c);
    }
  }
  return w;
}

// Bytes up to the first one that needs an escape.
const char* clean_run_end(const char* p, const char* end) {
  for (; end - p >= 16; p += 16) {
    if (const unsigned m = escape_mask16(p); m != 0) return p + __builtin_ctz(m);
  }
  while (p != end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  write_string_contents(out, s);
  out += '"';
}

void write_string_contents(std::string& out, std::string_view s) {
  // Clean stretches go from the input straight to the output; a stretch with escapes is
  // written into a small buffer piece by piece and appended from there.
  constexpr std::size_t piece = 1024;
  char buf[piece * 6 + 16];
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end) {
    const char* clean = clean_run_end(p, end);
    if (clean - p >= 64 || clean == end) {
      out.append(p, clean);
      p = clean;
      if (p == end) break;
    }
    const char* stop = end - p > static_cast<std::ptrdiff_t>(piece) ? p + piece : end;
    out.append(buf, fill_escaped(buf, p, stop));
    p = stop;
  }
}

std::size_t string_size(std::string_view s) {
  // Each escaped byte adds one byte (\" \\ \b \f \n \r \t) or five (\u00xx).
  std::size_t extra = 0;
  const char* p = s.data();
  const char* end = p + s.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time, counting in byte lanes (a match is -1 in its lane) that are
  // summed before they can overflow.
  auto short_control = [](__m128i v) {
    const __m128i bf = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\b')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\f')));
    const __m128i nrt = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    return _mm_or_si128(bf, nrt);
  };
  auto lane_sum = [](__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  };
  while (end - p >= 16) {
    __m128i escaped = _mm_setzero_si128();  // bytes that take one more byte
    __m128i longer = _mm_setzero_si128();   // bytes that take five more
    for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i control = control_lanes(v);
      const __m128i any = escape_lanes(v, control);
      if (_mm_movemask_epi8(any) == 0) continue;
      escaped = _mm_sub_epi8(escaped, any);
      longer = _mm_sub_epi8(longer, _mm_andnot_si128(short_control(v), control));
    }
    extra += lane_sum(escaped) + 4 * lane_sum(longer);
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (needs_escape(c)) extra += short_escapes[c] != 0 ? 1 : 5;
  }
  return s.size() + 2 + extra;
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

std::size_t pretty_size(const Value& v, int depth) {
  const auto line = [](int level) { return std::size_t{1} + 2 * static_cast<std::size_t>(level); };
  if (const Array* a = v.as_array()) {
    if (a->empty()) return 2;
    std::size_t n = 1 + (a->size() - 1) + line(depth) + 1;  // brackets, commas, closing line
    for (const Value& e : *a) n += line(depth + 1) + pretty_size(e, depth + 1);
    return n;
  }
  if (const Object* o = v.as_object()) {
    if (o->empty()) return 2;
    std::size_t n = 1 + (o->size() - 1) + line(depth) + 1;
    for (const auto& [k, e] : *o)
      n += line(depth + 1) + string_size(k) + 2 + pretty_size(e, depth + 1);
    return n;
  }
  if (const std::string* text = v.as_string()) return string_size(*text);
  std::string scalar;
  write_compact(scalar, v);
  return scalar.size();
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
