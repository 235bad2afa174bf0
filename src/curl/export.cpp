#include "curl/export.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "curl/query_text.hpp"
#include "curl/resolve_taking_body.hpp"
#include "env/auth_headers.hpp"
#include "http_client/header_check.hpp"
#include "http_client/multipart_body.hpp"
#include "http_client/send_errors.hpp"
#include "http_client/send_pipeline.hpp"
#include "model/request_json.hpp"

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
  // One -H line. A blank value is written "Name;": curl drops a header written "Name:" with
  // nothing after it, while the send puts it on the wire with an empty value.
  void header(std::string_view name, std::string_view value) {
    std::string line(name);
    if (http_client::is_blank_header_value(value)) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    option("-H", line);
  }

 private:
  std::string& out_;
};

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

std::string refused_header_text() {
  http_client::TransferResult refused;
  refused.status = http_client::TransferStatus::invalid_request;
  return http_client::exchange_error_text(refused);
}

bool frames_its_own_body(const env::AppliedHeaders& applied) {
  for (const env::HeaderLine& h : applied.headers) {
    if (http_client::ascii_iequals(h.name, "content-length") ||
        http_client::ascii_iequals(h.name, "transfer-encoding"))
      return true;
  }
  return false;
}

bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The path as curl's -F reads it back: as it stands unless it holds what curl reads as syntax
// (";" before a type or file name, "," between files, a quote or backslash, white space at
// either end, which curl trims), else between double quotes with " and \ escaped.
// A word of curl's -F between double quotes, " and \ escaped: read back as it stands.
std::string form_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string form_file_name(std::string_view path) {
  const bool plain = path.find_first_of(";,\"\\") == std::string_view::npos &&
                     (path.empty() || (!is_c_space(path.front()) && !is_c_space(path.back())));
  return plain ? std::string(path) : form_quoted(path);
}

// One -F or --form-string argument for a field. curl reads a field's name up to its first
// "=", so a name holding one goes in a Content-Disposition line of the part's own, which
// curl writes in place of its own: the field is then given with an empty name and its text
// quoted (a text starting with "@" or "<" would name a file).
std::pair<std::string_view, std::string> form_option(const FormField& f) {
  if (f.key.find('=') == std::string::npos) {
    if (f.is_file) return {"-F", f.key + "=@" + form_file_name(f.value)};
    return {"--form-string", f.key + "=" + f.value};
  }
  std::string disposition = "Content-Disposition: form-data; name=";
  http_client::append_disposition_quoted(disposition, f.key);
  if (f.is_file) {
    disposition += "; filename=";
    http_client::append_disposition_quoted(disposition, http_client::attachment_file_name(f.value));
  }
  std::string content = f.is_file ? "@" + form_file_name(f.value) : form_quoted(f.value);
  return {"-F", "=" + content + ";headers=" + form_quoted(disposition)};
}

std::string multipart_text_body(const std::vector<FormField>& rows) {
  std::vector<http_client::MultipartPart> parts;
  parts.reserve(rows.size());
  for (const FormField& row : rows) parts.push_back({row.key, std::nullopt, row.value});
  // Every boundary the send makes has the same length, so the size is the send's.
  return http_client::write_multipart_body(parts, http_client::make_multipart_boundary());
}

// Why the send would refuse the request's own Content-Length or Transfer-Encoding for the
// body it sends, in the send's words (the command would send it all the same: a length that
// disagrees with the body leaves bytes on the connection for a next request, or makes the
// server wait for bytes that never come). Attachments are read only when the command runs,
// so their size is unknown here, and curl writes a multipart body of its own making: no
// Content-Length given beforehand frames a body with attachments.
std::optional<std::string> framing_refusal(const ApiRequest& r,
                                           const env::AppliedHeaders& applied) {
  http_client::WireRequest wire;
  wire.method = http_client::wire_method(r.method);
  bool has_length = false;
  for (const env::HeaderLine& h : applied.headers) {
    wire.headers.push_back({h.name, h.value});
    has_length = has_length || http_client::ascii_iequals(h.name, "content-length");
  }
  http_client::TransferResult refused;
  refused.status = http_client::TransferStatus::bad_framing;
  const RequestBody& body = r.body;
  switch (body.body_type) {
    case BodyType::none:
      break;
    case BodyType::json:
    case BodyType::raw_text:
      wire.body = body.raw;
      break;
    case BodyType::form_url_encoded:
      wire.body = http_client::form_urlencoded_body(body.url_encoded);
      break;
    case BodyType::multipart: {
      const bool attachments = std::any_of(body.multipart.begin(), body.multipart.end(),
                                           [](const FormField& f) { return f.is_file; });
      if (attachments && has_length && r.method != HttpMethod::HEAD) {
        refused.detail = "Content-Length header cannot frame a body with attachments";
        return http_client::exchange_error_text(refused);
      }
      // Without a Content-Length only whether there is a body counts, not its size.
      wire.body = attachments ? std::string() : multipart_text_body(body.multipart);
      break;
    }
  }
  auto problem = http_client::framing_problem(wire);
  if (!problem) return std::nullopt;
  refused.detail = std::move(*problem);
  return http_client::exchange_error_text(refused);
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

Result<std::string> export_curl(ApiRequest request, env::EnvRef given) {
  // One lookup table for every text of the request.
  const env::LookupScope scope(given);
  const env::EnvRef env = scope.ref();
  bool url_built = false;
  ApiRequest r = resolve_taking_body(request, env, &url_built);
  // The header lines exactly as the send builds them: a line the send refuses (a CR or LF in
  // a value would add a header line of its own, a name starting with "@" makes curl read a
  // file) refuses the export with the send's own text.
  const env::AppliedHeaders applied = env::apply_auth_and_headers(r);
  for (const env::HeaderLine& h : applied.headers) {
    if (!http_client::is_valid_header_name(h.name) || !http_client::is_valid_header_value(h.value))
      return fail(refused_header_text());
  }
  const bool own_framing = frames_its_own_body(applied);
  if (own_framing) {
    if (auto refusal = framing_refusal(r, applied)) return fail(std::move(*refusal));
  }
  if (!url_built) {
    // The URL does not parse (a placeholder left in the host, for one): its parameters are
    // still written, after any query it holds, so that none is lost from the command.
    const std::string query = readable_query(request, env);
    if (!query.empty()) r.url += (r.url.find('?') == std::string::npos ? "?" : "&") + query;
  }
  std::string out;
  out.reserve(body_size_hint(r));
  // Without -g curl reads [ ] { } in the URL as patterns and sends other URLs, or several.
  out += r.url.find_first_of("[]{}") == std::string::npos ? "curl " : "curl -g ";
  if (r.method == HttpMethod::HEAD) {
    out += "-I ";
  } else {
    out += "-X ";
    out += http_method_name(r.method);
    out += ' ';
  }
  append_shell_single_quoted(out, r.url);
  Lines lines(out);

  // Header rows, then the authorisation's line; Basic credentials are written as -u.
  const auto* basic = r.auth.get_if<AuthConfig::Basic>();
  for (std::size_t i = 0; i < applied.headers.size(); ++i) {
    if (basic != nullptr && i >= r.headers.size()) {
      lines.option("-u", basic->username + ":" + basic->password);
    } else {
      lines.header(applied.headers[i].name, applied.headers[i].value);
    }
  }

  const RequestBody& body = r.body;
  const std::string_view type_line = default_content_type(body.body_type);
  if (!type_line.empty() && !applied.has_content_type) lines.option("-H", type_line);
  // The send puts no body on a HEAD request (and curl -I refuses data, while "-X HEAD" with
  // data would send it); the Content-Type line above goes out all the same. The multipart
  // Content-Type the send adds carries a boundary of its own making and is left out.
  if (r.method == HttpMethod::HEAD) return out;
  bool data_written = false;
  auto data = [&](std::string_view text) {
    lines.option("--data-raw", text);
    data_written = true;
  };
  switch (body.body_type) {
    case BodyType::json:
      if (!is_blank(body.raw)) data(body.raw);
      break;
    case BodyType::raw_text:
      if (!body.raw.empty()) data(body.raw);
      break;
    case BodyType::form_url_encoded:
      if (!body.url_encoded.empty()) data(http_client::form_urlencoded_body(body.url_encoded));
      break;
    case BodyType::multipart:
      for (const FormField& f : body.multipart) {
        const auto [option, argument] = form_option(f);
        lines.option(option, argument);
      }
      break;
    case BodyType::none:
      break;
  }
  // A request that frames its own body sends that body even when it is empty or blank: curl
  // given no data would announce a chunked body, or a length, and never send it. Without a
  // body type, curl's own form Content-Type is kept out, as the send adds none.
  const bool sends_body = r.method == HttpMethod::POST || body.body_type != BodyType::none;
  if (own_framing && !data_written && sends_body && body.body_type != BodyType::multipart) {
    if (body.body_type == BodyType::none) lines.option("-H", "Content-Type:");
    data(body.body_type == BodyType::json || body.body_type == BodyType::raw_text
             ? std::string_view(body.raw)
             : std::string_view());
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
