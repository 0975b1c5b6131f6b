// The graph screen saved as a PNG file: the framebuffer pixel for pixel in
// indexed colour, with the screen's pixel aspect in its pHYs chunk.
#pragma once

#include <string>

#include "platform/framebuffer.h"

namespace veskal {

// False when the file cannot be written (a partial file is removed).
bool write_png(const std::string& path, const Framebuffer& screen);

}  // namespace veskal
