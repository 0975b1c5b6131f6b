// Where the graph screen is shown live while it is on: a window, or the
// terminal. The display tells the view when the graph screen comes on, when
// its pixels may have changed, and when the screen goes back to text mode;
// the view decides how often it really draws (it must never slow a run).
#pragma once

#include "platform/framebuffer.h"
#include "platform/screen_buffer.h"

namespace veskal {

// What brings the picture up to date with the text screen: the characters
// written while the graph is on stand over it, and are drawn into its
// pixels only when asked. A view that shows the pixels asks before it looks
// for changes while nobody draws (at the prompt, between program lines).
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // Draws what changed on `text` since the last call into the picture.
  virtual void update_picture(const ScreenBuffer& text) = 0;
};

class GraphicsView {
 public:
  virtual ~GraphicsView() = default;
  // The graph screen is on, or its pixels may have changed.
  virtual void show(const Framebuffer& screen) = 0;
  // Back to text mode: the view puts the text screen back.
  virtual void leave() = 0;
  // The source of the pictures shown (nullptr: none); it must outlive the
  // view or be taken back first. A view that shows the text by itself (the
  // terminal) needs none.
  virtual void set_source(PictureSource*) {}
};

// Shows nothing (stream mode, tests).
class NoGraphicsView final : public GraphicsView {
 public:
  void show(const Framebuffer&) override {}
  void leave() override {}
};

}  // namespace veskal
