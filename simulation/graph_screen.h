// The graph screen of the run-time display: the frame with its labels and
// grid, the curves of a run, the points of `plot`, and the text written over
// the graph, all drawn into one framebuffer. A view shows it live; every
// graph is saved as a PNG file when it leaves the screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/framebuffer.h"
#include "platform/graphics_view.h"
#include "platform/screen_buffer.h"
#include "simulation/display.h"
#include "simulation/run_display.h"
#include "simulation/segment_lists.h"

namespace veskal {

// What the mappings and the `display` statement keep between calls.
struct DisplayState {
  float frame_scale = 1.0f;
  float x_factor = 0.0f;
  float y_factor = 0.0f;
  float time_factor = 0.0f;
  float time_origin = 0.0f;
  int graphics_mode = 0;     // 1 once the graph screen is entered, doubled by display A and B
  uint8_t zero_pattern = 0;  // CGA: zero-line pattern; EGA: grid colour
  uint8_t grid_pattern = 0;  // CGA: grid-line pattern; EGA: first curve colour
};

class GraphScreen final : public RunDisplay, public PictureSource {
 public:
  GraphScreen(const DisplayInfo& info, GraphicsView& view);
  ~GraphScreen() override;
  GraphScreen(const GraphScreen&) = delete;
  GraphScreen& operator=(const GraphScreen&) = delete;
  // Makes this the workspace's display.
  void attach(Workspace& ws);

  void frame(Workspace& ws, bool new_frame) override;
  void header(Workspace& ws, DisplayKind kind) override;
  void point(Workspace& ws) override;
  void end_run(Workspace& ws) override;

  // A new frame for the workspace's display kind, scale, t and TMAX.
  void draw_frame(Workspace& ws);
  // The dotted grid of the EGA screen, for a time plot or an x-y plot.
  void draw_ega_grid(bool time_plot);
  // The display list at one communication point; 103 or the quiet stop 304
  // for a point off the graph.
  void plot_sample(Workspace& ws);
  // One point of `plot`, `draw` or `move` (colour < 0: none given).
  void graph_point(Workspace& ws, float x, float y, int colour);
  // The `display` statement's letters that need the screen.
  void display_letter(Workspace& ws, uint8_t letter);
  void set_pattern(bool zero_line, uint8_t value);

  // The text over the graph drawn into the pixels; the view shown.
  void refresh(Workspace& ws);
  // The view's call, while the graph is on: the text drawn into the pixels.
  void update_picture(const ScreenBuffer& text) override;
  // The graph leaves the screen: saved as a PNG file named in the journal.
  void leave(Workspace& ws);

  const Framebuffer& pixels() const { return pixels_; }
  const DisplayInfo& info() const { return info_; }
  const DisplayState& state() const { return state_; }
  // The name the next saved graph gets, created as an empty file of this
  // session's own (`created` false when it could not be: no graph is saved).
  std::string next_file_name(const Workspace& ws, bool& created) const;

 private:
  void enter_graphics(Workspace& ws);
  void draw_text(const ScreenBuffer& screen);
  void draw_cell(int row, int column, const ScreenBuffer::Cell& cell, uint8_t colour);
  void scroll_pixels(long rows);
  void draw_cga_grid(bool time_plot);
  // Pixel row of a value, or -1 when it lies off the graph.
  int map_y(float value) const;
  [[noreturn]] void off_graph(Workspace& ws);

  DisplayInfo info_;
  GraphicsView& view_;
  Framebuffer pixels_;
  DisplayState state_;
  // The text cells as last drawn into the pixels, and the scrolls seen.
  std::array<ScreenBuffer::Row, ScreenBuffer::kRows> drawn_{};
  long scrolls_seen_ = 0;
  int saved_ = 0;  // graphs saved so far
};

// The workspace's graph screen; null when it has none (or another display).
GraphScreen* graph_screen(Workspace& ws);

}  // namespace veskal
