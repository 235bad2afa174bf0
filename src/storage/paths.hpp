#pragma once
// Where the stored model lives.

#include <filesystem>
#include <optional>
#include <string>

namespace tarmel::storage {

struct StoragePaths {
  std::filesystem::path data_dir;
  std::filesystem::path collections_dir;   // data_dir / "collections"
  std::filesystem::path environments_dir;  // data_dir / "environments"
  std::filesystem::path history_file;      // data_dir / "history.json"
  std::filesystem::path workspace_file;    // data_dir / "workspace.json"
  std::filesystem::path write_order_file;  // data_dir / "write_order.json"
  std::filesystem::path lock_file;         // data_dir / "tarmel.lock" (folder_lock.hpp)

  static StoragePaths under(const std::filesystem::path& data_dir);
};

// Creates the data directory and its two record folders (mode 0700).
// Gives "Không thể tạo thư mục <folder>: <error>" on failure.
std::optional<std::string> create_data_dirs(const StoragePaths& paths);

}  // namespace tarmel::storage
