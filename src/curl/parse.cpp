#include "curl/parse.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "curl/pretty_json.hpp"
#include "curl/tokenize.hpp"
#include "env/url_build.hpp"
#include "json/utf8.hpp"
#include "model/import_budget.hpp"
#include "model/method.hpp"
#include "model/rows.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace tarmel::curl {
namespace {

// The file name of a -F "@" value, as curl reads it: between double quotes (\" and \\ standing
// for " and \, other backslashes kept) up to the closing quote; without a closing quote, or
// unquoted, up to the first ";".
std::string form_file_name(std::string_view text) {
  if (text.starts_with('"')) {
    std::string name;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') return name;
      if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
      name += text[i];
    }
  }
  return std::string(text.substr(0, text.find(';')));
}

enum class Opt {
  method,
  head,
  get,
  header,
  user_agent,
  referer,
  cookie,
  user,
  data,
  data_urlencode,
  json,
  form,
  form_string,
  url,
  ignored_value,  // takes a value that is skipped; a missing one is no error
};

struct OptName {
  std::string_view name;
  Opt opt;
};

constexpr OptName kOptions[] = {
    {"-X", Opt::method},
    {"--request", Opt::method},
    {"-I", Opt::head},
    {"--head", Opt::head},
    {"-G", Opt::get},
    {"--get", Opt::get},
    {"-H", Opt::header},
    {"--header", Opt::header},
    {"-A", Opt::user_agent},
    {"--user-agent", Opt::user_agent},
    {"-e", Opt::referer},
    {"--referer", Opt::referer},
    {"-b", Opt::cookie},
    {"--cookie", Opt::cookie},
    {"-u", Opt::user},
    {"--user", Opt::user},
    {"-d", Opt::data},
    {"--data", Opt::data},
    {"--data-raw", Opt::data},
    {"--data-binary", Opt::data},
    {"--data-ascii", Opt::data},
    {"--data-urlencode", Opt::data_urlencode},
    {"--json", Opt::json},
    {"-F", Opt::form},
    {"--form", Opt::form},
    {"--form-string", Opt::form_string},
    {"--url", Opt::url},
    {"-o", Opt::ignored_value},
    {"--output", Opt::ignored_value},
    {"-m", Opt::ignored_value},
    {"--max-time", Opt::ignored_value},
    {"--connect-timeout", Opt::ignored_value},
    {"-x", Opt::ignored_value},
    {"--proxy", Opt::ignored_value},
    {"--cacert", Opt::ignored_value},
    {"--cert", Opt::ignored_value},
    {"--key", Opt::ignored_value},
};

std::optional<Opt> find_option(std::string_view token) {
  for (const OptName& o : kOptions) {
    if (o.name == token) return o.opt;
  }
  return std::nullopt;
}

bool takes_value(Opt o) {
  return o != Opt::head && o != Opt::get;
}

// "user:password" split at the first ":"; no ":" gives an empty password.
AuthConfig::Basic split_credentials(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// The working state of one parse.
struct Walk {
  std::size_t input_bytes = 0;  // the command's length
  ApiRequest req;
  std::optional<std::string> url_candidate;
  std::optional<std::string> content_type;
  std::vector<std::string> data;
  std::vector<std::string> urlencode;
  bool get_mode = false;
  bool json_mode = false;
  std::optional<HttpMethod> method;

  void header(std::string_view value) {
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
      // "Name;" is curl's spelling of a header sent with an empty value.
      const std::size_t semicolon = value.find(';');
      if (semicolon == std::string_view::npos || !is_blank(value.substr(semicolon + 1))) return;
      const std::string_view name = trim(value.substr(0, semicolon));
      if (!name.empty()) req.headers.push_back(KeyValue::make(name, ""));
      return;
    }
    const std::string_view name = trim(value.substr(0, colon));
    const std::string_view v = trim(value.substr(colon + 1));
    if (name.empty()) return;
    if (eq_ignore_ascii_case(name, "authorization") && authorization(v)) return;
    if (eq_ignore_ascii_case(name, "content-type")) content_type = std::string(v);
    req.headers.push_back(KeyValue::make(name, v));
  }

  // True when the Authorization value became the request's authorisation.
  bool authorization(std::string_view v) {
    if (v.starts_with("Bearer ") || v.starts_with("bearer ")) {
      req.auth = AuthConfig::Bearer{std::string(trim(v.substr(7)))};
      return true;
    }
    if (v.starts_with("Basic ") || v.starts_with("basic ")) {
      std::optional<std::string> decoded = base64_decode(trim(v.substr(6)));
      if (!decoded || !json::is_valid_utf8(*decoded)) return false;
      req.auth = split_credentials(*decoded);
      return true;
    }
    return false;
  }

  void form(std::string_view value, bool literal) {
    req.body.body_type = BodyType::multipart;
    const std::size_t eq = value.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view name = value.substr(0, eq);
    const std::string_view content = value.substr(eq + 1);
    if (!literal && content.starts_with('@')) {
      req.body.multipart.push_back(FormField::file(name, form_file_name(content.substr(1))));
    } else {
      req.body.multipart.push_back(FormField::text(name, content));
    }
  }

  void apply(Opt opt, std::string&& value) {
    switch (opt) {
      case Opt::method:
        method = normalize_method(value);
        break;
      case Opt::header:
        header(value);
        break;
      case Opt::user_agent:
        req.headers.push_back(KeyValue::make("User-Agent", value));
        break;
      case Opt::referer:
        req.headers.push_back(KeyValue::make("Referer", value));
        break;
      case Opt::cookie:
        req.headers.push_back(cookie_header_row(std::move(value)));
        break;
      case Opt::user:
        req.auth = split_credentials(value);
        break;
      case Opt::data:
        data.push_back(std::move(value));
        break;
      case Opt::data_urlencode:
        urlencode.push_back(std::move(value));
        break;
      case Opt::json:
        data.push_back(std::move(value));
        json_mode = true;
        if (!find_accept_header(req.headers))
          req.headers.push_back(KeyValue::make("Accept", "application/json"));
        break;
      case Opt::form:
        form(value, false);
        break;
      case Opt::form_string:
        form(value, true);
        break;
      case Opt::url:
        url_candidate = std::move(value);
        break;
      case Opt::head:
      case Opt::get:
      case Opt::ignored_value:
        break;
    }
  }
};

// The decoded pairs moved straight into rows; room is made once for them and the blank row
// that follows (a form of many megabytes holds hundreds of thousands of pairs).
void push_query_pairs(std::vector<KeyValue>& rows, std::string_view query) {
  rows.reserve(rows.size() + url::form_urlencoded_count(query) + 1);
  url::form_urlencoded_each(query, [&](std::string&& key, std::string&& value) {
    rows.push_back(KeyValue{true, std::move(key), std::move(value), {}});
  });
}

// The URL and the parameter rows of its query.
void split_url(ApiRequest& req, std::string&& candidate) {
  if (candidate.find("{{") != std::string::npos) {
    const std::size_t q = candidate.find('?');
    if (q == std::string::npos) {
      req.url = std::move(candidate);
      return;
    }
    push_query_pairs(req.params, std::string_view(candidate).substr(q + 1));
    candidate.resize(q);
    req.url = std::move(candidate);
    return;
  }
  Result<url::Url> parsed = url::Url::parse(env::normalize_url(candidate));
  if (parsed && parsed->query()) {
    push_query_pairs(req.params, *parsed->query());
    if (!req.params.empty()) {
      parsed->set_query(std::nullopt);
      req.url = parsed->href();
      return;
    }
  }
  req.url = std::move(candidate);
}

// A query with no pair in it (only separators) stays in the URL while the URL has no rows; once
// -G gives it rows it goes, since the rows' query would be written after it and read back as one
// query with them, leaving the URL's part behind.
void drop_pairless_query(ApiRequest& req) {
  if (req.params.empty() || req.url.find("{{") != std::string::npos) return;
  Result<url::Url> parsed = url::Url::parse(env::normalize_url(req.url));
  if (!parsed || !parsed->query() || url::form_urlencoded_count(*parsed->query()) != 0) return;
  parsed->set_query(std::nullopt);
  req.url = parsed->href();
}

std::string join_data(std::vector<std::string>& pieces) {
  if (pieces.size() == 1) return std::move(pieces.front());
  std::size_t size = 0;
  for (const auto& p : pieces) size += p.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += '&';
    joined += pieces[i];
  }
  return joined;
}

void split_into_rows(std::vector<KeyValue>& rows, std::string_view joined) {
  rows.reserve(rows.size() + url::form_urlencoded_count(joined) + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t amp = joined.find('&', start);
    push_key_value_pair(
        rows,
        joined.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
}

// What the indented form of a JSON body may take: this many bytes per byte of the body, and
// this many more, so that a small body indents whatever its depth.
constexpr std::size_t kIndentPerBodyByte = 8;
constexpr std::size_t kIndentSlack = 64 * 1024;

void decide_body(Walk& w) {
  RequestBody& body = w.req.body;
  if (body.body_type == BodyType::multipart) return;
  if (!w.data.empty()) {
    std::string joined = join_data(w.data);
    if (w.get_mode) {
      split_into_rows(w.req.params, joined);
      return;
    }
    const std::string type = w.content_type ? ascii_lower(*w.content_type) : std::string();
    const bool declared_json = w.json_mode || type.find("json") != std::string::npos;
    // Indented as an import writes an example: sized first, and kept as written past what an
    // import of this command may make or past a few levels' indent per byte of the body (deep
    // nesting would otherwise turn each short value into a line of hundreds of spaces).
    bool too_large = false;
    const std::string_view json_text = trim(joined);
    const std::size_t limit = std::min(import_output_bound(w.input_bytes),
                                       kIndentPerBodyByte * json_text.size() + kIndentSlack);
    std::optional<std::string> pretty = pretty_json(json_text, limit, &too_large);
    if (declared_json || pretty || too_large) {
      body.body_type = BodyType::json;
      body.raw = pretty ? std::move(*pretty) : std::move(joined);
      return;
    }
    const bool form =
        type.find("x-www-form-urlencoded") != std::string::npos ||
        !(joined.find('\n') != std::string::npos || joined.find('=') == std::string::npos ||
          trim_start(joined).starts_with('<'));
    if (!form) {
      body.body_type = BodyType::raw_text;
      body.raw = std::move(joined);
      return;
    }
    body.body_type = BodyType::form_url_encoded;
    push_query_pairs(body.url_encoded, joined);
    return;
  }
  if (!w.urlencode.empty()) {
    std::vector<KeyValue>& rows = w.get_mode ? w.req.params : body.url_encoded;
    if (!w.get_mode) body.body_type = BodyType::form_url_encoded;
    for (const auto& piece : w.urlencode) push_key_value_pair(rows, piece);
  }
}

void name_request(ApiRequest& req) {
  Result<url::Url> parsed = url::Url::parse(env::normalize_url(req.url));
  if (!parsed) return;
  std::string path = parsed->path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty()) {
    req.name = std::move(path);
  } else if (parsed->has_host() && !parsed->host().empty()) {
    req.name = parsed->host();
  }
}

std::string missing_value(std::string_view option) {
  std::string text(kMissingValueError);
  text.replace(text.find("{}"), 2, option);
  return text;
}

}  // namespace

void push_key_value_pair(std::vector<KeyValue>& rows, std::string_view piece) {
  const std::size_t eq = piece.find('=');
  if (eq != std::string_view::npos) {
    rows.push_back(KeyValue::make(piece.substr(0, eq), piece.substr(eq + 1)));
    return;
  }
  const std::string_view key = trim(piece);
  if (!key.empty()) rows.push_back(KeyValue::make(key, ""));
}

Result<ApiRequest> parse_curl_command(std::string_view text) {
  std::vector<std::string> tokens = tokenize_command(prepare_command_text(text));
  if (tokens.empty()) return fail(std::string(kEmptyCommandError));
  const std::string command = ascii_lower(tokens.front());
  if (command != "curl" && command != "curl.exe") return fail(std::string(kNotCurlError));

  Walk w;
  w.input_bytes = text.size();
  w.req = new_request();
  w.req.params.clear();
  w.req.headers.clear();
  w.req.body.url_encoded.clear();
  w.req.body.multipart.clear();

  for (std::size_t i = 1; i < tokens.size(); ++i) {
    std::string& token = tokens[i];
    std::optional<Opt> opt = find_option(token);
    if (!opt) {
      if (token.size() > 2 && token.starts_with("-X")) {
        w.method = normalize_method(std::string_view(token).substr(2));
      } else if (token.starts_with('-')) {
        // Unknown options and known ones without a value are skipped alike.
      } else if (!w.url_candidate) {
        w.url_candidate = std::move(token);
      }
      continue;
    }
    if (*opt == Opt::head) w.method = HttpMethod::HEAD;
    if (*opt == Opt::get) w.get_mode = true;
    if (!takes_value(*opt)) continue;
    if (i + 1 >= tokens.size()) {
      if (*opt == Opt::ignored_value) break;
      return fail(missing_value(token));
    }
    ++i;
    w.apply(*opt, std::move(tokens[i]));
  }

  if (!w.url_candidate) return fail(std::string(kNoUrlError));
  split_url(w.req, std::move(*w.url_candidate));
  decide_body(w);
  drop_pairless_query(w.req);
  if (w.method) {
    w.req.method = *w.method;
  } else if (w.get_mode) {
    w.req.method = HttpMethod::GET;
  } else {
    w.req.method = w.req.body.body_type != BodyType::none ? HttpMethod::POST : HttpMethod::GET;
  }
  name_request(w.req);
  ensure_blank_rows(w.req);
  return std::move(w.req);
}

}  // namespace tarmel::curl
