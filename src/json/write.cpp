#include "json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "json/detail/float_text.hpp"
#include "json/detail/scan.hpp"

namespace tarmel::json {

namespace {

// Non-zero when some byte of v is '"', '\\' or below 0x20.
std::uint64_t escape_needed(std::uint64_t v) {
  using detail::highs;
  using detail::ones;
  std::uint64_t q = v ^ (ones * '"');
  std::uint64_t b = v ^ (ones * '\\');
  std::uint64_t lt = (v - ones * 0x20) & ~v;
  return (((q - ones) & ~q) | ((b - ones) & ~b) | lt) & highs;
}

constexpr char hex_digits[] = "0123456789abcdef";

void indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level > 0 ? level * 2 : 0), ' ');
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  // Escapes go to a small local buffer that is flushed in large pieces; long plain runs are
  // appended directly.
  char buf[2048];
  std::size_t n = 0;
  auto flush = [&] {
    out.append(buf, n);
    n = 0;
  };
  auto run = [&](const char* a, std::size_t len) {
    if (len > sizeof buf - n) {
      flush();
      if (len > sizeof buf / 2) {
        out.append(a, len);
        return;
      }
    }
    std::memcpy(buf + n, a, len);
    n += len;
  };
  buf[n++] = '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* start = p;
  while (p != end) {
    while (end - p >= 8 && escape_needed(detail::load8(p)) == 0) p += 8;
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c != '"' && c != '\\' && c >= 0x20) {
      ++p;
      continue;
    }
    run(start, static_cast<std::size_t>(p - start));
    if (n + 6 > sizeof buf) flush();
    buf[n++] = '\\';
    switch (c) {
      case '"': buf[n++] = '"'; break;
      case '\\': buf[n++] = '\\'; break;
      case '\b': buf[n++] = 'b'; break;
      case '\f': buf[n++] = 'f'; break;
      case '\n': buf[n++] = 'n'; break;
      case '\r': buf[n++] = 'r'; break;
      case '\t': buf[n++] = 't'; break;
      default:
        buf[n++] = 'u';
        buf[n++] = '0';
        buf[n++] = '0';
        buf[n++] = hex_digits[c >> 4];
        buf[n++] = hex_digits[c & 0xF];
    }
    start = ++p;
  }
  run(start, static_cast<std::size_t>(end - start));
  if (n + 1 > sizeof buf) flush();
  buf[n++] = '"';
  flush();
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
    case Value::Kind::null: out += "null"; return;
    case Value::Kind::boolean: out += *v.as_bool() ? "true" : "false"; return;
    case Value::Kind::u64: write_u64(out, *v.as_u64()); return;
    case Value::Kind::i64: write_i64(out, *v.as_i64()); return;
    case Value::Kind::f64: write_f64(out, *v.as_f64()); return;
    case Value::Kind::string: write_string(out, *v.as_string()); return;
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
