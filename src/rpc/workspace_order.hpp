#pragma once
// The order of one page's workspace saves. A page numbers its saves (`seq`, growing) under an
// id of its own load (`page_id`); a save sent as the page goes away may overtake one still in
// flight, and the older one, arriving later, must not undo it. A save numbered at or below the
// newest applied for its page is dropped. Saves without a page id are applied as they come.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarmel::rpc {

class WorkspaceSaveOrder {
 public:
  // The pages remembered: the ones that saved most recently. A page whose turn has passed
  // (this many other page loads saved after it) is treated as new again.
  static constexpr std::size_t kPagesKept = 16;
  // The longest page id taken (the page sends a UUID).
  static constexpr std::size_t kPageIdBytes = 64;

  // Runs `apply` (the save) unless it is older than a save already applied for the same page;
  // gives whether it ran. Saves are checked, applied and recorded one at a time.
  bool apply_if_newest(const std::optional<std::string>& page_id, std::uint64_t seq,
                       const std::function<void()>& apply);

 private:
  std::mutex mu_;
  // Page id and its newest applied number, the most recent saver last.
  std::vector<std::pair<std::string, std::uint64_t>> pages_;
};

}  // namespace tarmel::rpc
