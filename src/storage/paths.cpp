/*
 * Derives every storage path from one data folder and creates the folders that record files need.
 */
#include "storage/paths.hpp"

#include "storage/file_io.hpp"

namespace tarmel::storage {

StoragePaths StoragePaths::under(const std::filesystem::path& data_dir) {
  StoragePaths p;
  p.data_dir = data_dir;
  p.collections_dir = data_dir / "collections";
  p.environments_dir = data_dir / "environments";
  p.history_file = data_dir / "history.json";
  p.workspace_file = data_dir / "workspace.json";
  p.write_order_file = data_dir / "write_order.json";
  p.lock_file = data_dir / "tarmel.lock";
  return p;
}

std::optional<std::string> create_data_dirs(const StoragePaths& paths) {
  // The data folder comes first in the list, before its two record folders; the first failure ends
  // the loop and is returned with that folder's path.
  for (const auto* dir : {&paths.data_dir, &paths.collections_dir, &paths.environments_dir}) {
    if (auto err = make_private_dirs(*dir))
      return "Không thể tạo thư mục " + dir->string() + ": " + *err;
  }
  return std::nullopt;
}

}  // namespace tarmel::storage
