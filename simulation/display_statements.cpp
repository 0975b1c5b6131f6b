/*
 * Carries out the display and plot statements, reading their operands at ws.pos and passing the
 * results to the run's GraphScreen. That screen may be null; plot operands and the value after C
 * or N are still evaluated then, so the text position advances past them. Both statements take
 * pattern and colour values through low_byte.
 */
#include "simulation/display_statements.h"

#include <cmath>

#include "core/error.h"
#include "language/complex_eval.h"
#include "language/evaluator.h"
#include "language/numbers.h"
#include "simulation/graph_screen.h"

namespace veskal {

namespace {

// An expression's value truncated toward zero, its low byte.
uint8_t low_byte(Workspace& ws) {
  // The mask wraps instead of refusing: 256 gives 0 and -1 gives 255.
  return static_cast<uint8_t>(truncate_to_int(eval_real(ws)) & 0xFF);
}

}  // namespace

void stmt_display(Workspace& ws) {
  GraphScreen* screen = graph_screen(ws);
  const uint8_t letter = ws.ch();
  ++ws.pos;
  switch (letter) {
    case '0':
      ws.display_switch = 0;
      return;
    case '1':
      ws.display_switch = 1;
      return;
    case '2':
      if (!ws.running && screen && screen->state().graphics_mode != 0) raise(kIllegalInCommandMode);
      if (!ws.graphics_shown) raise(kDisplayNeedsRun);
      ws.display_switch = -1;
      return;
    case 'C':
    case 'N': {
      const uint8_t value = low_byte(ws);
      if (screen) screen->set_pattern(letter == 'C', value);
      return;
    }
    case 'A':
    case 'B':
    case 'F':
    case 'M':
    case 'P':
    case 'S':
    case 'Z':
      if (screen)
        screen->display_letter(ws, letter);
      else if (letter == 'F' || letter == 'M')
        return_to_text_mode(ws);
      return;
    default:
      // Puts the position back on the unknown letter before the error is raised.
      --ws.pos;
      raise(kUndefinedStatement);
  }
}

void stmt_plot(Workspace& ws) {
  const int start = ws.pos;
  float x = 0.0f, y = 0.0f;
  bool complex = false;
  try {
    x = eval_real(ws);
  } catch (const VeskalError& e) {
    // Only this error leads to a second reading, as COMPLEX from the same start; others pass on.
    if (e.code != kRealOrIntegerOnly) throw;
    // The failed REAL try has put the evaluator's stacks back already.
    ws.pos = start;
    const Complex z = eval_complex(ws);
    x = z.re;
    y = z.im;
    complex = true;
  }
  if (!complex) {
    if (ws.ch() != ',') raise(kArgumentDelimiter);
    ++ws.pos;
    y = eval_real(ws);
  }
  GraphScreen* screen = graph_screen(ws);
  const float limit = std::fabs(screen ? screen->state().frame_scale : 1.0f);
  // Written as a negated test so that a NaN is refused too. With a frame scale of 2, -2 passes and
  // 2.5 raises.
  if (!(std::fabs(x) <= limit && std::fabs(y) <= limit)) raise(kDisplayScaleOverload);
  // -1 marks an omitted colour; low_byte gives 0 to 255, so the two can't clash.
  int colour = -1;
  if (ws.ch() == ',') {
    ++ws.pos;
    colour = low_byte(ws);
  }
  if (screen) screen->graph_point(ws, x, y, colour);
}

}  // namespace veskal
