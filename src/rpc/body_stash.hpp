#pragma once
// Response bodies the page fetches apart from the send's answer (a large body then reaches the
// page as plain text it can read piece by piece, not inside a JSON string).

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "http_client/client_settings.hpp"

namespace tarmel::rpc {

// Each body is handed out once: it leaves the stash as its reader asks for it, so a read cut
// short (the reader gone) lets it go with the read. A body is kept until it is taken or its
// time has passed, never pushed out by a newer one; the bodies kept together hold at most the
// budget, and a body that does not fit is refused instead.
class BodyStash {
 public:
  using Text = std::shared_ptr<const std::string>;
  using Clock = std::chrono::steady_clock;
  // How long a body waits for its caller.
  static constexpr std::chrono::seconds kKeepFor{120};

  // The budget is never below the largest answer a send holds, so that one can always be kept.
  explicit BodyStash(std::size_t budget = http_client::kDefaultMaxResponseBytes,
                     Clock::duration keep_for = kKeepFor)
      : budget_(budget), keep_for_(keep_for) {}

  struct Kept {
    std::string ref;          // a fresh random id
    Clock::time_point until;  // when it goes unless taken before
  };
  // Keeps the text; fails with "Response body not kept: …" when the bodies waiting would
  // then hold more than the budget (nothing kept is let go for it).
  Result<Kept> put(std::string text, Clock::time_point now = Clock::now());
  // The text, left in place; null for an unknown, taken or expired reference.
  Text find(std::string_view ref);
  // Removes the text and gives it; null for an unknown, taken or expired reference.
  Text take(std::string_view ref);
  // Lets the body go when its time has passed at `now`; otherwise gives the time it is kept
  // until (none: it is gone).
  std::optional<Clock::time_point> expire(std::string_view ref,
                                          Clock::time_point now = Clock::now());

  void set_budget(std::size_t budget);
  std::size_t budget() const;
  // Bytes of the bodies kept now.
  std::size_t held_bytes() const;

 private:
  struct Entry {
    Text text;
    Clock::time_point until;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> bodies_;
  std::size_t held_ = 0;
  std::size_t budget_;
  Clock::duration keep_for_;
};

}  // namespace tarmel::rpc
