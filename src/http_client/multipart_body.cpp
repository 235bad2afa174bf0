/*
 * Builds multipart/form-data request bodies by hand: a random boundary, the Content-Type that
 * names it, and the body, where each part gets a Content-Disposition line with a quoted, escaped
 * name and an optional file name. The same boundary string must be passed to both
 * multipart_content_type and write_multipart_body. attachment_file_name picks the file name a file
 * part is sent under.
 */
#include "http_client/multipart_body.hpp"

#include <array>
#include <cstdint>

#include "base/random.hpp"
#include "json/utf8.hpp"

namespace tarmel::http_client {

void append_disposition_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

std::string make_multipart_boundary() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string boundary = "TarmelFormBoundary";
  // Each byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7" and the 16
  // bytes give 32 digits.
  for (std::uint8_t b : bytes) {
    boundary += hex[b >> 4];
    boundary += hex[b & 15];
  }
  return boundary;
}

std::string multipart_content_type(std::string_view boundary) {
  return "multipart/form-data; boundary=" + std::string(boundary);
}

std::string write_multipart_body(const std::vector<MultipartPart>& parts,
                                 std::string_view boundary) {
  // This is only a size estimate. The 96 bytes per part cover the fixed Disposition text, quotes
  // and CRLFs; escapes or a long file name can go past it, which only costs a reallocation.
  std::size_t size = boundary.size() + 8;
  for (const auto& p : parts) size += p.content.size() + p.name.size() + boundary.size() + 96;
  std::string out;
  out.reserve(size);
  for (const auto& p : parts) {
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=";
    append_disposition_quoted(out, p.name);
    if (p.filename) {
      out += "; filename=";
      append_disposition_quoted(out, *p.filename);
    }
    out += "\r\n\r\n";
    out += p.content;
    out += "\r\n";
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

std::string attachment_file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !json::is_valid_utf8(last))
    return "upload.bin";
  return std::string(last);
}

}  // namespace tarmel::http_client
