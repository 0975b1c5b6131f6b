// The graph screen saved as a PNG file: the framebuffer pixel for pixel in
// indexed colour, with the screen's pixel aspect in its pHYs chunk.
#pragma once

#include <string>

#include "platform/framebuffer.h"

namespace veskal {

// False when the file cannot be written (a partial file is removed).
bool write_png(const std::string& path, const Framebuffer& screen);

// The pHYs pixels per unit (x, y) that give `aspect` (height of a pixel
// over its width): the smallest whole numbers whose ratio it is, to one part
// in a million.
void aspect_units(double aspect, unsigned& per_unit_x, unsigned& per_unit_y);

}  // namespace veskal
