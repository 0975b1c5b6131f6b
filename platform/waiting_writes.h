// Writes that must not wait for a reader who is away once a signal has
// asked the session to end: a named pipe that nobody opens, or one whose
// reader takes nothing.
#pragma once

#include <cstdio>
#include <string>

namespace veskal {

// True when `name` is a named pipe that nobody holds open for reading, so
// that an open for writing would wait for a reader.
bool pipe_without_reader(const std::string& name);

// From now on a write to `f` that would wait (a pipe or a device that takes
// nothing more) fails at once instead; a regular file is written as ever.
void never_wait_writing(std::FILE* f);

}  // namespace veskal
