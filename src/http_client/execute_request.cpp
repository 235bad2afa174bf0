#include "http_client/execute_request.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "env/auth_headers.hpp"
#include "env/resolve.hpp"
#include "env/url_build.hpp"
#include "http_client/send_errors.hpp"
#include "runtime/blocking.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::http_client {
namespace {

// A file row that names a folder cannot be attached; the reader of attachments must never
// be handed one. Gives the failure text of the first such row, or nothing.
std::optional<std::string> folder_attachment(const ApiRequest& resolved) {
  if (resolved.body.body_type != BodyType::multipart) return std::nullopt;
  for (const FormField& row : resolved.body.multipart) {
    struct stat st {};
    if (row.is_file && ::stat(row.value.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return attachment_error_text(row.value, std::strerror(EISDIR));
  }
  return std::nullopt;
}

}  // namespace

Result<ResolvedSend> resolve_for_send(const ApiRequest& request, env::EnvRef given) {
  // One lookup table for every text of the request.
  const env::LookupScope scope(given);
  const env::EnvRef env = scope.ref();
  Result<url::Url> target = env::build_url_with_params(request, env);
  if (!target.ok()) return fail(target.error());
  ResolvedSend send;
  send.target = std::move(target.value());
  send.request = env::resolve_request(request, env);
  env::AppliedHeaders applied = env::apply_auth_and_headers(send.request);
  send.headers.reserve(applied.headers.size());
  for (auto& line : applied.headers)
    send.headers.push_back({std::move(line.name), std::move(line.value)});
  send.content_type_given = applied.has_content_type;
  return send;
}

boost::asio::awaitable<Result<ResponseRecord>> execute_request(HttpClient& client,
                                                               ApiRequest request,
                                                               std::optional<Environment> env) {
  Result<ResolvedSend> resolved = resolve_for_send(request, env);
  if (!resolved.ok()) {
    Result<ResponseRecord> failed = fail(resolved.error());
    co_return failed;
  }
  const ApiRequest& form = resolved->request;
  if (form.body.body_type == BodyType::multipart) {
    std::optional<std::string> folder = co_await runtime::run_blocking(
        client.blocking_pool(), [&form] { return folder_attachment(form); });
    if (folder) {
      Result<ResponseRecord> failed = fail(std::move(*folder));
      co_return failed;
    }
  }
  co_return co_await send_resolved(client, std::move(resolved.value()));
}

}  // namespace tarmel::http_client
