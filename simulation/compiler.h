// The DYNAMIC segment compiler's expression compiler (compile_segment is
// declared with the run's other calls in simulation/segment.h).
#pragma once

#include "core/workspace.h"
#include "simulation/emitter.h"

namespace veskal {

// Compiles the REAL expression at the text position into operations that
// leave its value on the operand stack; the text position is left on the
// first character that does not belong to it. Array subscripts are
// evaluated now; user FUNCTIONs are expanded in line.
void compile_expr(Workspace& ws, Emitter& emitter);

}  // namespace veskal
