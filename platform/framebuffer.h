// The graph screen as pixels: one palette index per pixel, row by row from
// the top left. The display draws into it; the views (a PNG file, a window,
// the terminal) only read it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace veskal {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Framebuffer {
  Framebuffer(int w, int h, int colour_count, double aspect)
      : width(w),
        height(h),
        colours(colour_count),
        pixel_aspect(aspect),
        pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}

  int width;
  int height;
  int colours;          // palette entries in use: 2 or 16
  double pixel_aspect;  // height of a pixel over its width on the original monitor
  std::array<Rgb, 16> palette{};
  std::vector<uint8_t> pixels;
  // Counts every change, so a view can tell whether it has drawn the latest.
  uint64_t generation = 0;

  uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  void set(int x, int y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x)] = colour;
    ++generation;
  }
};

}  // namespace veskal
