// Listings written to files: the exit listing in DOVIZO.LST.
#pragma once

#include "core/workspace.h"

namespace veskal {

// Writes the whole program to DOVIZO.LST, as the system does when it ends.
void write_exit_listing(Workspace& ws);

}  // namespace veskal
