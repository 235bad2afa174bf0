#include "exporter/environment_export.hpp"

#include "base/unicode.hpp"
#include "json/write.hpp"
#include "model/rows.hpp"

namespace tarmel::exporter {

std::string export_postman_environment(const Environment& env) {
  const Environment e = sanitize_environment(env);
  std::string out;
  json::PrettyWriter w(out);
  w.begin_object();
  w.string_field("id", e.id.to_string());
  w.string_field("name", e.name);
  w.key("values");
  w.begin_array();
  for (const auto& v : e.variables) {
    w.begin_object();
    w.string_field("key", v.key);
    w.string_field("value", v.value);
    w.string_field("type", v.secret ? "secret" : "default");
    w.bool_field("enabled", v.enabled);
    w.end_object();
  }
  w.end_array();
  w.string_field("_postman_variable_scope", "environment");
  w.end_object();
  return out;
}

std::string dotenv_value(std::string_view value) {
  // White space at either end (a tab, a carriage return before the line's end) is quoted
  // too: a reader trims an unquoted value.
  if (value.find_first_of(" #\"'\n") == std::string_view::npos &&
      trim(value).size() == value.size())
    return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string export_dotenv(const Environment& env) {
  const Environment e = sanitize_environment(env);
  // A line break in the name would start a line of its own, read back as a variable.
  std::string out = "# Environment: ";
  for (char c : e.name) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
  for (const auto& v : e.variables) {
    const std::string_view key = trim(v.key);
    if (!v.enabled) {
      out += "# ";
    } else if (key.starts_with('#') || key.starts_with("export ")) {
      // Read as a comment, or as the prefix of another key: the prefix keeps the key whole.
      out += "export ";
    }
    out += key;
    out += '=';
    out += dotenv_value(v.value);
    out += '\n';
  }
  return out;
}

}  // namespace tarmel::exporter
