/*
 * ASCII case folding and comparison, lower-case hex, standard Base64 both ways, and parsing of a
 * positive byte count. The Base64 encoder and decoder share the kB64 alphabet, whose inverse is
 * b64_value. The decoder refuses missing or misplaced padding and set unused bits rather than
 * repairing them.
 */
#include "base/text.hpp"

#include <cstdint>

namespace tarmel {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The index of `c` in kB64, or -1 for any other byte, "=" included.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

char ascii_lower(char c) {
  // Only A-Z change; bytes 0x80 and above, as in UTF-8, stay as they are.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indices: "Man" is 0x4D616E, giving 19, 22, 5,
    // 46, which is "TWFu".
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One leftover byte fills two characters, the second with four zero bits, then two "=".
    const std::uint32_t v = at(i) << 16;
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padding is required, so the length is a multiple of four; empty text decodes to an empty
  // string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t used = last ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (k < used) {
        d = b64_value(text[i + k]);
        if (d < 0) return std::nullopt;
      }
      // Padding positions shift in zero bits, so the first byte always sits in bits 16..23.
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<char>(v >> 16));
    if (used >= 3) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (used == 4) out.push_back(static_cast<char>(v & 0xFF));
    // With two characters, the four low bits of the second carry no data and must be zero: "QQ=="
    // gives "A", "QR==" is refused.
    if (used == 2 && (v & 0xFFFF) != 0) return std::nullopt;  // unused bits must be zero
    if (used == 3 && (v & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

std::optional<std::size_t> parse_byte_count(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  constexpr std::uint64_t kMost = std::uint64_t{1} << 48;
  // Fifteen digits cannot overflow 64 bits, and 2^48 itself has fifteen digits.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Zero, however written ("000"), is refused; leading zeros are otherwise allowed, so "007" gives
  // 7.
  if (n == 0 || n > kMost) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace tarmel
