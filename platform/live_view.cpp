/*
 * Passes the graph screen on to a live view and picks which one at start. The order of the tests
 * is the preference: window first, then the terminal, then a view that shows nothing.
 */
#include "platform/live_view.h"

#include <cstdlib>

#include "platform/terminal_console.h"
#ifdef VESKAL_WINDOW_VIEW
#include "platform/window_view.h"
#endif

namespace veskal {

// Destroying the view while the graph is still on also puts the terminal back to text.
TerminalGraphView::~TerminalGraphView() {
  console_.leave_graph();
}

void TerminalGraphView::show(const Framebuffer& screen) {
  console_.show_graph(screen);
}

void TerminalGraphView::leave() {
  console_.leave_graph();
}

#ifdef VESKAL_WINDOW_VIEW
namespace {

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace
#endif

std::unique_ptr<GraphicsView> make_graphics_view(Console& console) {
  // Only a console at a terminal shows the graph live; a stream has the
  // PNG files.
  auto* terminal = dynamic_cast<TerminalConsole*>(&console);
  if (terminal == nullptr) return std::make_unique<NoGraphicsView>();
#ifdef VESKAL_WINDOW_VIEW
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) {
    // A display variable may be set with no display to reach; open then gives null and the choice
    // goes on to the terminal.
    if (std::unique_ptr<WindowView> window = WindowView::open(console)) return window;
  }
#endif
  if (terminal->draws_screen()) return std::make_unique<TerminalGraphView>(*terminal);
  return std::make_unique<NoGraphicsView>();
}

}  // namespace veskal
