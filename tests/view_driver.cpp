// Shows a synthetic graph screen through the live view the program would
// choose, on the terminal it runs on, step by step as keys arrive: for the
// terminal tests of the views.
//   g   the graph screen comes on: a diagonal line and text over it, then
//       at once a second line, x = 160 from y = 150 down (drawn when its frame interval has passed)
//   l   back to the text screen
//   q   the end
#include <memory>
#include <string>

#include "platform/host_console.h"
#include "platform/live_view.h"

using namespace veskal;

int main() {
  prepare_process();
  std::string problem;
  std::unique_ptr<Console> console = make_host_console(problem);
  if (!console) return 1;
  std::unique_ptr<GraphicsView> view = make_graphics_view(*console);
  Framebuffer screen(640, 200, 2, 2.4);
  screen.palette[1] = Rgb{255, 255, 255};
  console->move_cursor(5, 60);
  console->write("TEXT SCREEN");
  try {
    for (;;) {
      const int k = console->read_key_silent();
      if (k == 'g') {
        for (int x = 0; x < 640; ++x) screen.set(x, x * 199 / 639, 1);
        console->move_cursor(23, 0);
        console->write("scale = 1");
        console->move_cursor(0, 0);
        view->show(screen);
        for (int y = 150; y < 200; ++y) screen.set(160, y, 1);
        view->show(screen);
      } else if (k == 'l') {
        view->leave();
      } else if (k == 'q') {
        break;
      }
    }
  } catch (const SessionEnd&) {
  }
  view.reset();
  console->flush();
  return 0;
}
