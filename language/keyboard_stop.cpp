#include "language/keyboard_stop.h"

#include "core/error.h"
#include "core/symbol_table.h"

namespace veskal {

void keyboard_stop(Workspace& ws, bool at_terminator) {
  if (!ws.running) {
    // A command line cannot be continued: its loops go, and the frames of
    // a stopped program below them stay for `go`.
    for (Frame* f = top_frame(ws); f && f->kind != FrameKind::kCall && f->after < kProgramStart;
         f = top_frame(ws))
      pop_frame(ws);
    raise(kStopEnd);
  }
  if (!at_terminator) raise(kStopEnd);
  ws.resume_in_line = true;
  raise(kStopKey);
}

}  // namespace veskal
