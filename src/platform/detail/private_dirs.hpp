#pragma once

#include <filesystem>

namespace tarmel::platform::detail {

// Creates `dir` and its missing parents with mode 0700; true when `dir` is a folder after.
bool make_private_dirs(const std::filesystem::path& dir);

}  // namespace tarmel::platform::detail
