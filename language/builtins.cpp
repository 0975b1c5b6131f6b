// Placeholder until the built-in functions land.
#include "language/builtins.h"

#include "core/error.h"

namespace veskal {
float apply_builtin(Workspace&, int, float, float) {
  raise(1);
}
float random_next(Workspace&) {
  raise(1);
}
}  // namespace veskal
