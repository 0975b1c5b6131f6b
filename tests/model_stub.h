// The model of the run driver's tests: a C++ function in place of the
// compiled segment, handed to run_model.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/workspace.h"
#include "simulation/run_driver.h"
#include "simulation/slots.h"
#include "tests/test_support.h"

namespace veskal::test {

inline std::function<void(Workspace&)> model;

inline void evaluate_model(Workspace& ws) {
  if (model) model(ws);
}
// The run of `drun` with `model` as its segment.
inline void run_with_model(Workspace& ws) {
  run_model(ws, evaluate_model);
}

// A session set for a fresh run of `rule` with the states `x` at t = 0;
// the model goes with it.
struct ModelRun {
  Session s;
  Workspace& ws = *s.ws;
  float* r = ws.real_store.data();
  ModelRun(int rule, std::vector<float> x, float tmax, float dt, float nn) {
    ws.irule = rule;
    ws.state_count = static_cast<int>(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) r[k + 1] = x[k];
    r[slot::kT] = 0.0f;
    r[slot::kTMAX] = tmax;
    r[slot::kDT] = dt;
    r[slot::kNN] = nn;
    r[sim::kFreshStart] = 1.0f;
  }
  ModelRun(const ModelRun&) = delete;
  ModelRun& operator=(const ModelRun&) = delete;
  ~ModelRun() { model = nullptr; }
};

}  // namespace veskal::test
