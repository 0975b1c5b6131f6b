// The graph screen saved as a PNG file: the framebuffer pixel for pixel in
// indexed colour, with the screen's pixel aspect in its pHYs chunk.
#pragma once

#include <string>

#include "platform/framebuffer.h"

namespace veskal {

// Writes the file through a ReplacementFile: a reader never sees a part of
// it, and the file it replaces stays as it was when the writing fails (the
// return is then false).
bool write_png(const std::string& path, const Framebuffer& screen);

}  // namespace veskal
