// The graph screen live in a window of the desktop (SDL2; built only where
// SDL2 is found). The window shows the framebuffer scaled to the window in
// the proportions of the original monitor, is drawn at most kFrameInterval
// apart (show() is called for every plotted point and must stay cheap), and
// hands the keys pressed in it to the console as if typed at the keyboard.
// SDL2 itself is loaded when a view is made (window_view.cpp says why).
// Every call into it keeps the floating-point state as it was (a renderer's
// drivers raise flags the language would report).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/console.h"
#include "platform/graphics_view.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace veskal {
struct SdlLibrary;
}

namespace veskal {

class WindowView final : public GraphicsView, public KeySource {
 public:
  static constexpr std::chrono::milliseconds kFrameInterval{33};
  // How long the keyboard's polls go without looking at the window.
  static constexpr std::chrono::milliseconds kPumpInterval{10};

  // A view whose keys go to `console`; nullptr when no graphical display
  // can be reached. The window itself opens when the graph screen first
  // comes on.
  static std::unique_ptr<WindowView> open(Console& console);
  ~WindowView() override;
  WindowView(const WindowView&) = delete;
  WindowView& operator=(const WindowView&) = delete;

  // `screen` must stay alive until leave() or the view's end: the window
  // draws it again whenever the desktop asks.
  void show(const Framebuffer& screen) override;
  // The window hides until the graph screen comes on again.
  void leave() override;
  void set_source(PictureSource* source) override { source_ = source; }
  // Keys, and the text written over the graph since the last look: the
  // window follows the graph screen while nothing else draws it.
  void poll_keys(Console& console) override;

  // Draws the latest picture at once, whatever the frame interval.
  void draw_now();
  // Frames drawn so far.
  uint64_t frames() const { return frames_; }

 private:
  WindowView(Console& console, std::unique_ptr<SdlLibrary> sdl);
  bool create_window(const Framebuffer& screen);
  // Handles the window's events; true if the window needs drawing again.
  bool pump_events();
  void draw(const Framebuffer& screen);

  Console& console_;
  PictureSource* source_ = nullptr;
  std::unique_ptr<SdlLibrary> sdl_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0;
  int texture_height_ = 0;
  const Framebuffer* screen_ = nullptr;  // on the window while the graph screen is on
  bool closed_ = false;                  // the user closed the window for this graph
  bool stale_ = true;                    // the window must be drawn again
  uint64_t drawn_generation_ = 0;
  uint64_t frames_ = 0;
  std::chrono::steady_clock::time_point next_frame_{};
  std::chrono::steady_clock::time_point next_pump_{};
};

}  // namespace veskal
