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
// The poll of a loop's closing statement, which has moved the text position
// back onto a terminator. When a program runs and that is the line feed of
// a line that is not the last, the run loop polls next, at the same
// position, with nothing done in between; a key found by either poll stops
// the program there with the same report, and `go` goes on with the next
// line after either. So the run loop's poll is the one made then.
inline void poll_keyboard_after_jump(Workspace& ws) {
  if (ws.running && ws.ch() == kLineFeed && ws.pos < ws.program_end - 2) return;
  poll_keyboard(ws, true);
}

}  // namespace veskal
