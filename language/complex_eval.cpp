// Placeholder until the complex evaluator lands.
#include "language/complex_eval.h"

#include "core/error.h"

namespace veskal {
Complex eval_complex(Workspace&) {
  raise(1);
}
}  // namespace veskal
