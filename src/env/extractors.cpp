/*
 * Evaluates response extractor rules against a response record. BodyValues parses the body rules
 * up front, maps each rule index to one path and reads every path in a single json::read_paths
 * pass. apply_response_extractors then walks the rules in order. It takes status and header values
 * directly and body values by index from that read. A cancel seen during the read or while a body
 * value is made discards all matches.
 */
#include "env/extractors.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "env/body_path.hpp"

namespace tarmel::env {
namespace {

constexpr std::string_view kCookiePrefix = "cookie:";

using Headers = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> cookie_value(const Headers& headers, std::string_view cookie_name) {
  for (const auto& [name, value] : headers) {
    if (!eq_ignore_ascii_case(name, "set-cookie")) continue;
    std::string_view pair = value;
    // Only the name=value part before the first ";" is inspected; attributes after it are ignored,
    // and a set-cookie without "=" is skipped.
    pair = trim(pair.substr(0, pair.find(';')));
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    // Names compare exactly after trimming, and the first matching set-cookie wins even if a later
    // one carries the same cookie.
    if (trim(pair.substr(0, eq)) == cookie_name) return std::string(trim(pair.substr(eq + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> header_value(const Headers& headers, std::string_view path) {
  path = trim(path);
  // The "cookie:" prefix is matched case-sensitively on the trimmed path.
  if (path.starts_with(kCookiePrefix))
    return cookie_value(headers, trim(path.substr(kCookiePrefix.size())));
  for (const auto& [name, value] : headers) {
    if (eq_ignore_ascii_case(name, path)) return value;
  }
  return std::nullopt;
}

// The values of the body rules, read in one walk over the body.
class BodyValues {
 public:
  BodyValues(const std::vector<ResponseExtractor>& rules, std::string_view body,
             const json::CancelCheck& cancelled)
      : path_of_(rules.size()) {
    std::vector<json::Path> paths;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const ResponseExtractor& rule = rules[i];
      if (!rule.enabled || trim(rule.variable).empty() || rule.source != ExtractorSource::body)
        continue;
      if (std::optional<json::Path> path = parse_body_path(rule.path)) {
        // Rules with an unparseable path get no entry, so of() returns nullptr for them and they
        // find nothing.
        path_of_[i] = paths.size();
        paths.push_back(std::move(*path));
      }
    }
    if (paths.empty()) return;
    // Read as bytes so that a string holding ill-formed UTF-8 is refused rather than copied
    // into an environment file.
    read_ = json::read_paths(trim(body), json::InputKind::bytes, paths, cancelled);
    cancelled_ = read_.stop == json::PathRead::Stop::cancelled;
  }

  bool cancelled() const { return cancelled_; }

  // The value found for rule `i`.
  const json::Found* of(std::size_t i) const {
    // Any read stop other than done leaves every body rule without a value.
    if (!path_of_[i] || read_.stop != json::PathRead::Stop::done) return nullptr;
    const std::optional<json::Found>& found = read_.found[*path_of_[i]];
    return found ? &*found : nullptr;
  }

 private:
  std::vector<std::optional<std::size_t>> path_of_;
  json::PathRead read_;
  bool cancelled_ = false;
};

}  // namespace

std::vector<ExtractorMatch> apply_response_extractors(const std::vector<ResponseExtractor>& rules,
                                                      const ResponseRecord& response,
                                                      const json::CancelCheck& cancelled) {
  std::vector<ExtractorMatch> matches;
  const BodyValues body(rules, response.body_raw, cancelled);
  // Checked before any rule is evaluated, so a cancel during the read returns no matches at all,
  // not even status or header ones.
  if (body.cancelled()) return {};
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const ResponseExtractor& rule = rules[i];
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
        if (const json::Found* value = body.of(i)) {
          found = extracted_text(*value, json::InputKind::bytes, cancelled);
          // A text cut short by a cancel is no value: nothing of the send is written.
          if (cancelled && cancelled()) return {};
        }
        break;
    }
    if (found) matches.push_back({std::string(variable), std::move(*found), rule.secret});
  }
  return matches;
}

}  // namespace tarmel::env
