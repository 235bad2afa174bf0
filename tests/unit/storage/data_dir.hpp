#pragma once
// A data directory in a temporary folder, and helpers to look at its files.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "storage/loader.hpp"
#include "storage/record_files.hpp"
#include "storage/store.hpp"
#include "temp_dir.hpp"

namespace tarmel::storage::testing {

struct DataDir {
  TempDir tmp;
  StoragePaths paths = StoragePaths::under(tmp.path() / "data");

  DataDir() {
    if (create_data_dirs(paths)) throw std::runtime_error("cannot create data dirs");
  }
  // A loaded folder's write order file goes with the folder; the next test starts without one.
  ~DataDir() { open_write_order({}); }
  std::unique_ptr<Store> load() { return std::make_unique<Store>(paths, load_app_state(paths)); }
  std::vector<std::string> collection_files() const { return names_in(paths.collections_dir); }
  std::vector<std::string> environment_files() const { return names_in(paths.environments_dir); }
  std::string collection_file(const Collection& c) const {
    return slurp(paths.collections_dir / (*c.file_stem + ".json"));
  }
};

// A Uuid from 32 hex digits.
inline Uuid uuid(std::string_view hex32) {
  return Uuid::parse(hex32).value();
}

inline ApiRequest named_request(std::string name, FolderPath folder = {}) {
  ApiRequest r = new_request();
  r.name = std::move(name);
  r.folder_path = std::move(folder);
  return r;
}

// The files python's json module would write for the same value, when python3 exists.
// Gives the files (relative names) whose bytes differ; "skip" when python3 is missing.
inline std::vector<std::string> files_differing_from_python(const std::filesystem::path& dir) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) return {"skip"};
  const std::filesystem::path out = dir.parent_path() / "python-check.txt";
  std::string cmd = "python3 - '" + dir.string() + "' > '" + out.string() +
                    "' <<'PY'\n"
                    "import json, os, sys\n"
                    "root = sys.argv[1]\n"
                    "for base, _, files in os.walk(root):\n"
                    "    for f in files:\n"
                    "        if not f.endswith('.json'): continue\n"
                    "        p = os.path.join(base, f)\n"
                    "        raw = open(p, 'rb').read()\n"
                    "        want = (json.dumps(json.loads(raw.decode('utf-8')), indent=2, "
                    "ensure_ascii=False) + '\\n').encode('utf-8')\n"
                    "        if raw != want: print(os.path.relpath(p, root))\n"
                    "PY";
  if (std::system(cmd.c_str()) != 0) return {"python failed"};
  std::vector<std::string> bad;
  std::string text = slurp(out);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    bad.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return bad;
}

}  // namespace tarmel::storage::testing
