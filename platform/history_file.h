// The file that keeps the lines typed at the terminal from one session to
// the next: plain text, one line each, oldest first. Nothing here reaches
// the screen: a file that cannot be read or written costs its lines only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace veskal {

// The lines of `name`, at most the last `limit`. A file that does not exist
// reads as empty; false (with `lines` empty) when it exists but cannot be
// read whole.
bool read_history_file(const std::string& name, std::size_t limit, std::vector<std::string>& lines);

// Puts a file holding `lines` in place of `name`, the old file staying whole
// until the new one is; false when that could not be done.
bool write_history_file(const std::string& name, const std::vector<std::string>& lines);

}  // namespace veskal
