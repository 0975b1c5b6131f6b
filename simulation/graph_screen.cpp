/*
 * Keeps a pixel picture of the graph and draws both the plotted points and the console's text into
 * it. A frame clears the picture and fixes the scale factors; samples and single points are then
 * mapped through those factors, and refresh copies changed text cells over the graph before the
 * view shows it. Leaving the graph, or starting a new frame over a shown one, saves the picture as
 * a numbered PNG file. The geometry comes from DisplayInfo, with branches where the CGA and EGA
 * grids, colours and letters differ.
 */
#include "simulation/graph_screen.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string_view>

#include "core/error.h"
#include "data/channels.h"
#include "data/number_format.h"
#include "language/numbers.h"
#include "platform/files.h"
#include "platform/png_file.h"
#include "simulation/glyphs.h"
#include "simulation/run_files.h"

namespace veskal {

namespace {

constexpr std::array<Rgb, 16> kEgaPalette = {{{0, 0, 0},
                                              {0, 0, 170},
                                              {0, 170, 0},
                                              {0, 170, 170},
                                              {170, 0, 0},
                                              {170, 0, 170},
                                              {170, 85, 0},
                                              {170, 170, 170},
                                              {85, 85, 85},
                                              {85, 85, 255},
                                              {85, 255, 85},
                                              {85, 255, 255},
                                              {255, 85, 85},
                                              {255, 85, 255},
                                              {255, 255, 85},
                                              {255, 255, 255}}};

// The vertical grid lines stand 152 pixels apart; the first, third and last are the left edge, the
// centre and the right edge below.
constexpr std::array<int, 5> kGridX = {24, 176, 328, 480, 632};
constexpr int kLeftX = 24;
constexpr int kRightX = 632;
constexpr int kCentreX = 328;

// x0 + round(v), or `none` when that lies outside first..last (or v is not
// a number).
int offset_pixel(int x0, double v, int first, int last, int none = -1) {
  const double p = static_cast<double>(x0) + round_half_even(v);
  // Written as a negated test so that a NaN, for which both comparisons are false, is also turned
  // away.
  if (!(p >= first && p <= last)) return none;
  return static_cast<int>(p);
}

}  // namespace

GraphScreen::GraphScreen(const DisplayInfo& info, GraphicsView& view)
    : info_(info), view_(view), pixels_(info.width, info.height, info.colours, info.pixel_aspect) {
  if (info_.ega) {
    pixels_.palette = kEgaPalette;
  } else {
    pixels_.palette[0] = {0, 0, 0};
    pixels_.palette[1] = {255, 255, 255};
  }
  state_.zero_pattern = info_.zero_default;
  state_.grid_pattern = info_.grid_default;
  state_.x_factor = info_.x_span;
  state_.y_factor = -info_.y_span;
  // The view now refers to this object, which is why the destructor takes the reference back; the
  // view must outlive the screen.
  view_.set_source(this);
}

GraphScreen::~GraphScreen() {
  view_.set_source(nullptr);
}

void GraphScreen::attach(Workspace& ws) {
  ws.display = this;
  // The hook looks the screen up when it is called instead of capturing `this`, so it does nothing
  // if another kind of display has been put in the workspace since.
  ws.leave_graphics = [](Workspace& w) {
    if (GraphScreen* g = graph_screen(w)) g->leave(w);
  };
}

GraphScreen* graph_screen(Workspace& ws) {
  return dynamic_cast<GraphScreen*>(ws.display);
}

// --- the text over the graph ---

void GraphScreen::draw_cell(int row, int column, const ScreenBuffer::Cell& cell, uint8_t colour) {
  // All the pixels of the cell are written, background included, so a changed character wipes the
  // part of the graph beneath it. Column 28 covers x 224 to 231.
  const int h = info_.cell_height;
  for (int r = 0; r < h; ++r) {
    uint8_t bits = glyph_row(cell.ch, r, h);
    if (cell.reverse) bits = static_cast<uint8_t>(~bits);
    for (int b = 0; b < 8; ++b)
      pixels_.set(column * 8 + b, row * h + r, (bits & (0x80 >> b)) ? colour : 0);
  }
}

void GraphScreen::scroll_pixels(long rows) {
  const int h = info_.cell_height;
  // Scrolling by more rows than the screen has is the same as clearing it, so the count is capped
  // before it is multiplied. One EGA row is 14 lines of 640 pixels, a shift of 8960.
  const long lines = std::min<long>(rows, ScreenBuffer::kRows) * h;
  const std::size_t shift = static_cast<std::size_t>(lines) * static_cast<std::size_t>(info_.width);
  auto& p = pixels_.pixels;
  if (shift >= p.size()) {
    std::fill(p.begin(), p.end(), 0);
  } else {
    std::copy(p.begin() + static_cast<std::ptrdiff_t>(shift), p.end(), p.begin());
    std::fill(p.end() - static_cast<std::ptrdiff_t>(shift), p.end(), 0);
  }
  ++pixels_.generation;
  const int n = static_cast<int>(std::min<long>(rows, ScreenBuffer::kRows));
  // The record of drawn cells moves up with the pixels, otherwise draw_text would compare the text
  // with the wrong rows. Going upwards reads each row before it is overwritten.
  for (int r = 0; r < ScreenBuffer::kRows; ++r)
    drawn_[static_cast<std::size_t>(r)] =
        r + n < ScreenBuffer::kRows ? drawn_[static_cast<std::size_t>(r + n)] : ScreenBuffer::Row{};
}

// Draws the cells that changed since the last call: the screen output that
// went to the text screen while the graph is on shows over the graph, as
// the graphics mode writes characters.
void GraphScreen::draw_text(const ScreenBuffer& screen) {
  // Scrolls are caught up first, so that the graph moves with its text; after that the cells are
  // compared at their new places.
  const long scrolls = screen.scrolls_ever() - scrolls_seen_;
  scrolls_seen_ = screen.scrolls_ever();
  if (scrolls > 0) scroll_pixels(scrolls);
  for (int r = 0; r < ScreenBuffer::kRows; ++r) {
    const ScreenBuffer::Row& now = screen.row_cells(r);
    ScreenBuffer::Row& drawn = drawn_[static_cast<std::size_t>(r)];
    if (now == drawn) continue;
    for (int c = 0; c < ScreenBuffer::kColumns; ++c) {
      const ScreenBuffer::Cell& cell = now[static_cast<std::size_t>(c)];
      // An unchanged cell is skipped, which preserves the curves and grid dots drawn over it.
      if (cell == drawn[static_cast<std::size_t>(c)]) continue;
      draw_cell(r, c, cell, info_.text_colour);
    }
    drawn = now;
  }
}

void GraphScreen::update_picture(const ScreenBuffer& text) {
  draw_text(text);
}

void GraphScreen::refresh(Workspace& ws) {
  draw_text(ws.console.screen());
  // Points set while the text screen is on are not shown: the view would
  // take the terminal for a graph that no statement ever leaves.
  if (ws.graphics_shown) view_.show(pixels_);
}

// --- entering and leaving the graph screen ---

void GraphScreen::enter_graphics(Workspace& ws) {
  // A graph still on the screen is saved before its pixels are cleared.
  if (ws.graphics_shown) leave(ws);
  std::fill(pixels_.pixels.begin(), pixels_.pixels.end(), 0);
  ++pixels_.generation;
  ws.console.set_text_mode();
  drawn_ = {};
  // Taken after the console's mode change, so that earlier scrolls are not applied to the new,
  // empty picture.
  scrolls_seen_ = ws.console.screen().scrolls_ever();
  state_.graphics_mode = 1;
  ws.graphics_shown = true;
}

std::string GraphScreen::next_file_name(const Workspace& ws, bool& created) const {
  std::string base;
  for (char c : ws.program_name) {
    // The base name ends at the first point, blank or NUL: a program `pend.x` gives `pend-001.png`
    // for the first graph, and an empty base falls back to GRAPH.
    if (c == '.' || c == ' ' || c == '\0') break;
    base.push_back(c);
  }
  if (base.empty()) base = "GRAPH";
  // The number is taken by creating its file, an empty placeholder, in one
  // step: another session in the folder cannot take it too, and a name that
  // exists in any form (a dangling symbolic link too) is skipped.
  for (int n = saved_ + 1;; ++n) {
    std::string number = std::to_string(n);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    std::string name = base + "-" + number + ".png";
    int errnum = 0;
    created = create_new_file(name, errnum);
    // Only an existing name moves on to the next number. On another error the name is returned
    // with `created` false, so that leave can report it instead of searching on without end.
    if (created || errnum != EEXIST) return name;
  }
}

void GraphScreen::leave(Workspace& ws) {
  draw_text(ws.console.screen());
  bool created = false;
  const std::string name = next_file_name(ws, created);
  const std::size_t dash = name.rfind('-');
  // The number is read back after the last dash, since the base may contain dashes itself; atoi
  // stops at the point. It is kept even when saving fails, so the next search starts beyond it.
  saved_ = std::atoi(name.c_str() + dash + 1);
  // The picture replaces this session's own placeholder.
  if (created && write_png(name, pixels_, picture_texts(ws))) {
    journal_line(ws, "-- graph saved in " + name);
  } else {
    // A failed write must not leave the placeholder behind; a file that this call did not create
    // is not touched.
    if (created) ::unlink(name.c_str());
    journal_line(ws, "-- graph could not be saved in " + name);
  }
  view_.leave();
}

// --- the frame ---

void GraphScreen::draw_frame(Workspace& ws) {
  float scale = real_slot(ws, slot::kScale);
  if (scale == 0.0f) scale = 1.0f;  // zero asks for the default
  state_.frame_scale = scale;
  state_.x_factor = info_.x_span / scale;
  // Negative because pixel rows count downwards. On the CGA a scale of 2 gives -45, so the values
  // 2 and -2 fall on rows 0 and 180, the top and bottom lines.
  state_.y_factor = -info_.y_span / scale;
  // Must come before the labels are written, because it resets the text mode and clears both the
  // pixels and the record of drawn cells.
  enter_graphics(ws);

  Console& c = ws.console;
  c.move_cursor(1, 0);
  c.write("+");
  c.move_cursor(12, 0);
  c.write("0");
  c.move_cursor(23, 0);
  c.write("-");
  c.end_line();
  const bool time_plot = segment_lists(ws).display_kind != DisplayKind::kXY;
  if (!time_plot) {
    c.write("  -1.0              -0.5                0.0");
    c.write("                0.5              1.0");
    c.end_line();
  } else {
    const float origin = real_slot(ws, slot::kT);
    const float tmax = real_slot(ws, slot::kTMAX);
    state_.time_origin = origin;
    // With TMAX 10 the CGA factor is 60.8 pixels per unit of time, so origin + 5 falls at 24 + 304
    // = 328, under the middle label.
    state_.time_factor = info_.time_span / tmax;
    c.move_cursor(24, 2);
    c.write(format_real(origin, 9));
    c.move_cursor(24, 36);
    c.write(format_real(origin + tmax * 0.5f, 9));
    c.move_cursor(24, 70);
    c.write(format_real(origin + tmax, -9));
    c.end_line();
  }
  c.write("scale = " + format_real(scale, 9));
  const int legend_column = 28;
  if (info_.ega) {
    c.move_cursor(24, legend_column);
    c.write("----");
  }
  c.write(std::string(static_cast<std::size_t>(info_.scale_blanks), ' '));
  draw_text(ws.console.screen());
  // The dashes are already recorded as drawn by draw_text, so painting them again in other colours
  // lasts until their cells change. From grid colour 15 they take 15, 14, 13 and 12.
  if (info_.ega) {
    // The legend: one dash in each of the first four curve colours.
    for (int i = 0; i < 4; ++i)
      draw_cell(ScreenBuffer::kRows - 1, legend_column + i,
                ws.console.screen().cell(ScreenBuffer::kRows - 1, legend_column + i),
                static_cast<uint8_t>((state_.grid_pattern - i) & 0x0F));
  } else {
    // The EGA grid is not drawn here: header, display_letter, or frame when no header follows,
    // adds it.
    draw_cga_grid(time_plot);
  }
  view_.show(pixels_);
}

void GraphScreen::draw_cga_grid(bool time_plot) {
  for (int x : kGridX)
    for (int y = 0; y <= info_.bottom_y; y += 2) pixels_.set(x, y, 1);
  const int axis = time_plot ? kLeftX : kCentreX;
  // The odd rows fill the gaps between the even dots, which makes the axis a solid line.
  for (int y = 1; y <= info_.bottom_y + 1; y += 2) pixels_.set(axis, y, 1);
  // The horizontal lines are written a byte (8 pixels) at a time.
  auto line = [&](int y, uint8_t pattern) {
    // Bit 7 is the leftmost pixel of each group of eight; pattern 0x01 lights x = 31, 39 and so
    // on. Zero bits are written as well, so these lines replace the vertical dots they cross and
    // have to be drawn after them.
    for (int x = kLeftX; x < kRightX; ++x) pixels_.set(x, y, (pattern >> (7 - x % 8)) & 1);
  };
  const int quarter = info_.bottom_y / 4;
  for (int y : {0, quarter, 3 * quarter, info_.bottom_y}) line(y, state_.grid_pattern);
  line(info_.zero_y, state_.zero_pattern);
}

void GraphScreen::draw_ega_grid(bool time_plot) {
  const uint8_t colour = state_.zero_pattern & 0x0F;
  for (int i = static_cast<int>(kGridX.size()) - 1; i >= 0; --i)
    for (int y = info_.bottom_y - 4; y >= 0; y -= 4)
      pixels_.set(kGridX[static_cast<std::size_t>(i)], y, colour);
  const int axis = time_plot ? kLeftX : kCentreX;
  // Shifted by 2 from the grid's dots, so the axis has a dot on every second row where the other
  // lines have one in four. The zero line below is thickened the same way.
  for (int y = info_.bottom_y - 2; y >= 2; y -= 4) pixels_.set(axis, y, colour);
  const int quarter = info_.bottom_y / 4;
  for (int y = info_.bottom_y; y >= 0; y -= quarter)
    for (int x = kRightX; x >= kLeftX; x -= 4) pixels_.set(x, y, colour);
  for (int x = kRightX - 2; x >= kLeftX + 2; x -= 4) pixels_.set(x, info_.zero_y, colour);
}

// --- plotting ---

int GraphScreen::map_y(float value) const {
  return offset_pixel(info_.zero_y,
                      static_cast<double>(value) * static_cast<double>(state_.y_factor), 0,
                      info_.bottom_y);
}

void GraphScreen::off_graph(Workspace& ws) {
  // Shows the points set so far before the error ends the plotting. Both ways out of this method
  // raise, so callers rely on it not returning.
  refresh(ws);
  float& xccc = real_slot(ws, slot::kXCCC);
  if (xccc == 0.0f) raise(kDisplayScaleOverload);
  // A non-zero XCCC selects the stop instead of the overload error, and its changed sign stays in
  // the slot.
  xccc = -xccc;
  raise(kStopOffGraph);
}

void GraphScreen::plot_sample(Workspace& ws) {
  const auto& list = segment_lists(ws).display;
  std::size_t i = 0;
  int x = -1;
  if (segment_lists(ws).display_kind == DisplayKind::kXY) {
    // A zero slot ends the list; in an x-y plot the first entry is the x variable and the rest are
    // curves against it.
    if (list[0] == 0) return;
    x = offset_pixel(
        kCentreX,
        static_cast<double>(real_slot(ws, list[0])) * static_cast<double>(state_.x_factor),
        info_.x_first, info_.x_last);
    if (x < 0) off_graph(ws);
    i = 1;
  } else {
    // The time mapping has no range check; a point beside the graph area
    // (TMAX grown under `display 2`) is not drawn.
    const double dt =
        static_cast<double>(real_slot(ws, slot::kT)) - static_cast<double>(state_.time_origin);
    x = offset_pixel(kLeftX, dt * static_cast<double>(state_.time_factor), kLeftX, kRightX);
  }
  uint8_t colour = info_.ega ? state_.grid_pattern : 1;
  for (; i < list.size() && list[i] != 0; ++i) {
    const int y = map_y(real_slot(ws, list[i]));
    // Checked even when x lies beside the graph, so in a time plot a value off the scale still
    // stops the run there.
    if (y < 0) off_graph(ws);
    if (x >= 0) pixels_.set(x, y, colour & 0x0F);
    // Each curve takes the next lower colour, 15, 14, 13 and so on; counting below 0 wraps to 255,
    // which the mask turns into 15. With zero_pattern 15 the curves all share one colour.
    if (info_.ega && state_.zero_pattern != 15) --colour;
  }
  refresh(ws);
}

void GraphScreen::graph_point(Workspace& ws, float x, float y, int colour) {
  // Without a colour an EGA point takes the first curve colour.
  const uint8_t c = !info_.ega ? 1 : colour < 0 ? (state_.grid_pattern & 0x0F) : (colour & 0x0F);
  // The whole screen width is accepted, not just the grid. On the CGA at scale 1, x = -1.05 lands
  // at 328 - 319 = 9 and is drawn, while x = 1.05 gives 647 and is skipped without an error.
  const int px = offset_pixel(
      kCentreX, static_cast<double>(x) * static_cast<double>(state_.x_factor), 0, info_.width - 1);
  const int py = map_y(y);
  if (px >= 0 && py >= 0) pixels_.set(px, py, c);
  ws.console.cursor_home();
  if (state_.graphics_mode > 0) ws.console.end_line();
  refresh(ws);
}

// --- the run driver's calls ---

void GraphScreen::frame(Workspace& ws, bool new_frame) {
  if (new_frame || !ws.graphics_shown) {
    draw_frame(ws);
    // No graph was left on the screen for `display 2`: the frame is drawn
    // whole, since no header follows.
    if (!new_frame && info_.ega) draw_ega_grid(segment_lists(ws).display_kind != DisplayKind::kXY);
  }
  // Without a new frame the old picture stays and the time mapping starts again at the present T,
  // so the next curve also begins at the left edge.
  state_.time_origin = real_slot(ws, slot::kT);
  refresh(ws);
}

void GraphScreen::header(Workspace& ws, DisplayKind kind) {
  if (info_.ega) draw_ega_grid(kind != DisplayKind::kXY);
  refresh(ws);
}

void GraphScreen::point(Workspace& ws) {
  plot_sample(ws);
}

void GraphScreen::end_run(Workspace& ws) {
  ws.console.cursor_home();
  refresh(ws);
}

// --- the display statement ---

void GraphScreen::set_pattern(bool zero_line, uint8_t value) {
  (zero_line ? state_.zero_pattern : state_.grid_pattern) = value;
}

void GraphScreen::display_letter(Workspace& ws, uint8_t letter) {
  switch (letter) {
    case 'B': {
      segment_lists(ws).display_kind = DisplayKind::kTime;
      state_.time_origin = real_slot(ws, slot::kT);
      float& tmax = real_slot(ws, slot::kTMAX);
      // Done before the shared code below, since draw_frame divides the time span by TMAX.
      if (tmax <= 0.0f) tmax = 1.0f;
    }
      [[fallthrough]];
    case 'A': {
      // The kind must be set before draw_frame, which reads it to choose the labels and the axis.
      if (letter == 'A') segment_lists(ws).display_kind = DisplayKind::kXY;
      draw_frame(ws);
      if (info_.ega) draw_ega_grid(letter == 'B');
      ws.console.cursor_home();
      // draw_frame has just set the mode to 1, so it becomes 2 here.
      state_.graphics_mode *= 2;
      ws.console.end_line();
      refresh(ws);
      return;
    }
    case 'F':
      return_to_text_mode(ws);
      // This lets a later 'P' pass on the CGA. On the EGA the mode is kept, so 'P' after a graph
      // is still refused.
      if (!info_.ega) state_.graphics_mode = 0;
      return;
    case 'M':
      return_to_text_mode(ws);
      return;
    case 'P':
      if (state_.graphics_mode != 0) raise(kUndefinedStatement);
      return;
    case 'Z':
      // 'Z' is accepted on the EGA alone, where it does the same as 'S'.
      if (!info_.ega) raise(kUndefinedStatement);
      [[fallthrough]];
    case 'S':
      ws.console.cursor_home();
      refresh(ws);
      return;
    default:
      raise(kUndefinedStatement);
  }
}

}  // namespace veskal
