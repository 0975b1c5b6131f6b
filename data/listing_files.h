// Listings written to files: the exit listing in DOVIZO.LST.
#pragma once

#include "core/workspace.h"

namespace veskal {

// Writes the whole program to DOVIZO.LST, as the system does when it ends.
// The listing goes to a new file that replaces the old one only when it is
// whole; when the start-up file was not read to its end, the old file is
// kept as DOVIZO.BAK. Errors 11 and 106 (the old file then stays).
void write_exit_listing(Workspace& ws);

}  // namespace veskal
