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
// The second opinion: a shell's own word splitting, written here from the quoting rules of
// the POSIX shell standard. On a line a shell reads the same way whatever its variables and
// files (no expansion, globbing, operator, comment, line break or unclosed quote, and no
// backslash escape inside double quotes that the reader takes as a control character), the
// reader's words are the shell's.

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
#include "cost.hpp"
#include "curl/export.hpp"
#include "curl/parse.hpp"
#include "curl/tokenize.hpp"
#include "env/auth_headers.hpp"
#include "env/resolve.hpp"
#include "env/url_build.hpp"
#include "json/utf8.hpp"
#include "model/rows.hpp"
#include "url/form_urlencoded.hpp"

namespace {

using namespace tarmel;

// The words and the request: each holds a copy of its part of the text, at most three times
// over (the words, the joined body, the rows). A row is a struct of about 100 bytes and "a&"
// spells one in two bytes (room for them is made once). A JSON body is shown re-indented,
// which is larger by design: two spaces a level on every line, so the stated bound allows the
// indent of a body of a few levels, not a copy of the whole indent per value at every depth.
constexpr fuzz::CostBound kParseCost{{128, 256 * fuzz::KiB}, {96, 256 * fuzz::KiB}};
// The command written back: the export resolves a copy of the request's rows (a row is its struct,
// whatever its text), builds the URL once (the URL parser's own bound, fuzz_url's), and writes
// each text quoted for the shell (a quote becomes four bytes).
constexpr fuzz::CostBound kExportCost{{64, 64 * fuzz::KiB, 256}, {48, 64 * fuzz::KiB, 160}};

// The words of a POSIX shell: blanks (space, tab) separate unquoted; '...' keeps every
// character; "..." keeps every character but \\ \" \$ \` (the backslash dropped); an unquoted
// backslash keeps the next character. None where the line is not shell-safe (see above).
std::optional<std::vector<std::string>> shell_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::nullopt;
    if (static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;  // blanks are ASCII only
    if (c == '$' || c == '`') return std::nullopt;
    if (c == ' ' || c == '\t') {
      if (started) words.push_back(std::exchange(word, {}));
      started = false;
      continue;
    }
    if (std::string_view(";&|<>()*?[{}~#!").find(c) != std::string_view::npos && !started)
      return std::nullopt;  // operators, globs, comments, tildes and assignments: not plain
    if (std::string_view(";&|<>()*?[").find(c) != std::string_view::npos) return std::nullopt;
    started = true;
    if (c == '\'') {
      const std::size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(s.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= s.size()) return std::nullopt;
        const char d = s[i];
        if (d == '"') break;
        if (d == '$' || d == '`' || static_cast<unsigned char>(d) < 0x20 ||
            static_cast<unsigned char>(d) >= 0x7F)
          return std::nullopt;
        if (d == '\\' && i + 1 < s.size()) {
          const char e = s[i + 1];
          if (e == 'n' || e == 'r' || e == 't') return std::nullopt;
          if (e == '\\' || e == '"') {
            word += e;
            ++i;
            continue;
          }
        }
        word += d;
      }
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      word += s[++i];
      if (static_cast<unsigned char>(s[i]) < 0x20) return std::nullopt;
    } else {
      word += c;
    }
  }
  if (started) words.push_back(std::move(word));
  return words;
}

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
  // (The reader trims the line first, so a line ending in blanks may lose an escaped one.)
  const bool trailing_blank = !text.empty() && (text.back() == ' ' || text.back() == '\t');
  if (const auto words = trailing_blank ? std::nullopt : shell_words(text))
    CHECK(curl::tokenize_command(curl::prepare_command_text(text)) == *words);

  Result<ApiRequest> read = fuzz::measured("fuzz_curl", "parse_curl_command", size, kParseCost,
                                           [&] { return curl::parse_curl_command(text); });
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

  // The export takes the request by value; the copy handed to it is the caller's, not its cost.
  ApiRequest handed = r1;
  const std::size_t rows =
      r1.params.size() + r1.headers.size() + r1.body.url_encoded.size() + r1.body.multipart.size();
  Result<std::string> command =
      fuzz::measured_rows("fuzz_curl", "export_curl", size, rows, kExportCost,
                          [&] { return curl::export_curl(std::move(handed), nullptr); });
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
