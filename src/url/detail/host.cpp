/*
 * Implements the URL Standard's host parser. parse_host sends bracketed input to the IPv6 parser
 * and serialiser. Opaque hosts of non-special schemes get a forbidden-character check and
 * C0-control percent-encoding. Every other host is percent-decoded, made UTF-8 and passed to
 * domain_to_ascii, then checked for forbidden domain characters. A domain whose last label looks
 * numeric is reparsed as IPv4 and either fails or comes back in dotted-decimal form.
 */
#include "url/detail/host.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/utf8.hpp"
#include "url/detail/percent.hpp"
#include "url/errors.hpp"
#include "url/form_urlencoded.hpp"

namespace tarmel::url::detail {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse C0 controls, '%' and DEL, which opaque hosts accept.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// The result always has at least one part: "" gives {""} and "a." gives {"a", ""}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The IPv4 number parser; values saturate above 2^32 (they fail later anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // For example, "0x" gives 0 through the empty check below, "010" gives 8 (octal), "08" gives
  // none and "0" gives 0 (decimal).
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  if (input.empty()) return 0;
  // Capping at 2^40 keeps the multiply from overflowing on long inputs while staying above every
  // limit parse_ipv4 accepts.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    int d = hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > kCap) value = kCap;
  }
  return value;
}

// One trailing dot is ignored, so "1.2.3.4." ends in 4; an input of "" or "." does not end in a
// number.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  // Valid non-decimal numbers count too, so "example.0x1f" goes to parse_ipv4 and fails there on
  // "example".
  return parse_ipv4_number(last).has_value();
}

Result<ParsedHost> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // A single trailing dot is dropped as in ends_in_a_number; "1.2.3.4.." keeps an empty last part,
  // which then fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(errors::kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(errors::kInvalidIpv4);
    numbers.push_back(*n);
  }
  // Every part but the last must fit in a byte, and the last fills the remaining bytes: limit is
  // 2^(8 * (5 - count)), e.g. 256 for four parts and 2^32 for one.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(errors::kInvalidIpv4);
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(errors::kInvalidIpv4);
  std::uint64_t ipv4 = numbers.back();
  // For example, "1.2.3" gives 3 + (1 << 24) + (2 << 16) = 16908291, printed as 1.2.0.3.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) text.push_back('.');
  }
  return ParsedHost{HostKind::Ipv4, std::move(text)};
}

// piece is the next 16-bit slot to fill; compress is the slot where the "::" gap begins, or -1
// when there is none.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) { return i < n ? in[i] : '\0'; };
  // A leading ':' must be half of "::". The gap then claims slot 0, so the first piece written
  // goes to slot 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    // A ':' seen here is the second half of a "::"; a second "::" fails.
    if (in[p] == ':') {
      if (compress >= 0) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read into one piece; a fifth digit then fails the separator
    // check below.
    while (length < 4 && p < n && hex_digit_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(in[p]));
      ++p;
      ++length;
    }
    // A '.' after digits means they start an embedded IPv4 address. The pointer goes back over
    // them and they are reread as decimal, and the address must fit in the last two slots (piece
    // at most 6).
    if (p < n && in[p] == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (p >= n || in[p] < '0' || in[p] > '9') return std::nullopt;
        while (p < n && in[p] >= '0' && in[p] <= '9') {
          const int digit = in[p] - '0';
          // A leading zero followed by more digits is refused, e.g. "01".
          if (ipv4_piece < 0)
            ipv4_piece = digit;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + digit;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers fill one piece, high byte first, and the slot advances after the second and
        // fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A single ':' needs more input after it, so a trailing "1:" fails, while "1::" reaches the
    // "::" branch above.
    if (p < n && in[p] == ':') {
      ++p;
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Pieces written after the gap are swapped to the end, leaving zeros in between. For example,
  // "1::2" has 1 in slot 0, the gap at slot 1, and 2 written to slot 2 and then moved to slot 7.
  if (compress >= 0) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Finds the first longest run of at least two zero pieces, which is written as "::". Because
  // best_len starts at 1, a lone zero is printed as "0".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // At index 0 both colons are written; anywhere else the preceding piece has already written
      // one.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    bool started = false;
    // Leading zero digits are dropped, but the last digit is always written, so a zero piece
    // prints as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (a[i] >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Opaque hosts are not decoded or lower-cased: after the forbidden-character check, only the
// C0-control set is percent-encoded.
Result<ParsedHost> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return fail(errors::kInvalidDomainCharacter);
  std::string text;
  append_encoded(text, input, EncodeSet::C0Control);
  return ParsedHost{HostKind::Opaque, std::move(text)};
}

}  // namespace

Result<ParsedHost> parse_host(std::string_view input, bool opaque) {
  // The input is nonempty here, so back() is safe; a lone "[" fails because it does not end in
  // ']'.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(errors::kInvalidIpv6);
    auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return fail(errors::kInvalidIpv6);
    return ParsedHost{HostKind::Ipv6, serialize_ipv6(*pieces)};
  }
  // An empty opaque host is allowed; an empty domain later makes domain_to_ascii return false.
  if (opaque && input.empty()) return ParsedHost{HostKind::Empty, {}};
  if (opaque) return parse_opaque_host(input);
  // Percent-escapes are decoded before IDNA, so "%41" becomes "a" after lower-casing, and the
  // bytes are made UTF-8 as domain_to_ascii requires.
  const std::string domain = json::to_utf8_lossy(percent_decode(input));
  std::string ascii;
  if (!domain_to_ascii(domain, ascii)) return fail(errors::kIdna);
  for (char c : ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return fail(errors::kInvalidDomainCharacter);
  // The IPv4 test comes after the forbidden-character check, so numeric hosts have passed it too.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ParsedHost{HostKind::Domain, std::move(ascii)};
}

}  // namespace tarmel::url::detail
