/*
 * Writes bytes, names and pairs in application/x-www-form-urlencoded form and reads them back. The
 * parse first counts the non-empty pieces to reserve the list, then collects what
 * form_urlencoded_each hands over, so counting and splitting must skip the same pieces.
 */
#include "url/form_urlencoded.hpp"

#include "json/utf8.hpp"
#include "url/detail/percent.hpp"

namespace tarmel::url {

void form_urlencode_append(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Only these bytes pass unchanged, so "a b&" becomes "a+b%26".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  form_urlencode_append(out, bytes);
  return out;
}

std::string form_urlencoded_serialize(std::span<const QueryPair> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least "=", so only the first pair has no "&" before it; ("", "") gives
    // "=".
    if (!out.empty()) out.push_back('&');
    form_urlencode_append(out, name);
    out.push_back('=');
    form_urlencode_append(out, value);
  }
  return out;
}

std::string form_urlencoded_decode(std::string_view part) {
  // Pluses become spaces before any decoding, so "%2B" still decodes to a literal "+".
  std::string plus_as_space(part);
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  return json::to_utf8_lossy(percent_decode(plus_as_space));
}

std::size_t form_urlencoded_count(std::string_view input) {
  std::size_t pieces = 0;
  std::size_t start = 0;
  // The "<=" test also visits the piece after the last "&"; start reaches size + 1 and the loop
  // ends. "a&&b" counts 2.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    // Empty pieces are not counted, as form_urlencoded_each skips them, so the reservation is
    // exact.
    if (end > start) ++pieces;
    start = end + 1;
  }
  return pieces;
}

std::vector<QueryPair> form_urlencoded_parse(std::string_view input) {
  std::vector<QueryPair> pairs;
  pairs.reserve(form_urlencoded_count(input));
  form_urlencoded_each(input, [&](std::string&& name, std::string&& value) {
    pairs.emplace_back(std::move(name), std::move(value));
  });
  return pairs;
}

}  // namespace tarmel::url
