/*
 * Writes and reads the pending mark's text: a header line naming form 1 or 2, then the previous
 * program's size, SHA-256 and octal mode, and in form 2 the installed build's size and SHA-256.
 * Each field is a key, a space and a value on its own newline-ended line. Parsing takes the fields
 * in that order only and refuses anything left over.
 */
#include "updater/pending_mark.hpp"

#include <algorithm>
#include <cstdio>

namespace tarmel::updater {
namespace {

constexpr std::string_view kFormOne = "tarmel update-pending 1\n";
constexpr std::string_view kFormTwo = "tarmel update-pending 2\n";

// The unsigned number in `base` that is all of `text`.
std::optional<unsigned long long> number(std::string_view text, int base = 10) {
  // Over 20 digits cannot fit in 64 bits; the loop's check catches the rest, e.g.
  // 18446744073709551616 fails on its last digit while 18446744073709551615 passes.
  if (text.empty() || text.size() > 20) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    // Only decimal digits are recognized; with base 8 the digits 8 and 9 are refused by the next
    // check.
    const int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    if (digit < 0 || digit >= base) return std::nullopt;
    if (value > (~0ULL - static_cast<unsigned>(digit)) / static_cast<unsigned>(base))
      return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  return value;
}

bool is_sha256_hex(std::string_view text) {
  // Upper-case hexadecimal is refused.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Takes the lines of a mark one by one: each must start with the key asked for and a space.
class Fields {
 public:
  explicit Fields(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next(std::string_view key) {
    const std::size_t nl = text_.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    const std::string_view line = text_.substr(0, nl);
    text_.remove_prefix(nl + 1);
    // A line holding just the key is refused here; "key " with an empty value is refused later by
    // number.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ')
      return std::nullopt;
    return line.substr(key.size() + 1);
  }
  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace

std::string pending_mark_text(const PendingMark& mark) {
  char mode[8];
  // At most four octal digits after the mask, e.g. 0100755 gives "755", so eight bytes hold it.
  std::snprintf(mode, sizeof mode, "%o", mark.previous.mode & 07777);
  std::string text(mark.installed ? kFormTwo : kFormOne);
  text += "size " + std::to_string(mark.previous.size) + "\nsha256 " + mark.previous.sha256 +
          "\nmode " + mode + "\n";
  if (mark.installed) {
    text += "installed-size " + std::to_string(mark.installed->size) + "\ninstalled-sha256 " +
            mark.installed->sha256 + "\n";
  }
  return text;
}

std::optional<PendingMark> parse_pending_mark(std::string_view text) {
  const bool two = text.starts_with(kFormTwo);
  if (!two && !text.starts_with(kFormOne)) return std::nullopt;
  // Both headers are the same length, so this skips either one.
  Fields fields(text.substr(kFormOne.size()));
  const auto size = fields.next("size");
  const auto sha = fields.next("sha256");
  const auto mode = fields.next("mode");
  if (!size || !sha || !mode) return std::nullopt;
  const auto size_value = number(*size);
  const auto mode_value = number(*mode, 8);
  if (!size_value || !mode_value || *mode_value > 07777 || !is_sha256_hex(*sha))
    return std::nullopt;
  PendingMark mark{{*size_value, std::string(*sha), static_cast<unsigned>(*mode_value)},
                   std::nullopt};
  if (two) {
    const auto installed_size = fields.next("installed-size");
    const auto installed_sha = fields.next("installed-sha256");
    if (!installed_size || !installed_sha) return std::nullopt;
    const auto installed_size_value = number(*installed_size);
    if (!installed_size_value || !is_sha256_hex(*installed_sha)) return std::nullopt;
    mark.installed = BuildDigest{*installed_size_value, std::string(*installed_sha)};
  }
  // A mark cut short fails earlier, as each field needs its newline; here any extra text makes it
  // no mark.
  if (!fields.done()) return std::nullopt;
  return mark;
}

}  // namespace tarmel::updater
