/*
 * Checks two things: the size and corner alpha of the rendered icon, and that work handed to
 * dispatch_to_gtk or call_on_gtk from another thread runs when the default GLib main context is
 * iterated on the test thread.
 */
#include <glib.h>

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "platform/gtk_dispatch.hpp"
#include "platform/icon.hpp"

using namespace tarmel::platform;

TEST(Icon, SizesAndTransparentCorners) {
  for (int size : {16, 64, 256}) {
    auto px = render_icon_rgba(size);
    // Four bytes, RGBA, per pixel.
    ASSERT_EQ(px.size(), static_cast<std::size_t>(size * size * 4));
    EXPECT_EQ(px[3], 0) << size;                                         // top-left corner clear
    EXPECT_EQ(px[((size / 2) * size + size / 2) * 4 + 3], 255) << size;  // centre opaque
  }
  EXPECT_TRUE(render_icon_rgba(0).empty());
}

TEST(GtkDispatch, RunsOnTheLoopThreadAndGivesResults) {
  // The default GLib context stands in for the GTK main loop.
  const auto loop_thread = std::this_thread::get_id();
  std::atomic<bool> ran_on_loop{false};
  std::future<int> answer;
  std::thread other([&] {
    dispatch_to_gtk([&] { ran_on_loop = std::this_thread::get_id() == loop_thread; });
    answer = call_on_gtk([] { return 42; });
  });
  // Joining first shows that neither call blocks the calling thread while waiting for the loop.
  other.join();
  // Runs at most 100 non-blocking iterations, so the test cannot hang if the work is never queued.
  for (int i = 0; i < 100 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
       ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_TRUE(ran_on_loop.load());
  EXPECT_EQ(answer.get(), 42);
}
