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

namespace {

// npm dotenv trims U+FEFF and python-dotenv trims U+001C..U+001F as well as White_Space.
bool trimmed_by_a_reader(char32_t c) {
  return is_white_space(c) || c == 0xFEFF || (c >= 0x1C && c <= 0x1F);
}

bool blank_at_an_end(std::string_view v) {
  if (v.empty()) return false;
  std::size_t last = v.size() - 1;
  while (last > 0 && v.size() - last < 4 && (static_cast<unsigned char>(v[last]) & 0xC0) == 0x80)
    --last;
  return trimmed_by_a_reader(decode_utf8(v, 0).value) ||
         trimmed_by_a_reader(decode_utf8(v, last).value);
}

// What makes a value need quotes: a character a reader would end the value at, take as a
// comment or a quote, or trim.
bool needs_quotes(std::string_view v) {
  return v.find_first_of(" #\"'\n\r") != std::string_view::npos || v.starts_with('`') ||
         blank_at_an_end(v);
}

bool fits_double_quotes(std::string_view v) {
  // Readers differ on every escape but the line breaks: none is needed.
  return v.find_first_of("\"\\") == std::string_view::npos;
}

bool fits_single_quotes(std::string_view v) {
  // Nothing is escaped between single quotes but "\\" and "\'" (python-dotenv), which npm
  // dotenv keeps as they stand, and a line break is one only in a multi-line reader.
  return v.find_first_of("'\n\r") == std::string_view::npos &&
         v.find("\\\\") == std::string_view::npos && !v.ends_with('\\');
}

bool fits_bare(std::string_view v) {
  return v.find_first_of("#\n\r") == std::string_view::npos && !v.starts_with('"') &&
         !v.starts_with('\'') && !v.starts_with('`') && !blank_at_an_end(v);
}

std::string double_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string dotenv_value(std::string_view value) {
  if (value.empty() || !needs_quotes(value)) return std::string(value);
  if (fits_double_quotes(value)) return double_quoted(value);
  if (fits_single_quotes(value)) return "'" + std::string(value) + "'";
  if (fits_bare(value)) return std::string(value);
  // No form that every reader takes the same way: escaped in double quotes, as this
  // program's import and python-dotenv read them.
  return double_quoted(value);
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
