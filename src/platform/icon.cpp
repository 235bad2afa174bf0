#include "platform/icon.hpp"

#include <algorithm>
#include <cmath>

namespace tarmel::platform {
namespace {

struct Rgba {
  double r, g, b, a;
};

// Coverage of the mark's shapes at a point of the unit square (0..1 both ways).
// The mark: a rounded tile with a diagonal gradient, a white "T" and an amber dot at the
// foot of its stem, like a request leaving.
Rgba shade(double x, double y) {
  // Rounded tile.
  const double r = 0.22, m = 0.04;
  double dx = std::max({m + r - x, 0.0, x - (1 - m - r)});
  double dy = std::max({m + r - y, 0.0, y - (1 - m - r)});
  bool in_tile = x >= m && x <= 1 - m && y >= m && y <= 1 - m && (dx * dx + dy * dy <= r * r);
  if (!in_tile) return {0, 0, 0, 0};
  const double t = (x + y) / 2;
  Rgba c{0.10 + 0.05 * t, 0.42 - 0.18 * t, 0.62 - 0.10 * t, 1};  // teal to deep blue
  const bool bar = y >= 0.22 && y <= 0.36 && x >= 0.22 && x <= 0.78;
  const bool stem = x >= 0.43 && x <= 0.57 && y >= 0.22 && y <= 0.66;
  if (bar || stem) return {0.97, 0.98, 1.0, 1};
  const double ox = x - 0.5, oy = y - 0.78;
  if (ox * ox + oy * oy <= 0.085 * 0.085) return {1.0, 0.70, 0.20, 1};
  return c;
}

}  // namespace

std::vector<std::uint8_t> render_icon_rgba(int size) {
  if (size <= 0) return {};
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  constexpr int kSamples = 4;  // 4 × 4 samples per pixel smooth the edges
  for (int py = 0; py < size; ++py) {
    for (int pxl = 0; pxl < size; ++pxl) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Rgba c = shade((pxl + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      auto* o = &px[(static_cast<std::size_t>(py) * size + pxl) * 4];
      auto to8 = [](double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      };
      o[0] = a > 0 ? to8(r / a) : 0;
      o[1] = a > 0 ? to8(g / a) : 0;
      o[2] = a > 0 ? to8(b / a) : 0;
      o[3] = to8(a / (kSamples * kSamples));
    }
  }
  return px;
}

}  // namespace tarmel::platform
