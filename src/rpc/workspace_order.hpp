#pragma once
// The order of one page's workspace saves. A page numbers its saves (`seq`, growing) under an
// id of its own load (`page_id`); a save sent as the page goes away may overtake one still in
// flight, and the older one, arriving later, must not undo it. A save numbered at or below the
// newest applied for its page is dropped. Saves without a page id are applied as they come.
//
// A page going away may send its tabs as a patch instead (a tab's body of megabytes is too
// large for a request that outlives the page): the tabs with their long bodies left empty, and
// each such body as a span of a body of a save applied before, replaced. For that the long
// bodies of a page's newest applied save are kept; a patch applies only to the save it names.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::rpc {

class WorkspaceSaveOrder {
 public:
  // The pages remembered: the ones that saved most recently. A page whose turn has passed
  // (this many other page loads saved after it) is treated as new again.
  static constexpr std::size_t kPagesKept = 16;
  // The longest page id taken (the page sends a UUID).
  static constexpr std::size_t kPageIdBytes = 64;
  // Bodies kept for patches: only those of at least this many bytes (the page patches no
  // shorter one), and at most this many bytes in all, the most recent savers' first.
  static constexpr std::size_t kBodyMinBytes = 16 * 1024;
  static constexpr std::size_t kBodyBytesKept = 96u << 20;

  // The request bodies of a save's tabs, by tab (none: a body too short to be kept).
  using Bodies = std::vector<std::optional<std::string>>;

  // Runs `apply` (the save) unless it is older than a save already applied for the same page;
  // gives whether it ran. Saves are checked, applied and recorded one at a time. `bodies` are
  // the save's (the long ones are kept for later patches).
  bool apply_if_newest(const std::optional<std::string>& page_id, std::uint64_t seq,
                       const std::function<void()>& apply, Bodies bodies = {});

  struct BodyPatch {
    std::uint64_t tab = 0;   // the tab whose body this is
    std::uint64_t from = 0;  // the tab of the base save whose body it changes
    std::uint64_t at = 0;    // bytes at..at+remove of that body become `insert`
    std::uint64_t remove = 0;
    std::string_view insert;
  };
  enum class PatchResult { applied, older, base_not_held, not_read };
  // Applies the patch numbered `seq` of a page, whose tabs number `tabs`: unless it is older
  // than a save already applied, each body is made from the save `base_seq` and handed to
  // `apply` by tab. A body that cannot be made (its base body not kept, a span out of range or
  // inside a character, a tab past `tabs`, two for one tab, two from one base body) is
  // not_read; nothing is applied.
  PatchResult apply_patch(const std::string& page_id, std::uint64_t seq, std::uint64_t base_seq,
                          std::size_t tabs, const std::vector<BodyPatch>& patches,
                          const std::function<void(const Bodies&)>& apply);

 private:
  struct Page {
    std::string id;
    std::uint64_t seq = 0;
    Bodies bodies;  // of save `seq`, the long ones
  };
  void record(const std::string& id, std::uint64_t seq, Bodies bodies);

  std::mutex mu_;
  // The most recent saver last.
  std::vector<Page> pages_;
};

}  // namespace tarmel::rpc
