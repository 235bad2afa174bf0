/*
 * Checks request header names and values, character by character, against the token and
 * visible-ASCII rules; headers_are_valid applies both checks to each header.
 */
#include "http_client/header_check.hpp"

#include <algorithm>

namespace tarmel::http_client {
namespace {

// Folds only A to Z, so bytes above 0x7F compare exactly as they are, whatever the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool is_valid_header_name(std::string_view name) {
  // The empty check is needed because all_of over no characters gives true.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // CR, LF, DEL and every byte from 0x80 up fail, while an empty value passes.
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

bool headers_are_valid(const std::vector<WireHeader>& headers) {
  // An empty list gives true.
  return std::all_of(headers.begin(), headers.end(), [](const WireHeader& h) {
    return is_valid_header_name(h.name) && is_valid_header_value(h.value);
  });
}

}  // namespace tarmel::http_client
