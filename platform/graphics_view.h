// Where the graph screen is shown live while it is on: a window, or the
// terminal. The display tells the view when the graph screen comes on, when
// its pixels may have changed, and when the screen goes back to text mode;
// the view decides how often it really draws (it must never slow a run).
#pragma once

#include "platform/framebuffer.h"

namespace veskal {

class GraphicsView {
 public:
  virtual ~GraphicsView() = default;
  // The graph screen is on, or its pixels may have changed.
  virtual void show(const Framebuffer& screen) = 0;
  // Back to text mode: the view puts the text screen back.
  virtual void leave() = 0;
};

// Shows nothing (stream mode, tests).
class NoGraphicsView final : public GraphicsView {
 public:
  void show(const Framebuffer&) override {}
  void leave() override {}
};

}  // namespace veskal
