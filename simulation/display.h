// The run-time display back-ends. Both screens are described by one table
// of their geometry and defaults, so the drawing code is shared; each
// program is linked with the back-end file that names its screen.
#pragma once

#include <cstdint>

namespace veskal {

struct DisplayInfo {
  const char* name;  // "CGA" or "EGA"
  int width;
  int height;
  int colours;
  bool ega;              // colours, the dotted grid drawn in the header
  double pixel_aspect;   // height of a pixel over its width on the monitor
  int cell_height;       // pixels per text row (the cells are 8 wide)
  float x_span;          // x factor = x_span / frame scale
  float y_span;          // y factor = -y_span / frame scale
  float time_span;       // time factor = time_span / TMAX
  int zero_y;            // the zero line
  int bottom_y;          // the bottom grid line
  int x_first, x_last;   // accepted x of an x-y point
  uint8_t zero_default;  // CGA: zero-line pattern; EGA: grid colour
  uint8_t grid_default;  // CGA: grid-line pattern; EGA: first curve colour
  uint8_t text_colour;   // text written over the graph
  int scale_blanks;      // blanks written after the scale text
};

// A 4:3 monitor: 640 x 200 pixels are 2.4 times as high as wide, 640 x 350
// 1.37 times.
inline constexpr DisplayInfo kCgaDisplay{"CGA",  640, 200, 2,  false, 2.4,  8,    304.0f, 90.0f,
                                         608.0f, 90,  180, 24, 632,   0x93, 0x01, 1,      37};
inline constexpr DisplayInfo kEgaDisplay{"EGA", 640,    350,    16,     true, 480.0 / 350.0,
                                         14,    303.0f, 160.0f, 607.0f, 160,  320,
                                         25,    631,    7,      15,     15,   15};

// Provided by the back-end compiled into each program.
DisplayInfo display_info();

}  // namespace veskal
