// Placeholder until routines land.
#include "language/routines.h"

#include "core/error.h"

namespace veskal {
void define_routine(Workspace&, int) { raise(1); }
void call_routine(Workspace&, int) { raise(1); }
void return_from_routine(Workspace&) { raise(1); }
void stmt_end(Workspace&) { raise(1); }
}  // namespace veskal
