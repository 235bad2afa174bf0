// Start-up of tarmel: the order of the steps is the whole content of this file.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "http_client/http_client.hpp"
#include "json/utf8.hpp"
#include "platform/data_dir.hpp"
#include "platform/native_services.hpp"
#include "platform/open_files.hpp"
#include "platform/process_exit.hpp"
#include "platform/window.hpp"
#include "rpc/app_state.hpp"
#include "rpc/routes.hpp"
#include "rpc/server.hpp"
#include "runtime/runtime.hpp"
#include "storage/file_io.hpp"
#include "storage/folder_lock.hpp"
#include "storage/loader.hpp"
#include "storage/paths.hpp"
#include "tarmel_page.hpp"
#include "updater/installed_program.hpp"
#include "updater/restart_handoff.hpp"
#include "updater/stop_during_update.hpp"

namespace {

constexpr std::string_view kTokenPlaceholder = "__SESSION_TOKEN__";

std::string page_with_token(std::string_view page, const std::string& token) {
  std::string out;
  out.reserve(page.size());
  for (;;) {
    auto at = page.find(kTokenPlaceholder);
    out.append(page.substr(0, at));
    if (at == std::string_view::npos) break;
    out += token;
    page.remove_prefix(at + kTokenPlaceholder.size());
  }
  return out;
}

void print_usage() {
  std::cout << "Usage: tarmel [--headless]\n"
               "  --headless  run without a window and print the page address\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarmel;
  // Blocks of a MiB and more come straight from the system and go back to it when freed. By
  // default the allocator raises that line to the size of the largest block freed so far, so
  // after the first large stream message or body every later one is carved from the heap, whose
  // pages stay with the process long after the data has gone.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  platform::unblock_stop_signals();
  platform::ignore_broken_pipes();

  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--help" || arg == "-h") {
      print_usage();
      return 0;
    }
  }

  // Started by an update's install: wait until the program that started this one has ended,
  // before anything is read.
  updater::wait_for_restart_handoff();

  // Many connections must not run the process out of descriptors: the soft limit is
  // often far below the hard one.
  (void)platform::raise_open_file_limit();

  // The program's own file, learnt now: the one an update replaces. What an earlier update
  // left beside it goes first; an update that was never confirmed is undone, and this run
  // then becomes the program put back.
  const auto program = updater::InstalledProgram::current();
  if (program && updater::remove_update_leftovers(program->path))
    updater::run_put_back_program(*program, argv);

  if (!headless && !platform::init_gtk(&argc, &argv)) {
    std::cerr << "tarmel: no display is available; running headless\n";
    headless = true;
  }
  // Headless, SIGINT/SIGTERM are taken by the main thread alone: block them before any
  // other thread exists.
  if (headless) {
    platform::install_stop_handler();
    platform::block_stop_signals();
  }

  // The data directory, held by this program alone from here on: another program running with
  // it makes this start end, once a short wait (for a program that is just ending) has passed,
  // before any file of it was read or written. Where it cannot be locked at all, the start goes
  // on without the lock. Then its folders (a failure shows up later, when files are saved).
  const auto paths =
      storage::StoragePaths::under(platform::choose_data_dir(platform::current_data_dir_inputs()));
  (void)storage::make_private_dirs(paths.data_dir);
  const storage::FolderLock folder_lock =
      storage::lock_data_folder(paths, storage::kFolderLockWait);
  if (folder_lock.state == storage::FolderLock::State::busy) {
    const std::string text = storage::folder_in_use_text(paths.data_dir);
    std::cerr << "tarmel: " << text << "\n";
    if (!headless)
      platform::show_error_message(
          "Tarmel is already running",
          "It is using the data folder " + paths.data_dir.string() +
              ". Only one Tarmel at a time can use a data folder: go on in the one that runs.");
    platform::exit_process(1);
  }
  if (folder_lock.state == storage::FolderLock::State::unavailable) {
    std::cerr << "tarmel: the data folder cannot be locked (" << folder_lock.why
              << "); going on without the lock: another Tarmel started with this folder would "
                 "not be stopped\n";
  }
  (void)storage::create_data_dirs(paths);

  // The asynchronous runtime.
  std::unique_ptr<runtime::Runtime> rt;
  try {
    rt = std::make_unique<runtime::Runtime>();
  } catch (const std::exception& e) {
    std::cerr << "Failed to start the asynchronous runtime: " << e.what() << "\n";
    return 1;
  }

  // The stored model, or the first-run seed. TARMEL_MAX_DATA_FILE_BYTES sets the largest data
  // file read and written instead of the default (tests use a small one).
  if (const char* bound = std::getenv(storage::kMaxDataFileBytesVariable)) {
    if (auto bytes = parse_byte_count(bound)) {
      storage::set_max_data_file_bytes(*bytes);
    } else {
      std::cerr << "tarmel: " << storage::kMaxDataFileBytesVariable
                << " is not a count of bytes; the default bound holds\n";
    }
  }
  storage::StoredModel model = storage::load_app_state(paths);

  // The session token, which the page carries.
  std::string token;
  try {
    token = new_v4_text();
  } catch (const std::exception& e) {
    std::cerr << "Failed to make the session token: " << e.what() << "\n";
    return 1;
  }

  // The shared HTTP client with its two timing tables.
  // TARMEL_MAX_RESPONSE_BYTES sets the bound on a send's answer body instead of the default.
  http_client::ClientSettings client_settings;
  if (const char* bound = std::getenv(http_client::kMaxResponseBytesVariable)) {
    if (auto bytes = http_client::parse_max_response_bytes(bound)) {
      client_settings.max_response_bytes = *bytes;
    } else {
      std::cerr << "tarmel: " << http_client::kMaxResponseBytesVariable
                << " is not a count of bytes; the default bound holds\n";
    }
  }
  std::shared_ptr<http_client::HttpClient> client;
  try {
    client = std::make_shared<http_client::HttpClient>(rt->executor(), rt->blocking_pool(),
                                                       client_settings);
  } catch (const std::exception& e) {
    std::cerr << "Failed to build the instrumented HTTP client: " << e.what() << "\n";
    return 1;
  }

  // The shared state, the routes and the loopback server.
  auto state = std::make_shared<rpc::AppState>(
      paths, token, json::to_utf8_lossy(page_with_token(page::kPageHtml, token)), std::move(model));
  state->http_client = std::move(client);
  // Bodies waiting for their callers hold at most what one answer may: the largest answer
  // can always be kept.
  state->bodies.set_budget(client_settings.max_response_bytes);
  for (int i = 1; i < argc; ++i) state->launch_args.emplace_back(argv[i]);
  state->program = program;
  state->blocking_pool = &rt->blocking_pool();
  if (auto scripted = platform::make_scripted_services_from_env()) {
    state->native = std::move(scripted);
  } else {
    state->native = headless ? platform::make_headless_services() : platform::make_gtk_services();
  }
  auto config = std::make_shared<rpc::ServerConfig>();
  config->session_token = token;
  config->page_html = state->page_html;
  config->routes = rpc::build_route_table(state);
  config->escape_pool = &rt->blocking_pool();
  if (const char* log = std::getenv("TARMEL_RPC_LOG"); log && std::strcmp(log, "1") == 0) {
    config->access_log = [](const rpc::AccessRecord& r) {
      std::fprintf(stderr, "rpc %.*s %.*s %u ua=%.*s\n", static_cast<int>(r.method.size()),
                   r.method.data(), static_cast<int>(r.path.size()), r.path.data(),
                   static_cast<unsigned>(r.status), static_cast<int>(r.user_agent.size()),
                   r.user_agent.data());
    };
  }
  auto server = rpc::Server::start(config);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  const std::string address =
      "http://127.0.0.1:" + std::to_string((*server)->port()) + "/?t=" + token;
  state->set_stop_serving([weak = std::weak_ptr<rpc::Server>(*server)] {
    if (auto s = weak.lock()) s->stop();
  });

  // Ending the process: an update that is swapping the program's file first puts the previous
  // program back, then no new RPC work, and the store lock is taken and kept, so no data
  // file is cut short.
  auto before_exit = [state] {
    updater::settle_update_before_exit();
    state->prepare_exit();
  };

  if (headless) {
    std::cout << address << std::endl;
    platform::wait_for_stop_signal();
    before_exit();
    platform::exit_process(0);
  }

  // Tests that drive the window's back end (clipboard, dialogs) ask for its address.
  if (const char* print = std::getenv("TARMEL_PRINT_ADDRESS");
      print && std::strcmp(print, "1") == 0) {
    std::cout << address << std::endl;
  }

  // The window, its web view and the GTK main loop.
  platform::WindowOptions window;
  // The page reads large bodies the way that suits this window's engine.
  window.url = address + "&view=window";
  window.dirs = platform::webview_dirs();
  window.before_exit = before_exit;
  const std::string failure = platform::run_window(window);
  std::cerr << failure << "\n";
  platform::exit_process(1);
}
