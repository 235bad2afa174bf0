#include "http_client/detail/transfer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string_view>

#include "base/large_buffer.hpp"
#include "base/text.hpp"
#include "http_client/content_decoder.hpp"
#include "http_client/header_check.hpp"
#include "url/url.hpp"

namespace tarmel::http_client::detail {
namespace {

// A redirect the engine follows (or fails on): a redirect status with a Location.
bool is_redirect_head(long code, const std::vector<RawHeader>& headers) {
  if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return false;
  return std::any_of(headers.begin(), headers.end(),
                     [](const RawHeader& h) { return ascii_iequals(h.name, "location"); });
}

// Counts a piece (of the body or the trailers) in the engine's turn; false when the hop has handed
// over its share of this turn already, and pauses until a later one. The caller counts the bytes
// it took.
bool take_turn(Transfer& t) {
  if (t.counted_turn != *t.engine_turn) {
    t.counted_turn = *t.engine_turn;
    t.turn_bytes = 0;
    t.turn_pieces = 0;
  } else if (t.turn_bytes >= kBytesPerTurn || t.turn_pieces >= kPiecesPerTurn) {
    // libcurl keeps this piece (one read at most) until the exchange's next turn.
    t.paused = true;
    return false;
  }
  ++t.turn_pieces;
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t len = size * count;
  // Trailers cost a turn as body pieces do. While paused, libcurl keeps the lines of the rest of
  // its read and hands them over joined, in one piece.
  if (t->head_lines.in_trailers() && !t->redirect_hop) {
    if (!take_turn(*t)) return CURL_WRITEFUNC_PAUSE;
    t->turn_bytes += len;
  }
  try {
    switch (t->head_lines.read(std::string_view(data, len), t->result)) {
      case HeadLines::Step::too_large:
        t->head_too_large = true;
        return 0;
      case HeadLines::Step::read:
        break;
      case HeadLines::Step::final_head_ended:
        if (is_redirect_head(t->result.status_code, t->result.headers)) {
          // Not the caller's answer: its body is no one's (see on_body).
          t->redirect_hop = true;
        } else {
          t->result.head = mono_now();
          t->result.head_received = true;
          if (t->sink) {
            t->head_delivered = true;
            t->sink->on_head(t->result);
          }
        }
        break;
    }
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  return len;
}

// The body length the head announced (not encoded), or 0.
std::uint64_t announced_length(Transfer& t) {
  const bool encoded =
      std::any_of(t.result.headers.begin(), t.result.headers.end(), [](const RawHeader& h) {
        return ascii_iequals(h.name, "content-encoding") && !ascii_iequals(h.value, "identity");
      });
  curl_off_t length = -1;
  if (encoded ||
      curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return 0;
  return static_cast<std::uint64_t>(length);
}

size_t on_body(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t len = size * count;
  // libcurl goes on reading while the socket has bytes, in one call on the engine's strand,
  // where the abort waits its turn. The flag is set at once from the aborting thread, and each
  // piece looks at it.
  if (t->abort_requested.load(std::memory_order_relaxed)) return 0;
  if (t->redirect_hop) {
    // A redirect's body is dropped as it comes: neither kept nor handed to a sink nor waited
    // for (the engine cuts the hop at the end of the turn its head came in). What comes with
    // the head is read, so that the connection can serve the next hop; past a little, the
    // hop ends here and libcurl closes the connection.
    t->redirect_body_bytes += len;
    if (t->redirect_body_bytes <= kRedirectBodyRead) return len;
    t->redirect_body_cut = true;
    return 0;
  }
  if (!take_turn(*t)) return CURL_WRITEFUNC_PAUSE;
  if (t->sink) {
    switch (t->sink->on_body(std::string_view(data, len))) {
      case BodySink::Take::taken:
        break;
      case BodySink::Take::full:
        t->held = true;
        return CURL_WRITEFUNC_PAUSE;
      case BodySink::Take::stop:
        return 0;
    }
    t->turn_bytes += len;
    return len;
  }
  t->turn_bytes += len;
  const std::optional<std::size_t> limit = t->request.max_body_bytes;
  if (limit && t->body.size() == 0 && announced_length(*t) > *limit) {
    t->result.body_limit_exceeded = true;
    return 0;
  }
  if (limit && len > *limit - std::min(*limit, t->body.size())) {
    t->result.body_limit_exceeded = true;
    return 0;
  }
  // An announced length is not trusted for room: the body grows with the bytes that came.
  try {
    t->body.append(std::string_view(data, len));
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  return len;
}

// The host of an absolute URL as written (without user info and port).
std::string_view host_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

bool is_http_address(std::string_view url) {
  return starts_with_ignore_ascii_case(url, "http://") ||
         starts_with_ignore_ascii_case(url, "https://");
}

bool host_refused_by_curl(std::string_view url) {
  return host_of(url).find_first_of("!$&'()*+,;=\"{}`") != std::string_view::npos;
}

bool has_header(const WireRequest& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(),
                     [&](const WireHeader& h) { return ascii_iequals(h.name, name); });
}

bool build_header_lines(Transfer& t) {
  std::string line;
  for (const auto& h : t.request.headers) {
    line.assign(h.name);
    // libcurl reads "Name:" with nothing but blanks after it as "remove this header";
    // "Name;" sends it with an empty value.
    if (is_blank_header_value(h.value)) {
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
                        curl_closesocket_callback close_socket, curl_prereq_callback before_request,
                        void* socket_owner) {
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
  // Redirects are followed hop by hop by the engine (prepare_redirect), which decides the
  // method, body and headers of each hop.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  // The body comes as it is on the wire: the caller's task decodes it in steps (libcurl would
  // decode a whole read in one call on the strand, however far it decodes).
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_BUFFERSIZE, kReadSize);
  set(CURLOPT_USERAGENT, s.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  // One limit for the whole exchange: a later hop gets what is left of it.
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      r.total_timeout.value_or(s.total_timeout));
  if (t.result.start != MonoInstant{}) {
    limit -= std::chrono::duration_cast<std::chrono::milliseconds>(mono_now() - t.result.start);
    limit = std::max(limit, std::chrono::milliseconds(1));
  }
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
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
  t.socket_owner = socket_owner;
  set(CURLOPT_PREREQFUNCTION, before_request);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
  if (t.fresh_connect) set(CURLOPT_FRESH_CONNECT, 1L);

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
  // The bytes change hands as they are: nothing that grows with a body runs here.
  if (code == CURLE_OK && !t.out_of_memory) r.body = std::move(t.body);
  t.body.clear();

  long value = 0;
  if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &value) == CURLE_OK && value != 0)
    r.status_code = value;
  if (curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &value) == CURLE_OK)
    r.http_version = version_text(value);
  r.redirect_count = t.redirects;
  long hop_connects = 0;
  if (curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &value) == CURLE_OK) hop_connects = value;
  t.connects += hop_connects;
  t.hop_reused = hop_connects == 0;
  r.connection_reused = t.connects == 0;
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
  // libcurl's figures count from the start of this hop; the result's count from the start
  // of the exchange. The connection figures are those of the last hop that made one.
  const std::int64_t offset_us =
      t.hop_start == MonoInstant{} || t.hop_start < r.start
          ? 0
          : std::chrono::duration_cast<std::chrono::microseconds>(t.hop_start - r.start).count();
  auto hop_time = [&](CURLINFO info) { return offset_us + time_of(info); };
  if (t.redirects == 0 || hop_connects > 0) {
    r.times.namelookup_us = hop_time(CURLINFO_NAMELOOKUP_TIME_T);
    r.times.connect_us = hop_time(CURLINFO_CONNECT_TIME_T);
    r.times.appconnect_us =
        time_of(CURLINFO_APPCONNECT_TIME_T) == 0 ? 0 : hop_time(CURLINFO_APPCONNECT_TIME_T);
  }
  r.times.pretransfer_us = hop_time(CURLINFO_PRETRANSFER_TIME_T);
  r.times.starttransfer_us = hop_time(CURLINFO_STARTTRANSFER_TIME_T);
  r.times.total_us = hop_time(CURLINFO_TOTAL_TIME_T);

  curl_certinfo* certs = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CERTINFO, &certs) == CURLE_OK && certs != nullptr &&
      certs->num_of_certs > 0) {
    for (curl_slist* item = certs->certinfo[0]; item != nullptr; item = item->next) {
      std::string_view field(item->data);
      if (field.starts_with("Subject:")) r.cert_subject = field.substr(8);
      if (field.starts_with("Cert:")) r.cert_der_length = pem_der_length(field.substr(5));
    }
  }

  if (t.abort_requested && code != CURLE_OK) {
    r.status = TransferStatus::cancelled;
  } else {
    r.status = code == CURLE_OK && !t.out_of_memory && !r.body_limit_exceeded
                   ? TransferStatus::completed
                   : classify_failure(code, t);
  }
  r.body_cut_short = r.status == TransferStatus::body_failed && !r.body_limit_exceeded &&
                     !t.out_of_memory && (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR);
  if (r.status == TransferStatus::bad_framing && code == CURLE_BAD_CONTENT_ENCODING) {
    r.detail = too_many_codings_text();
  } else if (!r.ok()) {
    r.detail = t.error_buffer[0] != '\0' ? std::string(t.error_buffer)
                                         : std::string(curl_easy_strerror(code));
  }
  if (!r.ok()) {
    r.failed_url =
        r.redirect_count > 0 && !r.effective_url.empty() ? r.effective_url : t.request.url;
  }
}

bool is_idempotent_method(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS" || method == "TRACE";
}

long request_bytes_written(const Transfer& t) {
  long written = 0;
  if (!t.easy || curl_easy_getinfo(t.easy.get(), CURLINFO_REQUEST_SIZE, &written) != CURLE_OK)
    return 0;
  return written;
}

bool is_stale_connection_failure(const Transfer& t, CURLcode code) {
  if (t.fresh_connect || !t.hop_reused || t.result.head_received || t.abort_requested ||
      t.resend_refused || !is_http_address(t.request.url) || request_bytes_written(t) > 0)
    return false;
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      return t.stale_connection;
    case CURLE_UNSUPPORTED_PROTOCOL:  // bytes that are no HTTP answer
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

TransferStatus classify_failure(CURLcode code, const Transfer& t) {
  if (t.head_too_large) return TransferStatus::send_failed;
  if (t.resend_refused) return TransferStatus::closed_before_answer;
  if (t.out_of_memory || t.result.body_limit_exceeded) return TransferStatus::body_failed;
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
      return TransferStatus::too_many_redirects;
    case CURLE_OPERATION_TIMEDOUT:
      // Before the head or while the body trickled in: a time limit either way.
      return TransferStatus::timed_out;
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
      if (t.result.redirect_count > 0) return TransferStatus::redirect_failed;
      // For an http or https address it is what came back that libcurl refused (bytes that
      // are no HTTP answer): the exchange failed, the request was sound.
      if (!is_http_address(t.request.url)) return TransferStatus::invalid_request;
      break;
    case CURLE_URL_MALFORMAT:
      if (t.result.redirect_count > 0) return TransferStatus::redirect_failed;
      // A host that the URL Standard allows but libcurl will not look up (an unfilled
      // "{{name}}" most often) is a host that cannot be reached.
      return host_refused_by_curl(t.request.url) ? TransferStatus::connect_failed
                                                 : TransferStatus::invalid_request;
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
      return TransferStatus::invalid_request;
    case CURLE_BAD_CONTENT_ENCODING:
      // libcurl does not decode here, but it reads the codings a head names and refuses more
      // than five: an answer the server got wrong, told as the decoders tell it.
      return TransferStatus::bad_framing;
    default:
      break;
  }
  return t.result.head_received ? TransferStatus::body_failed : TransferStatus::send_failed;
}

}  // namespace tarmel::http_client::detail

namespace tarmel::http_client::detail {
namespace {

bool is_redirect_status(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return ascii_iequals(name, n); });
}

// Headers that describe the request body: they go when the body goes.
bool is_body_header(std::string_view name) {
  return is_one_of(name, {"content-type", "content-length", "content-encoding", "content-language",
                          "content-location", "transfer-encoding"});
}

// Headers that carry the user's credentials or name the first host: never carried to
// another origin.
bool is_origin_bound_header(std::string_view name) {
  return is_one_of(name, {"authorization", "proxy-authorization", "cookie", "host"});
}

struct Origin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed.ok()) return std::nullopt;
  return Origin{parsed->scheme(), parsed->host(), parsed->port_or_known_default()};
}

bool failed_redirect(Transfer& t, TransferStatus status, std::string detail) {
  TransferResult& r = t.result;
  r.status = status;
  r.detail = std::move(detail);
  r.failed_url = r.effective_url.empty() ? t.request.url : r.effective_url;
  return false;
}

// Where the redirect of the hop leads: libcurl's reading of its Location once the hop is
// complete; for a hop cut in its body libcurl has none, and the first Location is resolved
// against the hop's address by the URL Standard.
std::optional<std::string> redirect_target(const Transfer& t) {
  char* location = nullptr;
  if (curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
      location != nullptr)
    return std::string(location);
  const auto header =
      std::find_if(t.result.headers.begin(), t.result.headers.end(),
                   [](const RawHeader& h) { return ascii_iequals(h.name, "location"); });
  auto base = url::Url::parse(t.request.url);
  if (header == t.result.headers.end() || !base.ok()) return std::nullopt;
  auto resolved = url::Url::parse(header->value, *base);
  if (!resolved.ok()) return std::nullopt;
  return resolved->href_without_fragment();
}

}  // namespace

bool prepare_redirect(Transfer& t, long max_redirects) {
  TransferResult& r = t.result;
  if (!r.ok() || !is_redirect_status(r.status_code)) return false;
  const bool has_location = std::any_of(r.headers.begin(), r.headers.end(), [](const RawHeader& h) {
    return ascii_iequals(h.name, "location");
  });
  if (!has_location) return false;
  if (t.redirects >= max_redirects) {
    return failed_redirect(t, TransferStatus::too_many_redirects,
                           "more than " + std::to_string(max_redirects) + " redirects");
  }
  std::optional<std::string> target = redirect_target(t);
  if (!target) {
    return failed_redirect(t, TransferStatus::redirect_failed,
                           "the Location header is not a usable address");
  }
  std::string next = std::move(*target);
  WireRequest& q = t.request;
  if (q.redirect_check) {
    auto checked = q.redirect_check(next);
    if (!checked) return failed_redirect(t, TransferStatus::redirect_failed, checked.error());
    next = std::move(*checked);
  }
  const auto to = origin_of(next);
  if (!to || (to->scheme != "http" && to->scheme != "https")) {
    return failed_redirect(t, TransferStatus::redirect_failed,
                           "redirect to an address that is not http or https");
  }
  const long code = r.status_code;
  // 303 turns every method but HEAD into GET; 301 and 302 turn POST into GET. Every other
  // case keeps the method and the body.
  const bool to_get = (code == 303 && q.method != "GET" && q.method != "HEAD") ||
                      ((code == 301 || code == 302) && q.method == "POST");
  if (to_get) {
    q.method = "GET";
    q.body.reset();
    std::erase_if(q.headers, [](const WireHeader& h) { return is_body_header(h.name); });
  }
  if (origin_of(q.url) != to) {
    std::erase_if(q.headers, [](const WireHeader& h) { return is_origin_bound_header(h.name); });
  }
  q.url = std::move(next);
  ++t.redirects;
  return true;
}

void reset_for_next_hop(Transfer& t) {
  TransferResult& r = t.result;
  r.status = TransferStatus::cancelled;
  r.detail.clear();
  r.failed_url.clear();
  r.headers.clear();
  r.trailer_fields = 0;
  r.body.clear();
  t.body.clear();
  r.head_received = false;
  r.cert_der_length.reset();
  r.cert_subject.clear();
  t.head_lines = HeadLines{};
  t.stale_connection = false;
  t.resend_refused = false;
  t.paused = false;
  t.held = false;
  t.turn_bytes = 0;
  t.turn_pieces = 0;
  t.redirect_hop = false;
  t.redirect_body_bytes = 0;
  t.redirect_body_cut = false;
  t.follow_up_resent = false;
  t.error_buffer[0] = '\0';
  t.header_lines.reset();
  t.easy.reset();
}

}  // namespace tarmel::http_client::detail
