/*
 * Builds suggested names for exported files. export_file_slug walks the name one decoded UTF-8
 * character at a time, copies the bytes of kept characters unchanged and collapses separators into
 * single dashes. export_file_name then cuts that slug at a character boundary so that slug plus
 * extension fit kMaxFileNameBytes.
 */
#include "base/slug.hpp"

#include "base/unicode.hpp"

namespace tarmel {

std::string export_file_slug(std::string_view name, std::string_view fallback) {
  std::string out;
  out.reserve(name.size());
  bool last_was_separator_dash = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Char ch = decode_utf8(name, pos);
    const std::size_t len = ch.length;
    const char32_t c = ch.value;
    // An ill-formed byte sequence counts as a separator, so only valid UTF-8 reaches the output.
    if (c == U'_' || c == U'-' || (ch.valid && is_alphanumeric(c))) {
      out.append(name.substr(pos, len));
      last_was_separator_dash = false;
    } else if (!out.empty() && !last_was_separator_dash) {
      out.push_back('-');
      last_was_separator_dash = true;
    }
    pos += len;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return std::string(fallback);
  return out;
}

std::string export_file_name(std::string_view name, std::string_view fallback,
                             std::string_view extension) {
  std::string slug = export_file_slug(name, fallback);
  const std::size_t room =
      kMaxFileNameBytes > extension.size() ? kMaxFileNameBytes - extension.size() : 0;
  if (slug.size() > room) {
    std::size_t cut = 0;
    // Advances whole characters while the next one still fits, so a multi-byte character is never
    // split. With room 4 and "abcé", "é" would end at byte 5, so cut stays 3.
    for (std::size_t pos = 0; pos < slug.size();) {
      const std::size_t next = pos + decode_utf8(slug, pos).length;
      if (next > room) break;
      cut = pos = next;
    }
    slug.resize(cut);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // When the cut leaves nothing, the fallback, cut to `room` bytes, stands in.
    if (slug.empty()) slug = std::string(fallback).substr(0, room);
  }
  return slug + std::string(extension);
}

}  // namespace tarmel
