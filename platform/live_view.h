// The choice of the live view of the graph screen: a window where a
// graphical display can be reached (DISPLAY or WAYLAND_DISPLAY set, and the
// program built with SDL2), otherwise braille on the terminal where the
// console draws its screen on one, otherwise none (a stream).
#pragma once

#include <memory>

#include "platform/console.h"
#include "platform/graphics_view.h"

namespace veskal {

class TerminalConsole;

// The graph screen in braille over the whole terminal of `console`.
class TerminalGraphView final : public GraphicsView {
 public:
  explicit TerminalGraphView(TerminalConsole& console) : console_(console) {}
  ~TerminalGraphView() override;
  TerminalGraphView(const TerminalGraphView&) = delete;
  TerminalGraphView& operator=(const TerminalGraphView&) = delete;
  void show(const Framebuffer& screen) override;
  void leave() override;

 private:
  TerminalConsole& console_;
};

// The view for `console`, which must outlive it.
std::unique_ptr<GraphicsView> make_graphics_view(Console& console);

}  // namespace veskal
