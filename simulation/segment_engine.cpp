// The evaluation of the compiled segment by the engine that runs it.
#include "simulation/engines.h"
#include "simulation/segment.h"

namespace veskal {

void run_segment(Workspace& ws) {
  run_portable_segment(ws);
}

}  // namespace veskal
