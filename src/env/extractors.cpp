#include "env/extractors.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "env/body_path.hpp"
#include "json/parse.hpp"

namespace tarmel::env {
namespace {

constexpr std::string_view kCookiePrefix = "cookie:";

using Headers = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> cookie_value(const Headers& headers, std::string_view cookie_name) {
  for (const auto& [name, value] : headers) {
    if (!eq_ignore_ascii_case(name, "set-cookie")) continue;
    std::string_view pair = value;
    pair = trim(pair.substr(0, pair.find(';')));
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(pair.substr(0, eq)) == cookie_name) return std::string(trim(pair.substr(eq + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> header_value(const Headers& headers, std::string_view path) {
  path = trim(path);
  if (path.starts_with(kCookiePrefix))
    return cookie_value(headers, trim(path.substr(kCookiePrefix.size())));
  for (const auto& [name, value] : headers) {
    if (eq_ignore_ascii_case(name, path)) return value;
  }
  return std::nullopt;
}

// The body parsed on first use; stays absent when it is not JSON.
class LazyBody {
 public:
  explicit LazyBody(std::string_view raw) : raw_(raw) {}

  const json::Value* get() {
    if (!parsed_) {
      parsed_ = true;
      // Read as bytes so that a string holding ill-formed UTF-8 is refused rather than
      // copied into an environment file.
      if (auto value = json::parse_slice(trim(raw_))) value_ = std::move(*value);
    }
    return value_ ? &*value_ : nullptr;
  }

 private:
  std::string_view raw_;
  bool parsed_ = false;
  std::optional<json::Value> value_;
};

}  // namespace

std::vector<ExtractorMatch> apply_response_extractors(const std::vector<ResponseExtractor>& rules,
                                                      const ResponseRecord& response) {
  std::vector<ExtractorMatch> matches;
  LazyBody body(response.body_raw);
  for (const ResponseExtractor& rule : rules) {
    const std::string_view variable = trim(rule.variable);
    if (!rule.enabled || variable.empty()) continue;
    std::optional<std::string> found;
    switch (rule.source) {
      case ExtractorSource::status:
        found = std::to_string(response.status);
        break;
      case ExtractorSource::header:
        found = header_value(response.headers, rule.path);
        break;
      case ExtractorSource::body:
        if (const json::Value* root = body.get()) {
          if (const json::Value* value = find_body_path(*root, rule.path))
            found = extracted_text(*value);
        }
        break;
    }
    if (found) matches.push_back({std::string(variable), std::move(*found), rule.secret});
  }
  return matches;
}

}  // namespace tarmel::env
