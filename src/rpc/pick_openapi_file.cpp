#include "rpc/pick_openapi_file.hpp"

namespace tarmel::rpc {

// No native dialog is wired in yet: every call counts as a dialog that could not be shown.
std::optional<std::filesystem::path> pick_openapi_file() {
  return std::nullopt;
}

}  // namespace tarmel::rpc
