// Importing an OpenAPI or Swagger document from a picked file, an address or pasted text.
#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "base/unicode.hpp"
#include "env/url_build.hpp"
#include "http_client/send_errors.hpp"
#include "http_client/status_text.hpp"
#include "json/utf8.hpp"
#include "model/rows.hpp"
#include "openapi/import_openapi.hpp"
#include "rpc/body_readers.hpp"
#include "rpc/cancellable_work.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"
#include "rpc/user_files.hpp"
#include "runtime/blocking.hpp"
#include "url/url.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::rpc {
namespace {

// A fetched document larger than this is refused instead of being held in memory.
constexpr std::size_t kMaxFetchedDocument = std::size_t{256} << 20;
// The whole fetch, its decoding and its text included, may take this much longer than the
// client's limit on its exchange: the exchange's own limit speaks first, this one ends what runs
// after it.
constexpr std::chrono::milliseconds kFetchGrace{5'000};

constexpr std::string_view kConnectFailed = "Không thể kết nối tới URL OpenAPI: ";
constexpr std::string_view kReadFailed = "Lỗi đọc nội dung từ URL: ";

std::string status_text(long code) {
  std::string_view phrase = http_client::standard_reason_phrase(code);
  return std::to_string(code) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// The address a fetch asks for; none when it is no http or https address.
std::optional<url::Url> document_url(const std::string& address) {
  auto target = url::Url::parse(env::normalize_url(address));
  if (!target.ok() || (target->scheme() != "http" && target->scheme() != "https"))
    return std::nullopt;
  return std::move(target).value();
}

// One GET of the document's address over the shared client; the body as text.
boost::asio::awaitable<Result<std::string>> fetch_document(std::shared_ptr<AppState> state,
                                                           std::string address) {
  const std::optional<url::Url> target = document_url(address);
  if (!target) {
    Result<std::string> refused = fail(std::string(kConnectFailed) + "builder error");
    co_return refused;
  }
  http_client::WireRequest request;
  request.method = "GET";
  request.url = target->href_without_fragment();
  request.max_body_bytes = kMaxFetchedDocument;
  http_client::TransferResult r =
      co_await state->http_client->exchange(std::move(request), target->host());

  Result<std::string> out = fail("");
  if (r.body_limit_exceeded) {
    out = fail(std::string(kReadFailed) + "the document is larger than 256 MiB");
  } else if (r.status == http_client::TransferStatus::body_failed ||
             (r.status == http_client::TransferStatus::timed_out && r.head_received)) {
    // The answer began and its body did not come whole (in time).
    out = fail(std::string(kReadFailed) + http_client::exchange_failure_description(r));
  } else if (!r.ok()) {
    out = fail(std::string(kConnectFailed) + http_client::exchange_failure_description(r));
  } else if (r.status_code < 200 || r.status_code > 299) {
    out = fail("Tải OpenAPI từ URL thất bại (HTTP " + status_text(r.status_code) + ")");
  } else {
    // The text grows with the document: made on the blocking pool.
    auto as_text = [body = std::move(r.body)]() mutable {
      return json::to_utf8_lossy(body.take_string());
    };
    out = co_await runtime::run_blocking(state->http_client->blocking_pool(), std::move(as_text));
  }
  co_return out;
}

Answer not_ok(std::string_view error) {
  return JsonAnswer().boolean("ok", false).text("error", error).finish();
}

struct SavedImport {
  storage::SaveError collection_error;  // the collection could not be written: nothing added
  storage::SaveError save_error;        // a later write that failed
  storage::CollectionList collections;
  std::vector<Environment> environments;
  std::optional<Uuid> active_env_id;
};

// Adds the collection and, when there is one, the environment, which becomes the active one.
SavedImport save_import(storage::Store& store, openapi::OpenApiImport& imported) {
  return store.transact([&](storage::Store::Txn& txn) {
    SavedImport out;
    out.collection_error = txn.save_collection(imported.collection);
    if (out.collection_error) return out;
    txn.model.collections.push_back(std::move(imported.collection));
    if (imported.environment) {
      Environment& env = *imported.environment;
      out.save_error = txn.save_environment(env);
      if (!out.save_error) {
        ensure_blank_variable_row(env);
        const Uuid id = env.id;
        txn.model.environments.push_back(std::move(env));
        out.save_error = txn.set_active_environment(id);
      }
    }
    out.collections = txn.collections();
    out.environments = txn.model.environments;
    out.active_env_id = txn.model.workspace.active_env_id;
    return out;
  });
}

}  // namespace

void add_openapi_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add_async(
      "POST", "/rpc/import/openapi",
      [state](std::string_view body) -> boost::asio::awaitable<Answer> {
        auto req = parse_import_openapi_rpc(body);
        if (!req) co_return invalid_json();
        std::optional<std::string> address;
        if (req->url) {
          std::string_view typed = trim(*req->url);
          if (!typed.empty()) address = std::string(typed);
        }
        boost::asio::thread_pool& pool = state->http_client->blocking_pool();

        std::string text;
        if (req->pick_file) {
          DialogStep step = co_await run_dialog_step(*state, platform::pick_openapi_file_spec());
          if (step.unavailable) co_return unavailable_answer(*step.unavailable);
          if (!step.path) co_return cancelled_answer();
          Result<std::string> read = co_await read_user_file(*state, *step.path);
          if (!read.ok()) co_return not_ok(std::string(kReadFailedPrefix) + read.error());
          text = std::move(read).value();
        } else if (address) {
          // The page cancels it as it cancels a send.
          const std::chrono::milliseconds limit =
              state->http_client->engine().settings().total_timeout + kFetchGrace;
          CancellableEnd<Result<std::string>> fetched = co_await run_cancellable(
              *state, req->call_id, limit, fetch_document(state, *address));
          if (fetched.timed_out) {
            const std::optional<url::Url> target = document_url(*address);
            co_return not_ok(std::string(kReadFailed) + "operation timed out for url (" +
                             (target ? target->href_without_fragment() : *address) + ")");
          }
          if (!fetched.value) co_return cancelled_answer();
          if (!fetched.value->ok()) co_return not_ok(fetched.value->error());
          text = std::move(*fetched.value).value();
        } else {
          text = req->content.value_or("");
        }

        // A large document takes a while to convert: off the connection threads.
        auto convert = [text = std::move(text), address, use_env_var = req->use_env_var] {
          std::optional<std::string_view> source;
          if (address) source = *address;
          return openapi::import_openapi(text, source, use_env_var);
        };
        Result<openapi::OpenApiImport> imported =
            co_await runtime::run_blocking(pool, std::move(convert));
        if (!imported.ok()) co_return not_ok(imported.error());

        const Uuid collection_id = imported->collection.id;
        const std::string name = imported->collection.name;
        const std::size_t count = imported->collection.requests.size();
        const std::size_t samples_cut = imported->operations_cut;
        SavedImport saved = save_import(state->store, imported.value());
        if (saved.collection_error) co_return not_ok(*saved.collection_error);
        JsonAnswer answer;
        answer.boolean("ok", true)
            .collections(saved.collections)
            .environments(saved.environments)
            .optional_uuid("active_env_id", saved.active_env_id)
            .uuid("collection_id", collection_id)
            .text("name", name)
            .u64("count", count);
        // The operations whose samples the import's budget cut: the page says so.
        if (samples_cut > 0) answer.u64("samples_cut", samples_cut);
        co_return answer.save_error(saved.save_error).finish();
      });
}

}  // namespace tarmel::rpc
