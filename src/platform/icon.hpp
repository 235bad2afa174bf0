#pragma once

#include <cstdint>
#include <vector>

namespace tarmel::platform {

// The product mark drawn at `size` × `size` pixels: 4 bytes per pixel (red, green, blue,
// alpha, not premultiplied), rows from top to bottom.
std::vector<std::uint8_t> render_icon_rgba(int size);

}  // namespace tarmel::platform
