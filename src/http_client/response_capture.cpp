#include "http_client/response_capture.hpp"

#include <algorithm>
#include <cstdio>

#include "base/unicode.hpp"
#include "http_client/header_check.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/utf8.hpp"
#include "json/write.hpp"

namespace tarmel::http_client {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool json_like(const std::string& content_type, std::string_view trimmed) {
  if (ascii_lower(content_type).find("json") != std::string::npos) return true;
  return !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[');
}

bool check_value(json::Reader& r) {
  int c = r.peek_ws();
  if (c == '[') {
    if (!r.enter_nested()) return false;
    r.bump();
    bool first = true;
    int more;
    while ((more = r.next_element(first)) == 1) {
      if (!check_value(r)) return false;
    }
    if (more < 0 || !r.end_array()) return false;
    r.leave_nested();
    return true;
  }
  if (c == '{') {
    if (!r.enter_nested()) return false;
    r.bump();
    bool first = true;
    std::string_view key;
    int more;
    while ((more = r.next_key(first, key)) == 1) {
      if (!r.colon() || !check_value(r)) return false;
    }
    if (more < 0 || !r.end_object()) return false;
    r.leave_nested();
    return true;
  }
  return r.skip_value();
}

}  // namespace

CapturedHeaders capture_headers(const std::vector<RawHeader>& raw) {
  CapturedHeaders out;
  out.pairs.reserve(raw.size());
  std::vector<bool> taken(raw.size(), false);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (taken[i]) continue;
    std::string name = ascii_lower(raw[i].name);
    for (std::size_t j = i; j < raw.size(); ++j) {
      if (taken[j] || !ascii_iequals(raw[j].name, name)) continue;
      taken[j] = true;
      std::string value = is_valid_header_value(raw[j].value) ? raw[j].value : std::string("<binary>");
      if (name == "content-type") out.content_type = value;
      out.pairs.emplace_back(name, std::move(value));
    }
  }
  return out;
}

std::string human_size(std::uint64_t bytes) {
  char buf[64];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.2f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buf;
}

bool is_valid_json_text(std::string_view text) {
  json::Reader r(text, json::InputKind::text);
  return check_value(r) && r.finish();
}

BodyTexts capture_body(std::string&& bytes, const std::string& content_type) {
  const std::uint64_t size = bytes.size();
  BodyTexts out;
  out.raw = json::to_utf8_lossy(std::move(bytes));
  std::string_view trimmed = trim(out.raw);
  if (!json_like(content_type, trimmed)) {
    if (size <= kPrettyLimit) out.pretty = out.raw;
    return out;
  }
  if (size > kPrettyLimit) {
    out.is_json = is_valid_json_text(trimmed);
    return out;
  }
  auto parsed = json::parse_str(trimmed);
  if (parsed.ok()) {
    out.pretty = json::to_pretty(parsed.value());
    out.is_json = true;
  } else {
    out.pretty = out.raw;
  }
  return out;
}

}  // namespace tarmel::http_client
