#include "http_client/send_pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include <new>

#include "http_client/body_text.hpp"
#include "http_client/multipart_body.hpp"
#include "http_client/response_capture.hpp"
#include "http_client/response_timing.hpp"
#include "http_client/send_errors.hpp"
#include "http_client/status_text.hpp"
#include "runtime/blocking.hpp"
#include "url/form_urlencoded.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::http_client {
namespace {

struct FileRead {
  bool ok = false;
  std::string bytes;   // the content when ok
  std::string reason;  // the system's text otherwise
};

// Reads a regular file whole. Folders, devices and pipes are refused up front (a device can
// be endless, a pipe can block a pool thread for good); nothing here throws.
FileRead read_whole_file(const std::string& path) {
  FileRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    out.reason = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    out.reason = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    out.reason = "Not a regular file";
  } else {
    try {
      out.bytes.reserve(static_cast<std::size_t>(st.st_size));
      char buf[65536];
      while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          out.bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
          out.ok = true;
          break;
        } else if (errno != EINTR) {
          out.reason = std::strerror(errno);
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      out.reason = std::strerror(ENOMEM);
    }
  }
  ::close(fd);
  if (!out.ok) out.bytes.clear();
  return out;
}

// Reads one attachment on the blocking pool and resumes the caller on its own executor.
template <class Token>
auto async_read_file(boost::asio::thread_pool& pool, std::string path, Token&& token) {
  return boost::asio::async_initiate<Token, void(FileRead)>(
      [&pool](auto handler, std::string p) {
        boost::asio::post(pool, [handler = std::move(handler), p = std::move(p)]() mutable {
          FileRead read = read_whole_file(p);
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::post(ex, [handler = std::move(handler), read = std::move(read)]() mutable {
            std::move(handler)(std::move(read));
          });
        });
      },
      token, std::move(path));
}

bool is_https(const std::string& scheme) {
  return scheme == "https";
}

std::string final_url_of(const TransferResult& r, const url::Url& target) {
  if (r.redirect_count == 0 || r.effective_url.empty()) return target.href();
  auto parsed = url::Url::parse(r.effective_url);
  return parsed.ok() ? parsed->href() : r.effective_url;
}

}  // namespace

std::string form_urlencoded_body(const std::vector<KeyValue>& rows) {
  std::string out;
  for (const KeyValue& row : rows) {
    if (!out.empty()) out.push_back('&');
    url::form_urlencode_append(out, row.key);
    out.push_back('=');
    url::form_urlencode_append(out, row.value);
  }
  return out;
}

const char* wire_method(HttpMethod method) {
  switch (method) {
    case HttpMethod::POST:
      return "POST";
    case HttpMethod::PUT:
      return "PUT";
    case HttpMethod::PATCH:
      return "PATCH";
    case HttpMethod::DELETE:
      return "DELETE";
    case HttpMethod::HEAD:
      return "HEAD";
    case HttpMethod::OPTIONS:
      return "OPTIONS";
    case HttpMethod::GET:
    case HttpMethod::SSE:
    case HttpMethod::WS:
      break;
  }
  return "GET";
}

boost::asio::awaitable<Result<WireRequest>> build_wire_request(HttpClient& client,
                                                               const ResolvedSend& send) {
  WireRequest wire;
  wire.method = wire_method(send.request.method);
  wire.url = send.target.href();
  wire.headers = send.headers;
  wire.total_timeout = send.total_timeout;
  const RequestBody& body = send.request.body;
  auto default_content_type = [&](const char* value) {
    if (!send.content_type_given) wire.headers.push_back({"Content-Type", value});
  };
  switch (body.body_type) {
    case BodyType::none:
      break;
    case BodyType::json:
      default_content_type("application/json");
      wire.body = body.raw;
      break;
    case BodyType::raw_text:
      default_content_type("text/plain; charset=utf-8");
      wire.body = body.raw;
      break;
    case BodyType::form_url_encoded: {
      default_content_type("application/x-www-form-urlencoded");
      wire.body = form_urlencoded_body(body.url_encoded);
      break;
    }
    case BodyType::multipart: {
      std::vector<MultipartPart> parts;
      parts.reserve(body.multipart.size());
      for (const auto& row : body.multipart) {
        if (!row.is_file) {
          parts.push_back({row.key, std::nullopt, row.value});
          continue;
        }
        FileRead read =
            co_await async_read_file(client.blocking_pool(), row.value, boost::asio::use_awaitable);
        if (!read.ok) {
          Result<WireRequest> failed = fail(attachment_error_text(row.value, read.reason));
          co_return failed;
        }
        parts.push_back({row.key, attachment_file_name(row.value), std::move(read.bytes)});
      }
      const std::string boundary = make_multipart_boundary();
      // Always added, after the header rows (a Content-Type row is sent as well).
      wire.headers.push_back({"Content-Type", multipart_content_type(boundary)});
      wire.body = write_multipart_body(parts, boundary);
      break;
    }
  }
  Result<WireRequest> built = std::move(wire);
  co_return built;
}

namespace {

// The record of a completed exchange, all but its body texts.
ResponseRecord record_without_body(const TransferResult& r, const url::Url& target) {
  ResponseRecord rec;
  rec.status = static_cast<std::uint16_t>(r.status_code);
  rec.status_text = std::string(standard_reason_phrase(r.status_code));
  rec.final_url = final_url_of(r, target);
  const bool tls_hint = is_https(target.scheme()) || rec.final_url.rfind("https:", 0) == 0 ||
                        rec.final_url.rfind("HTTPS:", 0) == 0;

  CapturedHeaders headers = capture_headers(r.headers);
  rec.headers = std::move(headers.pairs);
  rec.content_type = std::move(headers.content_type);
  rec.size_bytes = r.body.size();
  rec.human_size = human_size(rec.size_bytes);

  TimingInputs timing;
  timing.instants = {r.start, r.head_received ? r.head : r.end, r.end};
  TransferTimingRecords own = timing_records_of(r);
  timing.connect = own.connect;
  timing.dns = own.dns;
  timing.tls_hint = tls_hint;
  timing.http_version = r.http_version;
  timing.peer_address = format_peer_address(r.peer_ip, r.peer_port);
  rec.timing = derive_response_timing(timing);
  if (r.cert_der_length)
    rec.timing.tls_cert_subject = "X.509 DER (" + std::to_string(*r.cert_der_length) + " bytes)";
  rec.duration_ms = static_cast<U128>(elapsed_ms(r.start, r.end));
  return rec;
}

// The pretty text of a body and whether it is JSON. A body past the size that gets a pretty
// text is only validated, which takes a pass over all of it: that pass runs on the blocking
// pool, in a wait that an abort of the send ends at once.
boost::asio::awaitable<BodyTexts> body_texts(boost::asio::thread_pool& pool, std::string text,
                                             std::string content_type, std::uint64_t size_bytes,
                                             std::size_t bound) {
  if (size_bytes <= kPrettyLimit)
    co_return capture_body(std::move(text), content_type, size_bytes, bound);
  auto job = [text = std::move(text), content_type = std::move(content_type), size_bytes, bound,
              pool = &pool]() mutable {
    return capture_body(std::move(text), content_type, size_bytes, bound, pool);
  };
  co_return co_await runtime::run_blocking_cancellable(pool, std::move(job));
}

}  // namespace

boost::asio::awaitable<Result<ResponseRecord>> send_resolved(HttpClient& client,
                                                             ResolvedSend send) {
  Result<WireRequest> wire = co_await build_wire_request(client, send);
  if (!wire.ok()) {
    Result<ResponseRecord> failed = fail(wire.error());
    co_return failed;
  }
  // The answer's body counts against the bound as it is decoded: a few KB of compressed
  // bytes that would become gigabytes end the exchange there, and what came is let go. The
  // bound holds for the texts made of it as well (a replacement character takes three bytes,
  // and the pretty text is held beside the body text).
  const std::size_t bound = client.engine().settings().max_response_bytes;
  wire->max_body_bytes = bound;
  TransferResult result = co_await client.exchange(std::move(wire.value()), send.target.host());
  Result<ResponseRecord> failed = fail(body_too_large_text(bound));
  if (result.body_limit_exceeded) co_return failed;
  if (!result.ok()) {
    failed = fail(exchange_error_text(result));
    co_return failed;
  }
  ResponseRecord record = record_without_body(result, send.target);
  // Text, pretty text and validation grow with the body: they run here, in the send's task,
  // never on the engine that every exchange shares.
  std::optional<std::string> text = co_await make_body_text(std::move(result.body), bound);
  if (!text) co_return failed;
  BodyTexts body = co_await body_texts(client.blocking_pool(), std::move(*text),
                                       record.content_type, record.size_bytes, bound);
  if (body.past_bound) co_return failed;
  record.body_raw = std::move(body.raw);
  record.body_pretty = std::move(body.pretty);
  record.is_json = body.is_json;
  record.timestamp = now_local();
  record.decoding_note = std::move(result.decoding_note);
  Result<ResponseRecord> done = std::move(record);
  co_return done;
}

}  // namespace tarmel::http_client
