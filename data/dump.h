// `dump`: every variable and array of the workspace.
#pragma once

#include "core/workspace.h"

namespace veskal {

void stmt_dump(Workspace& ws);

}  // namespace veskal
