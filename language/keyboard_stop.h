// Where a loop, a jump or a call looks at the keyboard, as the run loop does
// between lines.
#pragma once

#include "core/workspace.h"

namespace veskal {

// A waiting key, the interrupt key, or a signal that ends the session stops
// the work. The test is the console's flag, no system call.
// `at_terminator`: the text position stands on a statement's terminator, so
// that `go` can continue from there; elsewhere (inside an expression) the
// stop cannot be resumed.
[[noreturn]] void keyboard_stop(Workspace& ws, bool at_terminator);
inline void poll_keyboard(Workspace& ws, bool at_terminator) {
  if (ws.console.key_waiting()) keyboard_stop(ws, at_terminator);
}

}  // namespace veskal
