/*
 * Hands callables to the GLib main loop as one-shot idle sources.
 */
#include "platform/gtk_dispatch.hpp"

#include <glib.h>

namespace tarmel::platform {

void dispatch_to_gtk(std::function<void()> fn) {
  // Boxed on the heap; the destroy notify frees it after its single run.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tarmel::platform
