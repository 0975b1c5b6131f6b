// What a run asks of the graph screen. The run driver calls these for plot
// lists (dispt, dispxy); the type listing is the driver's own text. Without
// a display in the workspace a plot list draws nothing.
#pragma once

#include "core/workspace.h"
#include "simulation/segment_lists.h"

namespace veskal {

class RunDisplay {
 public:
  virtual ~RunDisplay() = default;
  // At the start of a run with a plot list: a new frame (display switch 1)
  // or the frame already on the screen (display 2). Either way the time
  // origin becomes the present t.
  virtual void frame(Workspace& ws, bool new_frame) = 0;
  // After the heading text of a run's display statement.
  virtual void header(Workspace& ws, DisplayKind kind) = 0;
  // One communication point of the display list.
  virtual void point(Workspace& ws) = 0;
  // At the end of the run: the text cursor to the top left, the graph stays.
  virtual void end_run(Workspace& ws) = 0;
};

}  // namespace veskal
