#include "http_client/header_check.hpp"

#include <algorithm>
#include <cstdint>

namespace tarmel::http_client {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

bool headers_are_valid(const std::vector<WireHeader>& headers) {
  return std::all_of(headers.begin(), headers.end(), [](const WireHeader& h) {
    return is_valid_header_name(h.name) && is_valid_header_value(h.value);
  });
}

bool is_blank_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::optional<std::string> framing_problem(const WireRequest& request) {
  const bool head = request.method == "HEAD";
  const bool sends_body = !head && (request.body || request.method == "POST");
  const std::size_t body_size = sends_body && request.body ? request.body->size() : 0;
  const std::string body_text = sends_body ? "the body is " + std::to_string(body_size) + " bytes"
                                           : "the request has no body";
  bool has_length = false;
  for (const auto& h : request.headers) {
    if (!ascii_iequals(h.name, "content-length")) continue;
    has_length = true;
    const std::string_view v = trim_blanks(h.value);
    std::uint64_t n = 0;
    const bool digits = !v.empty() && v.size() <= 19 && std::all_of(v.begin(), v.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (digits) {
      for (char c : v) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits) {
      return "Content-Length header `" + std::string(v) + "` is not a byte count; " + body_text;
    }
    if (n != body_size) {
      return "Content-Length header says " + std::to_string(n) + " bytes but " + body_text;
    }
  }
  for (const auto& h : request.headers) {
    if (!ascii_iequals(h.name, "transfer-encoding")) continue;
    const std::string_view v = trim_blanks(h.value);
    if (!ascii_iequals(v, "chunked")) {
      return "Transfer-Encoding header `" + std::string(v) +
             "` cannot frame the body: only chunked can be sent";
    }
    if (has_length)
      return std::string("Transfer-Encoding and Content-Length headers cannot be sent together");
    if (!sends_body)
      return "Transfer-Encoding header `" + std::string(v) + "` needs a body but " + body_text;
  }
  return std::nullopt;
}

}  // namespace tarmel::http_client
