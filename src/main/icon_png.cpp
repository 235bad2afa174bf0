// Writes the icon as PNG files: <dir>/<size>x<size>/apps/tarmel.png for each size given.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/icon.hpp"

// Each size argument yields one square icon, written in the order given.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <dir> <size>...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const int size = std::stoi(argv[i]);
    auto rgba = tarmel::platform::render_icon_rgba(size);
    // The pixbuf wraps the RGBA bytes in place: 8 bits per channel with alpha, rows of size * 4
    // bytes, no destroy function, so rgba must outlive pb, which it does within this iteration.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                             size * 4, nullptr, nullptr);
    const auto out = dir / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec;
    // A directory that cannot be made is not reported here; the save below then fails.
    std::filesystem::create_directories(out, ec);
    GError* error = nullptr;
    const std::string file = (out / "tarmel.png").string();
    // A missing pixbuf counts as a failure with no GError, hence the "?" text.
    const bool ok = pb && gdk_pixbuf_save(pb, file.c_str(), "png", &error, nullptr);
    if (pb) g_object_unref(pb);
    if (!ok) {
      std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), error ? error->message : "?");
      if (error) g_error_free(error);
      // The first failing size ends the run with 1; files written for earlier sizes stay.
      return 1;
    }
  }
  return 0;
}
