/*
 * Starts helper programs without waiting for them and shows a file in the desktop's file manager.
 * spawn_detached copies the program and arguments into owned strings, builds a null-terminated
 * argv over them, and spawns a child that inherits only descriptors 0 to 2. When `reap` is set, a
 * detached thread waits for the child. show_in_file_manager first tries the ShowItems call over
 * the session bus, and only when that gives no reply does it spawn xdg-open on the file's folder,
 * with reaping.
 */
#include "platform/show_file.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

// The process environment, passed as is to posix_spawn and posix_spawnp so the child sees the same
// variables.
extern char** environ;

namespace tarmel::platform {

bool spawn_detached(const std::string& program, const std::vector<std::string>& args, bool reap) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv takes its pointers only after owned is complete, so no later growth of owned can move the
  // strings they point into.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets the standard streams only: not this process's sockets and files.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  // Every descriptor from 3 upward is closed in the child. When this setup fails, the actions
  // object is destroyed before returning false.
  if (::posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  pid_t pid = 0;
  // A name with no slash is looked up in PATH through posix_spawnp: "xdg-open" is searched, while
  // "/usr/bin/foo" is run as given.
  const bool search = program.find('/') == std::string::npos;
  const int rc =
      search ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
             : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  if (reap) {
    try {
      std::thread([pid] {
        int status = 0;
        // The wait is retried when a signal interrupts it, so the child is still reaped instead of
        // being left behind.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // Without a thread the child stays a zombie until this process ends; harmless.
    }
  }
  return true;
}

namespace {

bool show_over_dbus(const std::filesystem::path& file) {
  // No session bus address: do not let GIO try to launch one.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset or empty address gives false before any connection is tried.
  if (address == nullptr || *address == '\0') return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    // The call waits at most 5000 ms. A URI that cannot be built, an error reply or a timeout all
    // leave shown false, so the caller falls back.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      shown = true;
    }
    g_clear_error(&error);
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

}  // namespace

void show_in_file_manager(const std::filesystem::path& file) {
  // The fallback opens the folder that holds the file, not the file itself.
  if (show_over_dbus(file)) return;
  (void)spawn_detached("xdg-open", {file.parent_path().string()}, true);
}

}  // namespace tarmel::platform
