// Converting one request to and from text: code snippets, cURL import and cURL export.
// Nothing here is stored; the only state read is the active environment.
#include "base/unicode.hpp"
#include "codegen/generate.hpp"
#include "curl/export.hpp"
#include "curl/parse.hpp"
#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"

namespace tarmel::rpc {
namespace {

constexpr std::string_view kNotCurlGuardError = "Lệnh không bắt đầu bằng `curl`";

// Every failure past JSON parsing in these routes is answered through here, as an object with ok
// false and the given error text.
Answer error_result(std::string_view text) {
  JsonAnswer answer;
  answer.boolean("ok", false).text("error", text);
  return answer.finish();
}

}  // namespace

void add_convert_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add("POST", "/rpc/codegen", [state](std::string_view body) {
    auto req = parse_codegen_rpc(body);
    if (!req) return invalid_json();
    // Read fresh on each call and possibly empty; the optional is passed to generate_snippet as it
    // is.
    const std::optional<Environment> env = state->store.active_environment();
    Result<std::string> code =
        codegen::generate_snippet(req->lang, std::move(req->request), env, req->resolve_vars);
    if (!code) return error_result(code.error());
    JsonAnswer answer;
    // The reserve is the snippet's size plus an eighth plus 64 bytes: an 800-byte snippet reserves
    // 800 + 100 + 64 = 964.
    answer.reserve(code->size() + code->size() / 8 + 64).boolean("ok", true).text("code", *code);
    return answer.finish();
  });

  table.add("POST", "/rpc/curl/parse", [](std::string_view body) {
    auto req = parse_curl_parse_rpc(body);
    if (!req) return invalid_json();
    // A command is refused only when both checks fail. Text that is_curl_command rejects still
    // passes if, with leading whitespace trimmed, it starts with "curl".
    if (!curl::is_curl_command(req->curl) && !trim_start(req->curl).starts_with("curl"))
      return error_result(kNotCurlGuardError);
    Result<ApiRequest> parsed = curl::parse_curl_command(req->curl);
    if (!parsed) return error_result(parsed.error());
    JsonAnswer answer;
    // The reserve is the raw body's size plus a quarter plus 4096 bytes.
    answer.reserve(parsed->body.raw.size() + parsed->body.raw.size() / 4 + 4096)
        .boolean("ok", true)
        .request("request", *parsed);
    return answer.finish();
  });

  table.add("POST", "/rpc/curl/export", [state](std::string_view body) {
    auto req = parse_curl_export_rpc(body);
    if (!req) return invalid_json();
    const std::optional<Environment> env = state->store.active_environment();
    const Result<std::string> text = curl::export_curl(std::move(req->request), env);
    if (!text) return error_result(text.error());
    JsonAnswer answer;
    // A successful export carries only the "curl" field and no "ok"; a failure carries ok false.
    answer.reserve(text->size() + text->size() / 8 + 32).text("curl", *text);
    return answer.finish();
  });
}

}  // namespace tarmel::rpc
