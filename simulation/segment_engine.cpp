// The evaluation of the compiled segment by the engine that runs it: its
// machine code where there is some, the portable engine otherwise.
#include "simulation/engines.h"
#include "simulation/segment.h"

namespace veskal {

void run_segment(Workspace& ws) {
  if (native_entry(ws))
    run_native_segment(ws);
  else
    run_portable_segment(ws);
}

}  // namespace veskal
