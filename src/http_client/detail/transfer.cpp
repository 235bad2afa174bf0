#include "http_client/detail/transfer.hpp"

#include <algorithm>
#include <new>
#include <string_view>

#include "http_client/header_check.hpp"

namespace tarmel::http_client::detail {
namespace {

constexpr std::size_t kMaxBodyReserve = std::size_t{256} << 20;

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

long parse_status(std::string_view status_line) {
  // "HTTP/1.1 200 Reason"
  auto sp = status_line.find(' ');
  if (sp == std::string_view::npos || status_line.size() < sp + 4) return 0;
  long code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    char c = status_line[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// A head that libcurl is going to follow (a redirect) or that precedes the final one (1xx)
// is not the response the caller gets.
bool is_intermediate_head(long code, const std::vector<RawHeader>& headers) {
  if (code >= 100 && code < 200) return true;
  if (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) {
    return std::any_of(headers.begin(), headers.end(),
                       [](const RawHeader& h) { return ascii_iequals(h.name, "location"); });
  }
  return false;
}

size_t on_header(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t len = size * count;
  std::string_view line(data, len);
  try {
    if (line.starts_with("HTTP/")) {
      t->result.headers.clear();
      t->result.status_code = parse_status(line);
      t->result.head_received = false;
      t->head_bytes = 0;
      t->head_lines = 0;
    }
    t->head_bytes += len;
    if (++t->head_lines > kMaxHeadLines || t->head_bytes > kMaxHeadBytes) {
      t->head_too_large = true;
      return 0;
    }
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\r' || content.back() == '\n'))
      content.remove_suffix(1);
    if (content.empty()) {
      if (!t->head_delivered && !is_intermediate_head(t->result.status_code, t->result.headers)) {
        t->result.head = mono_now();
        t->result.head_received = true;
        if (t->sink) {
          // Trailers of a chunked body end with a blank line too; the head is told once.
          t->head_delivered = true;
          t->sink->on_head(t->result);
        }
      }
      return len;
    }
    if (content.starts_with("HTTP/")) return len;
    if ((content.front() == ' ' || content.front() == '\t') && !t->result.headers.empty()) {
      // A folded continuation line belongs to the previous header's value.
      auto& last = t->result.headers.back();
      last.value += ' ';
      last.value += trim_ows(content);
      return len;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return len;
    t->result.headers.push_back(RawHeader{std::string(content.substr(0, colon)),
                                          std::string(trim_ows(content.substr(colon + 1)))});
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t len = size * count;
  if (t->sink) return t->sink->on_body(std::string_view(data, len)) ? len : 0;
  try {
    std::string& body = t->result.body;
    if (body.empty() && body.capacity() < len) {
      // One allocation for the usual case: a body sent with its length and not encoded.
      curl_off_t length = -1;
      bool encoded =
          std::any_of(t->result.headers.begin(), t->result.headers.end(), [](const RawHeader& h) {
            return ascii_iequals(h.name, "content-encoding") && !ascii_iequals(h.value, "identity");
          });
      if (!encoded &&
          curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
              CURLE_OK &&
          length > 0) {
        body.reserve(std::min<std::size_t>(static_cast<std::size_t>(length), kMaxBodyReserve));
      }
    }
    body.append(data, len);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  return len;
}

bool has_header(const WireRequest& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const WireHeader& h) { return ascii_iequals(h.name, name); });
}

bool build_header_lines(Transfer& t) {
  std::string line;
  for (const auto& h : t.request.headers) {
    line.assign(h.name);
    // libcurl drops "Name:" (it means "remove this header"); "Name;" sends it empty.
    if (h.value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += h.value;
    }
    if (!append_line(t.header_lines, line.c_str())) return false;
  }
  if (!has_header(t.request, "expect") && !append_line(t.header_lines, "Expect:")) return false;
  // A body handed over as POST fields would otherwise get libcurl's form Content-Type.
  const bool posts_fields =
      t.request.method != "HEAD" && (t.request.body || t.request.method == "POST");
  if (posts_fields && !has_header(t.request, "content-type") &&
      !append_line(t.header_lines, "Content-Type:"))
    return false;
  return true;
}

std::string version_text(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0:
      return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0:
      return "HTTP/2.0";
    case CURL_HTTP_VERSION_3:
      return "HTTP/3.0";
    default:
      return "HTTP/1.1";
  }
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '/') return 62;
  return -1;
}

}  // namespace

std::optional<std::size_t> pem_der_length(std::string_view pem) {
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  auto b = pem.find(begin);
  if (b == std::string_view::npos) return std::nullopt;
  auto e = pem.find(end, b + begin.size());
  if (e == std::string_view::npos) return std::nullopt;
  std::size_t digits = 0, padding = 0;
  for (char c : pem.substr(b + begin.size(), e - b - begin.size())) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding != 0 || base64_value(c) < 0) return std::nullopt;
    ++digits;
  }
  if ((digits + padding) % 4 != 0 || padding > 2) return std::nullopt;
  return (digits + padding) / 4 * 3 - padding;
}

bool configure_transfer(Transfer& t, const ClientSettings& s, curl_opensocket_callback open_socket,
                        curl_closesocket_callback close_socket, void* socket_owner) {
  t.easy.reset(curl_easy_init());
  if (!t.easy) return false;
  CURL* e = t.easy.get();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
  };
  const WireRequest& r = t.request;

  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_ERRORBUFFER, t.error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, s.max_redirects);
  set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  set(CURLOPT_USERAGENT, s.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.value_or(s.total_timeout).count()));
  set(CURLOPT_CAINFO, s.ca_bundle.c_str());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CERTINFO, 1L);
  // Every new connection looks its host up afresh, so each lookup is timed.
  set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(s.max_idle_age.count()));
  // The URL is already in its final form; libcurl must not rewrite dot segments.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_OPENSOCKETFUNCTION, open_socket);
  set(CURLOPT_OPENSOCKETDATA, socket_owner);
  set(CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  set(CURLOPT_CLOSESOCKETDATA, socket_owner);

  if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (r.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    set(CURLOPT_POSTFIELDS, r.body->data());
    if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  } else if (r.method != "GET") {
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  if (!build_header_lines(t)) return false;
  set(CURLOPT_HTTPHEADER, t.header_lines.get());
  return ok;
}

void collect_transfer_info(Transfer& t, CURLcode code) {
  CURL* e = t.easy.get();
  TransferResult& r = t.result;
  r.end = mono_now();

  long value = 0;
  if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &value) == CURLE_OK && value != 0)
    r.status_code = value;
  if (curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &value) == CURLE_OK)
    r.http_version = version_text(value);
  if (curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &value) == CURLE_OK) r.redirect_count = value;
  if (curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &value) == CURLE_OK)
    r.connection_reused = value == 0;
  if (curl_easy_getinfo(e, CURLINFO_PRIMARY_PORT, &value) == CURLE_OK) r.peer_port = value;
  char* text = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text != nullptr)
    r.effective_url = text;
  text = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &text) == CURLE_OK && text != nullptr)
    r.peer_ip = text;

  auto time_of = [&](CURLINFO info) {
    curl_off_t us = 0;
    return curl_easy_getinfo(e, info, &us) == CURLE_OK ? static_cast<std::int64_t>(us) : 0;
  };
  r.times.namelookup_us = time_of(CURLINFO_NAMELOOKUP_TIME_T);
  r.times.connect_us = time_of(CURLINFO_CONNECT_TIME_T);
  r.times.appconnect_us = time_of(CURLINFO_APPCONNECT_TIME_T);
  r.times.pretransfer_us = time_of(CURLINFO_PRETRANSFER_TIME_T);
  r.times.starttransfer_us = time_of(CURLINFO_STARTTRANSFER_TIME_T);
  r.times.total_us = time_of(CURLINFO_TOTAL_TIME_T);

  curl_certinfo* certs = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CERTINFO, &certs) == CURLE_OK && certs != nullptr &&
      certs->num_of_certs > 0) {
    for (curl_slist* item = certs->certinfo[0]; item != nullptr; item = item->next) {
      std::string_view field(item->data);
      if (field.starts_with("Subject:")) r.cert_subject = field.substr(8);
      if (field.starts_with("Cert:")) r.cert_der_length = pem_der_length(field.substr(5));
    }
  }

  r.status =
      code == CURLE_OK && !t.out_of_memory ? TransferStatus::completed : classify_failure(code, t);
  if (!r.ok()) {
    r.detail = t.error_buffer[0] != '\0' ? std::string(t.error_buffer)
                                         : std::string(curl_easy_strerror(code));
    r.failed_url =
        r.redirect_count > 0 && !r.effective_url.empty() ? r.effective_url : t.request.url;
  }
}

TransferStatus classify_failure(CURLcode code, const Transfer& t) {
  if (t.head_too_large) return TransferStatus::send_failed;
  if (t.out_of_memory) return TransferStatus::body_failed;
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
      return TransferStatus::too_many_redirects;
    case CURLE_OPERATION_TIMEDOUT:
      return t.result.head_received ? TransferStatus::body_failed : TransferStatus::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_PROXY:
      return TransferStatus::connect_failed;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return t.result.redirect_count > 0 ? TransferStatus::redirect_failed
                                         : TransferStatus::invalid_request;
    case CURLE_URL_MALFORMAT:
      return t.result.redirect_count > 0 ? TransferStatus::redirect_failed
                                         : TransferStatus::invalid_request;
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
      return TransferStatus::invalid_request;
    default:
      break;
  }
  return t.result.head_received ? TransferStatus::body_failed : TransferStatus::send_failed;
}

}  // namespace tarmel::http_client::detail
