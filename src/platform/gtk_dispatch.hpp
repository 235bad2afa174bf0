#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace tarmel::platform {

// Queues `fn` to run on the GTK main thread (from any thread). GTK objects are touched
// only there; every other thread goes through this.
void dispatch_to_gtk(std::function<void()> fn);

// Runs `f` on the GTK main thread and gives its result (or exception) as a future. Never
// wait on the future from the GTK main thread itself.
template <class F>
auto call_on_gtk(F f) -> std::future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto result = task->get_future();
  dispatch_to_gtk([task] { (*task)(); });
  return result;
}

}  // namespace tarmel::platform
