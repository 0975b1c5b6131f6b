// The compiled segment of the run driver's tests: a C++ function.
#pragma once

#include <functional>

#include "core/workspace.h"

namespace veskal::test {
extern std::function<void(Workspace&)> model;
}
