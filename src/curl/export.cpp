#include "curl/export.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "curl/query_text.hpp"
#include "env/resolve.hpp"
#include "env/url_build.hpp"
#include "model/request_json.hpp"
#include "url/form_urlencoded.hpp"

namespace tarmel::curl {
namespace {

class Lines {
 public:
  explicit Lines(std::string& out) : out_(out) {}
  // Starts a new option line: "  " + option + " " + the quoted argument.
  void option(std::string_view opt, std::string_view arg) {
    out_ += " \\\n  ";
    out_ += opt;
    out_ += ' ';
    append_shell_single_quoted(out_, arg);
  }

 private:
  std::string& out_;
};

bool has_content_type_row(const std::vector<KeyValue>& headers) {
  for (const KeyValue& h : headers) {
    if (eq_ignore_ascii_case(h.key, "content-type")) return true;
  }
  return false;
}

std::string_view default_content_type(BodyType t) {
  switch (t) {
    case BodyType::json:
      return "Content-Type: application/json";
    case BodyType::form_url_encoded:
      return "Content-Type: application/x-www-form-urlencoded";
    case BodyType::raw_text:
      return "Content-Type: text/plain";
    case BodyType::none:
    case BodyType::multipart:
      break;
  }
  return {};
}

std::size_t body_size_hint(const ApiRequest& r) {
  std::size_t n = r.url.size() + r.body.raw.size() + 256;
  for (const auto& h : r.headers) n += h.key.size() + h.value.size() + 16;
  for (const auto& f : r.body.url_encoded) n += 3 * (f.key.size() + f.value.size()) + 2;
  for (const auto& f : r.body.multipart) n += f.key.size() + f.value.size() + 24;
  return n + r.body.raw.size() / 8;
}

}  // namespace

void append_shell_single_quoted(std::string& out, std::string_view text) {
  out += '\'';
  std::size_t start = 0;
  while (true) {
    const std::size_t q = text.find('\'', start);
    if (q == std::string_view::npos) {
      out.append(text, start, text.size() - start);
      break;
    }
    out.append(text, start, q - start);
    out += "'\\''";
    start = q + 1;
  }
  out += '\'';
}

std::string shell_single_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_shell_single_quoted(out, text);
  return out;
}

std::string export_curl(const ApiRequest& request, env::EnvRef env) {
  ApiRequest r = env::resolve_request(request, env);
  if (!env::build_url_with_params(request, env)) {
    // The URL does not parse (a placeholder left in the host, for one): its parameters are
    // still written, after any query it holds, so that none is lost from the command.
    const std::string query = readable_query(request, env);
    if (!query.empty()) r.url += (r.url.find('?') == std::string::npos ? "?" : "&") + query;
  }
  std::string out;
  out.reserve(body_size_hint(r));
  if (r.method == HttpMethod::HEAD) {
    out += "curl -I ";
  } else {
    out += "curl -X ";
    out += http_method_name(r.method);
    out += ' ';
  }
  append_shell_single_quoted(out, r.url);
  Lines lines(out);

  for (const KeyValue& h : r.headers) lines.option("-H", h.key + ": " + h.value);
  if (const auto* bearer = r.auth.get_if<AuthConfig::Bearer>()) {
    const std::string_view token = trim(bearer->token);
    if (!token.empty()) lines.option("-H", "Authorization: Bearer " + std::string(token));
  } else if (const auto* basic = r.auth.get_if<AuthConfig::Basic>()) {
    if (!basic->username.empty() || !basic->password.empty())
      lines.option("-u", basic->username + ":" + basic->password);
  } else if (const auto* key = r.auth.get_if<AuthConfig::ApiKey>()) {
    const std::string_view name = trim(key->key);
    if (key->add_to == ApiKeyLocation::header && !name.empty())
      lines.option("-H", std::string(name) + ": " + key->value);
  }

  const RequestBody& body = r.body;
  const std::string_view type_line = default_content_type(body.body_type);
  if (!type_line.empty() && !has_content_type_row(r.headers)) lines.option("-H", type_line);
  switch (body.body_type) {
    case BodyType::json:
      if (!is_blank(body.raw)) lines.option("--data-raw", body.raw);
      break;
    case BodyType::raw_text:
      if (!body.raw.empty()) lines.option("--data-raw", body.raw);
      break;
    case BodyType::form_url_encoded:
      if (!body.url_encoded.empty()) {
        std::vector<url::QueryPair> pairs;
        pairs.reserve(body.url_encoded.size());
        for (const KeyValue& row : body.url_encoded) pairs.emplace_back(row.key, row.value);
        lines.option("--data-raw", url::form_urlencoded_serialize(pairs));
      }
      break;
    case BodyType::multipart:
      for (const FormField& f : body.multipart) {
        if (f.is_file) {
          lines.option("-F", f.key + "=@" + f.value);
        } else {
          lines.option("--form-string", f.key + "=" + f.value);
        }
      }
      break;
    case BodyType::none:
      break;
  }
  return out;
}

bool is_curl_command(std::string_view text) {
  std::string_view t = trim_start(text);
  if (t.empty()) return false;
  if (t.front() == '$') t = trim_start(t.substr(1));
  if (t == "curl") return true;
  if (t.starts_with("curl ") || t.starts_with("curl\t") || t.starts_with("curl\\\n")) return true;
  return t.starts_with("curl.exe ");
}

}  // namespace tarmel::curl
