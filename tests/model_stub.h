// The model of the run driver's tests: a C++ function in place of the
// compiled segment, handed to run_model.
#pragma once

#include <functional>

#include "core/workspace.h"
#include "simulation/run_driver.h"

namespace veskal::test {

inline std::function<void(Workspace&)> model;

inline void evaluate_model(Workspace& ws) {
  if (model) model(ws);
}
// The run of `drun` with `model` as its segment.
inline void run_with_model(Workspace& ws) {
  run_model(ws, evaluate_model);
}

}  // namespace veskal::test
