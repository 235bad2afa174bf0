// Fuzzes the cURL command reader with pasted text. A command either reads into a request
// (every row list ending with its blank row, every text valid UTF-8) or fails with one of the
// reader's four texts. The request is exported again (unless the send would refuse it, which
// the export says): the command it writes is a cURL command, reads back, and sends what the
// request sends: the same method and URL, the same header fields (their order among names
// and white space around values aside, as HTTP has it), the same body. Exporting what was read back
// writes the same text. Left out, as the export does not promise them back: a form field whose name
// holds "=" (it goes out as a part with its own Content-Disposition line, which the reader does not
// take apart), the "Content-Type:" line that keeps curl from adding a form type to a body the
// request frames itself, and the URL of a request whose URL keeps a placeholder and has a
// fragment (the reader takes all after the "?" of such a URL as its query, as typed).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "check.hpp"
#include "curl/export.hpp"
#include "curl/parse.hpp"
#include "env/auth_headers.hpp"
#include "env/resolve.hpp"
#include "env/url_build.hpp"
#include "json/utf8.hpp"
#include "model/rows.hpp"
#include "url/form_urlencoded.hpp"

namespace {

using namespace tarmel;

bool ends_with_blank_row(const std::vector<KeyValue>& rows) {
  return !rows.empty() && is_blank_row(rows.back());
}

bool valid_rows(const std::vector<KeyValue>& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const KeyValue& r) {
    return json::is_valid_utf8(r.key) && json::is_valid_utf8(r.value);
  });
}

// What the request puts on the wire, as the exported command sends it.
struct Sent {
  HttpMethod method = HttpMethod::GET;
  std::optional<std::string> url;  // none: the URL does not build
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::vector<FormField> parts;
  bool operator==(const Sent&) const = default;
};

std::string_view default_content_type(BodyType t) {
  switch (t) {
    case BodyType::json:
      return "application/json";
    case BodyType::form_url_encoded:
      return "application/x-www-form-urlencoded";
    case BodyType::raw_text:
      return "text/plain";
    default:
      return {};
  }
}

std::string ows_trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

Sent sent(const ApiRequest& request) {
  const ApiRequest r = env::resolve_request(request, nullptr);
  Sent s;
  s.method = r.method;
  if (auto built = env::build_url_with_params(request, nullptr)) s.url = built->href();
  const env::AppliedHeaders applied = env::apply_auth_and_headers(r);
  // A field value goes without the white space around it (RFC 9110 5.5): -A, -e and -b keep
  // it in the row, the -H line they are written back as does not.
  for (const env::HeaderLine& h : applied.headers)
    s.headers.emplace_back(h.name, ows_trimmed(h.value));
  if (!applied.has_content_type && !default_content_type(r.body.body_type).empty())
    s.headers.emplace_back("Content-Type", default_content_type(r.body.body_type));
  std::stable_sort(s.headers.begin(), s.headers.end(), [](const auto& a, const auto& b) {
    return ascii_lower(a.first) < ascii_lower(b.first);
  });
  if (r.method == HttpMethod::HEAD) return s;
  switch (r.body.body_type) {
    case BodyType::json:
      if (!is_blank(r.body.raw)) s.body = r.body.raw;
      break;
    case BodyType::raw_text:
      if (!r.body.raw.empty()) s.body = r.body.raw;
      break;
    case BodyType::form_url_encoded:
      if (!r.body.url_encoded.empty()) {
        std::vector<url::QueryPair> pairs;
        for (const KeyValue& row : r.body.url_encoded) pairs.emplace_back(row.key, row.value);
        s.body = url::form_urlencoded_serialize(pairs);
      }
      break;
    case BodyType::multipart:
      s.parts = r.body.multipart;
      break;
    case BodyType::none:
      break;
  }
  return s;
}

bool round_trip_promised(const ApiRequest& r) {
  if (r.body.body_type == BodyType::multipart) {
    for (const FormField& f : r.body.multipart) {
      if (f.key.find('=') != std::string::npos) return false;
    }
  }
  if (r.body.body_type == BodyType::none || r.body.body_type == BodyType::multipart) {
    for (const KeyValue& h : r.headers) {
      const std::string name = ascii_lower(trim(h.key));
      if (h.enabled && (name == "content-length" || name == "transfer-encoding")) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!json::is_valid_utf8(text)) return 0;  // the route hands over text
  (void)curl::is_curl_command(text);

  Result<ApiRequest> read = curl::parse_curl_command(text);
  if (!read) {
    const std::string& e = read.error();
    CHECK(e == curl::kEmptyCommandError || e == curl::kNotCurlError || e == curl::kNoUrlError ||
          e.starts_with("Thiếu giá trị cho cờ `"));
    return 0;
  }
  const ApiRequest& r1 = *read;
  CHECK(ends_with_blank_row(r1.params) && ends_with_blank_row(r1.headers) &&
        ends_with_blank_row(r1.body.url_encoded));
  CHECK(!r1.body.multipart.empty() && is_blank_row(r1.body.multipart.back()));
  CHECK(valid_rows(r1.params) && valid_rows(r1.headers) && valid_rows(r1.body.url_encoded));
  CHECK(json::is_valid_utf8(r1.url) && json::is_valid_utf8(r1.name) &&
        json::is_valid_utf8(r1.body.raw));

  Result<std::string> command = curl::export_curl(r1, nullptr);
  if (!command) return 0;  // the send refuses it, and the export says so
  CHECK(json::is_valid_utf8(*command));
  CHECK(curl::is_curl_command(*command));
  Result<ApiRequest> back = curl::parse_curl_command(*command);
  CHECK(back.ok());
  if (!round_trip_promised(r1)) return 0;
  const Sent first = sent(r1);
  const Sent second = sent(*back);
  CHECK(first.method == second.method);
  if (first.url &&
      !(r1.url.find("{{") != std::string::npos && first.url->find('#') != std::string::npos))
    CHECK(first.url == second.url);
  CHECK(first.headers == second.headers);
  // The command carries the body's bytes as they are; read back, they are the same body when
  // the reader takes them for the same type (it guesses the type from the Content-Type line
  // and the text, so a JSON body declared as something else may read as a form).
  if (first.body)
    CHECK(command->find("--data-raw " + curl::shell_single_quote(*first.body)) !=
          std::string::npos);
  if (r1.body.body_type == back->body.body_type) CHECK(first.body == second.body);
  CHECK(first.parts == second.parts);

  Result<std::string> again = curl::export_curl(*back, nullptr);
  CHECK(again.ok());
  Result<ApiRequest> back_again = curl::parse_curl_command(*again);
  CHECK(back_again.ok());
  Result<std::string> third = curl::export_curl(*back_again, nullptr);
  CHECK(third.ok() && *third == *again);
  return 0;
}
