#pragma once
// Starting other programs without waiting for them, and pointing the user at a file.

#include <filesystem>
#include <string>
#include <vector>

namespace tarmel::platform {

// Starts `program` (a path, or a name looked up in PATH when it holds no "/") with `args`,
// the current environment and working folder, without waiting for it. The child is reaped
// by a detached thread when `reap` is set. False when it could not be started.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args, bool reap);

// Shows `file` in the desktop's file manager: the freedesktop FileManager1 ShowItems call on
// the session bus, else xdg-open on its folder. Best effort; failures are ignored.
void show_in_file_manager(const std::filesystem::path& file);

}  // namespace tarmel::platform
