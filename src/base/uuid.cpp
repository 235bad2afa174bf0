/*
 * Converts 16-byte identifiers to and from text and makes random version-4 ones. parse strips a
 * urn:uuid: prefix or braces only when the whole length fits, keeps how many characters it
 * removed, and tries read_digits on the rest. On failure, explain rescans that body to name the
 * first broken rule, with positions in the caller's text. append_to is the one writer, and
 * to_string and new_v4_text build on it.
 */
#include "base/uuid.hpp"

#include <span>

#include "base/random.hpp"

namespace tarmel {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the first nine characters are compared, with ASCII upper case folded, so URN:UUID: also
// matches.
bool starts_with_urn_prefix(std::string_view s) {
  constexpr std::string_view kPrefix = "urn:uuid:";
  if (s.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Reads 32 hex digits, skipping hyphens at the given positions (none for the simple form).
bool read_digits(std::string_view s, bool hyphenated, Uuid& out) {
  std::size_t bi = 0;
  int hi = -1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // parse passes a 36-character body, so hyphens at 8, 13, 18 and 23 leave 32 digits split
    // 8-4-4-4-12.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return false;
      continue;
    }
    int v = hex_value(s[i]);
    if (v < 0) return false;
    if (hi < 0) {
      hi = v;
    } else {
      out.bytes[bi++] = static_cast<std::uint8_t>(hi << 4 | v);
      hi = -1;
    }
  }
  return bi == 16;
}

// The character (one UTF-8 sequence) starting at `pos`, for error texts.
std::string_view char_at(std::string_view s, std::size_t pos) {
  std::size_t len = 1;
  auto b = static_cast<unsigned char>(s[pos]);
  if (b >= 0xF0)
    len = 4;
  else if (b >= 0xE0)
    len = 3;
  else if (b >= 0xC0)
    len = 2;
  return s.substr(pos, len);
}

// Explains why `body` (prefix or braces already removed, starting at `offset` of the original
// text) is not a UUID.
Failure explain(std::string_view body, std::size_t offset) {
  // A bad character is reported before any length or grouping problem, at a 1-based position in
  // the original text: a bad first character after urn:uuid: is reported at 10.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '-' && hex_value(body[i]) < 0) {
      return fail(std::string("invalid character: expected an optional prefix of `urn:uuid:` "
                              "followed by [0-9a-fA-F-], found `") +
                  std::string(char_at(body, i)) + "` at " + std::to_string(offset + i + 1));
    }
  }
  if (body.find('-') == std::string_view::npos) {
    return fail("invalid length: expected length 32 for simple format, found " +
                std::to_string(body.size()));
  }
  constexpr std::size_t kGroupLen[5] = {8, 4, 4, 4, 12};
  std::size_t groups = 1;
  for (char c : body) groups += c == '-' ? 1 : 0;
  if (groups != 5) return fail("invalid group count: expected 5, found " + std::to_string(groups));
  std::size_t group = 0;
  std::size_t start = 0;
  // The loop runs to i == size so the last group is measured too; the group count check above
  // keeps group within kGroupLen.
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '-') {
      if (i - start != kGroupLen[group]) {
        return fail("invalid group length in group " + std::to_string(group) + ": expected " +
                    std::to_string(kGroupLen[group]) + ", found " + std::to_string(i - start));
      }
      ++group;
      start = i + 1;
    }
  }
  return fail("failed to parse a UUID");
}

}  // namespace

Uuid Uuid::new_v4() {
  Uuid u;
  fill_random(std::span<std::uint8_t>(u.bytes));
  // For the version nibble, a byte 6 of 0xAB becomes 0x4B, which version() reads as 4. For the
  // variant, byte 8 keeps its low six bits under 10, so 0xFF becomes 0xBF.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

Result<Uuid> Uuid::parse(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  // 45 is nine prefix characters plus 36, and 38 is 36 plus two braces. Braces around 32 digits
  // (34 characters) are not stripped, so that text fails on '{' at position 1.
  if (body.size() == 45 && starts_with_urn_prefix(body)) {
    body.remove_prefix(9);
    offset = 9;
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
    offset = 1;
  }
  Uuid u;
  if (body.size() == 32 && offset == 0 && read_digits(body, false, u)) return u;
  if (body.size() == 36 && read_digits(body, true, u)) return u;
  return explain(body, offset);
}

void Uuid::append_to(std::string& out) const {
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give hex groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexLower[bytes[i] >> 4]);
    out.push_back(kHexLower[bytes[i] & 0x0F]);
  }
}

std::string Uuid::to_string() const {
  std::string s;
  s.reserve(36);
  append_to(s);
  return s;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

std::string new_v4_text() {
  return Uuid::new_v4().to_string();
}

}  // namespace tarmel
