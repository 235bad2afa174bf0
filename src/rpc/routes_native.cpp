// Clipboard text and the plain file pick of multipart fields. Without a window these
// answer at once with `unavailable` so that the page uses the browser's own means.
#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"
#include "rpc/user_files.hpp"

namespace tarmel::rpc {

namespace asio = boost::asio;

void add_native_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  // A clipboard without text reads as "".
  table.add_async("GET", "/rpc/clipboard/read",
                  [state](std::string_view) -> asio::awaitable<Answer> {
                    auto text = co_await read_clipboard(*state);
                    JsonAnswer answer;
                    answer.text("text", text ? *text : std::string());
                    if (!state->native->has_window()) answer.boolean("unavailable", true);
                    co_return answer.finish();
                  });

  // Only a text that is really on the clipboard is answered ok.
  table.add_async("POST", "/rpc/clipboard/write",
                  [state](std::string_view body) -> asio::awaitable<Answer> {
                    auto req = parse_clipboard_write_rpc(body);
                    if (!req) co_return invalid_json_not_ok();
                    if (auto error = co_await write_clipboard(*state, std::move(req->text))) {
                      JsonAnswer answer;
                      answer.boolean("ok", false).text("error", *error);
                      if (!state->native->has_window()) answer.boolean("unavailable", true);
                      co_return answer.finish();
                    }
                    co_return ok_true();
                  });

  // The body is never read.
  table.add_async("POST", "/rpc/pick-file", [state](std::string_view) -> asio::awaitable<Answer> {
    DialogStep step = co_await run_dialog_step(*state, platform::pick_any_file_spec());
    JsonAnswer answer;
    if (step.path) {
      answer.text("path", display_path(*step.path));
    } else {
      answer.null("path");
    }
    if (step.unavailable) answer.text("error", *step.unavailable).boolean("unavailable", true);
    co_return answer.finish();
  });
}

}  // namespace tarmel::rpc
