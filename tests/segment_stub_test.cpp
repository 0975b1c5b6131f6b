// Until the model compiler is linked in, the run driver's tests supply the
// compiled segment as a C++ function: run_segment calls `model`.
#include <functional>

#include "simulation/segment.h"
#include "tests/model_stub.h"

namespace veskal {

namespace test {
std::function<void(Workspace&)> model;
}

void compile_segment(Workspace&) {}

void run_segment(Workspace& ws) {
  if (test::model) test::model(ws);
}

}  // namespace veskal
