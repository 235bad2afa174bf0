#include "importer/environment_import.hpp"

#include <array>
#include <optional>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "importer/detail/json_text.hpp"
#include "json/parse.hpp"
#include "model/import_budget.hpp"
#include "model/rows.hpp"

namespace tarmel::importer {
namespace {

using detail::text_of;

Environment empty_environment(std::string name) {
  Environment env = Environment::make(name);
  env.variables.clear();
  return env;
}

// Counts the environment's own members (and its blank row, which every answer carries).
bool take_head(const Environment& env, ImportBudget& budget) {
  return budget.take(import_head_bytes(env.name, "")) && budget.take_record(EnvVar{});
}

// Each variable is counted as it is made: past the bound, nothing more is made.
std::optional<Environment> from_postman(const json::Value& doc, std::string_view default_name,
                                        ImportBudget& budget) {
  Environment env = empty_environment(detail::text_or(&doc, "name", default_name));
  if (!take_head(env, budget)) return std::nullopt;
  for (const auto& item : *doc.get("values")->as_array()) {
    const std::string* key = text_of(&item, "key");
    if (!key || is_blank(*key)) continue;
    EnvVar var;
    var.key = std::string(trim(*key));
    var.value = detail::text_or(&item, "value", "");
    const json::Value* enabled = item.get("enabled");
    var.enabled = enabled && enabled->as_bool() ? *enabled->as_bool() : true;
    const std::string* type = text_of(&item, "type");
    var.secret = type && *type == "secret";
    if (!budget.take_record(var)) return std::nullopt;
    env.variables.push_back(std::move(var));
  }
  ensure_blank_variable_row(env);
  return env;
}

// Between double quotes "\\", "\"", "\n" and "\r" are escapes, as dotenv readers take them;
// any other backslash stays. Between single quotes nothing is.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
    return std::string(v.substr(1, v.size() - 2));
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  v = v.substr(1, v.size() - 2);
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char next = i + 1 < v.size() ? v[i + 1] : '\0';
    if (v[i] != '\\' || (next != '\\' && next != '"' && next != 'n' && next != 'r')) {
      out += v[i];
      continue;
    }
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    ++i;
  }
  return out;
}

// Where the line holding text[at] ends (past its line feed).
std::size_t next_line(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

// A quoted value whose opening quote is text[at], as npm `dotenv` and python-dotenv take it:
// it ends at the next quote of its kind that no backslash keeps open, and a comment may
// follow it on that line; it may span lines. The value with its quotes, and where the next
// line starts; nothing when the quote is not closed so, or anything but blanks and a comment
// follows it (the line is then read as it stands).
struct QuotedValue {
  std::string_view quoted;
  std::size_t next = 0;
};
std::optional<QuotedValue> quoted_value(std::string_view text, std::size_t at) {
  const char quote = text[at];
  std::size_t i = at + 1;
  for (; i < text.size() && text[i] != quote; ++i) {
    if (text[i] == '\\') ++i;
  }
  if (i >= text.size()) return std::nullopt;
  const std::size_t next = next_line(text, i);
  const std::string_view after = trim(text.substr(i + 1, next - i - 1));
  if (!after.empty() && after.front() != '#') return std::nullopt;
  return QuotedValue{text.substr(at, i + 1 - at), next};
}

Result<Environment> from_dotenv(std::string_view text, std::string_view default_name,
                                ImportBudget& budget) {
  std::string_view name = trim(default_name);
  Environment env = empty_environment(std::string(name.empty() ? kDefaultDotenvName : name));
  if (!take_head(env, budget)) return fail(budget.error_text());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t next = next_line(text, start);
    std::string_view line = text.substr(start, next - start);
    start = next;
    if (line.ends_with('\n')) line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim_start(line.substr(7));
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    EnvVar var;
    var.key = std::string(key);
    const std::string_view value = trim(line.substr(eq + 1));
    const auto quoted =
        !value.empty() && (value.front() == '"' || value.front() == '\'')
            ? quoted_value(text, static_cast<std::size_t>(value.data() - text.data()))
            : std::nullopt;
    if (quoted) start = quoted->next;
    var.value = unquote(quoted ? quoted->quoted : value);
    var.secret = is_secret_key(key);
    if (!budget.take_record(var)) return fail(budget.error_text());
    env.variables.push_back(std::move(var));
  }
  if (env.variables.empty()) return fail(std::string(kNoDotenvPairs));
  ensure_blank_variable_row(env);
  return env;
}

}  // namespace

bool is_secret_key(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kWords = {"secret", "token", "password",
                                                             "api_key", "apikey"};
  const std::string lower = ascii_lower(key);
  for (auto word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

Result<Environment> import_environment(std::string_view text, std::string_view default_name) {
  // Each variable holds text of its own line or entry: what the import makes is counted all
  // the same, so that every import answers to one bound.
  ImportBudget budget(text.size() + default_name.size());
  std::string_view trimmed = trim(text);
  if (!trimmed.empty() && trimmed.front() == '{') {
    auto parsed = json::parse_str(trimmed);
    if (parsed) {
      const json::Value* values = parsed->get("values");
      if (values && values->is_array()) {
        auto env = from_postman(*parsed, default_name, budget);
        if (!env) return fail(budget.error_text());
        return std::move(*env);
      }
    }
  }
  return from_dotenv(text, default_name, budget);
}

}  // namespace tarmel::importer
