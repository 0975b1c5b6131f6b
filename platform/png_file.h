// The graph screen saved as a PNG file: the framebuffer pixel for pixel in
// indexed colour, with the screen's pixel aspect in its pHYs chunk and the
// texts the caller gives in tEXt chunks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/framebuffer.h"

namespace veskal {

// Writes the file through a ReplacementFile: a reader never sees a part of
// it, and the file it replaces stays as it was when the writing fails (the
// return is then false). Each of `texts` is a tEXt chunk: a keyword (1 to
// 79 characters, "Software", "Title", ...) and its Latin-1 text.
using PngTexts = std::vector<std::pair<std::string, std::string>>;
bool write_png(const std::string& path, const Framebuffer& screen, const PngTexts& texts = {});

}  // namespace veskal
