#include "platform/window_view.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/float_state.h"
#include "platform/signals.h"

namespace veskal {

// SDL2 is loaded when a window view is made (a session at a terminal with
// a graphical display), not by the dynamic loader at every start: the
// library and the fifty it brings with it cost some 10 ms to map and
// relocate, which scripted sessions, runs in a pipe and the tests would pay
// for nothing. Once loaded it stays for the life of the process (the
// libraries it loads itself keep threads and exit handlers). The functions
// the view calls, each looked up by its name:
#define VESKAL_SDL_FUNCTIONS(X) \
  X(CreateRenderer)             \
  X(CreateTexture)              \
  X(CreateWindow)               \
  X(DestroyRenderer)            \
  X(DestroyTexture)             \
  X(DestroyWindow)              \
  X(GetDisplayUsableBounds)     \
  X(GetRendererOutputSize)      \
  X(HideWindow)                 \
  X(Init)                       \
  X(LockTexture)                \
  X(PollEvent)                  \
  X(Quit)                       \
  X(RenderClear)                \
  X(RenderCopy)                 \
  X(RenderPresent)              \
  X(SetHint)                    \
  X(SetRenderDrawColor)         \
  X(ShowWindow)                 \
  X(UnlockTexture)

struct SdlLibrary {
#define VESKAL_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
  VESKAL_SDL_FUNCTIONS(VESKAL_SDL_POINTER)
#undef VESKAL_SDL_POINTER
};

namespace {

struct KeypadKey {
  SDL_Keycode code;
  uint8_t scan;
};
// The cursor and editing keys, and the keypad's keys with Num Lock off.
constexpr KeypadKey kExtendedKeys[] = {
    {SDLK_HOME, scan::kHome},  {SDLK_UP, scan::kUp},         {SDLK_PAGEUP, scan::kPgUp},
    {SDLK_LEFT, scan::kLeft},  {SDLK_RIGHT, scan::kRight},   {SDLK_END, scan::kEnd},
    {SDLK_DOWN, scan::kDown},  {SDLK_PAGEDOWN, scan::kPgDn}, {SDLK_INSERT, scan::kIns},
    {SDLK_DELETE, scan::kDel},
};
constexpr KeypadKey kKeypadKeys[] = {
    {SDLK_KP_7, scan::kHome}, {SDLK_KP_8, scan::kUp},           {SDLK_KP_9, scan::kPgUp},
    {SDLK_KP_4, scan::kLeft}, {SDLK_KP_5, scan::kKeypadCentre}, {SDLK_KP_6, scan::kRight},
    {SDLK_KP_1, scan::kEnd},  {SDLK_KP_2, scan::kDown},         {SDLK_KP_3, scan::kPgDn},
    {SDLK_KP_0, scan::kIns},  {SDLK_KP_PERIOD, scan::kDel},
};

// The key a key press stands for, as the terminal's decoder would give it;
// false for a key that brings text (that comes as a text event) or none.
bool key_of_press(const SDL_Keysym& k, Key& out) {
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  const bool ctrl = (k.mod & KMOD_CTRL) != 0;
  if (k.sym >= SDLK_F1 && k.sym <= SDLK_F10) {
    const auto n = static_cast<uint8_t>(k.sym - SDLK_F1);
    out = Key{0, static_cast<uint8_t>((shift ? scan::kShiftF1 : scan::kF1) + n)};
    return true;
  }
  for (const KeypadKey& e : kExtendedKeys)
    if (k.sym == e.code) {
      out = Key{0, e.scan};
      return true;
    }
  if ((k.mod & KMOD_NUM) == 0)
    for (const KeypadKey& e : kKeypadKeys)
      if (k.sym == e.code) {
        out = Key{0, e.scan};
        return true;
      }
  switch (k.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      out = Key{key::kEnter, 0};
      return true;
    case SDLK_BACKSPACE:
      out = Key{key::kBackspace, 0};
      return true;
    case SDLK_TAB:
      out = shift ? Key{0, scan::kShiftTab} : Key{key::kTab, 0};
      return true;
    case SDLK_ESCAPE:
      out = Key{key::kEsc, 0};
      return true;
    default:
      break;
  }
  if (ctrl && k.sym >= SDLK_a && k.sym <= SDLK_z) {
    out = Key{static_cast<uint8_t>(k.sym - SDLK_a + 1), 0};
    return true;
  }
  if (ctrl && (k.sym == SDLK_SPACE || k.sym == SDLK_2)) {
    out = Key{0, scan::kCtrlAt};
    return true;
  }
  return false;
}

// The library's functions, or nullptr when it cannot be loaded or lacks one.
std::unique_ptr<SdlLibrary> load_sdl() {
  void* handle = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto sdl = std::make_unique<SdlLibrary>();
  bool complete = true;
#define VESKAL_SDL_LOOKUP(name)                                                     \
  sdl->name = reinterpret_cast<decltype(sdl->name)>(::dlsym(handle, "SDL_" #name)); \
  complete = complete && sdl->name != nullptr;
  VESKAL_SDL_FUNCTIONS(VESKAL_SDL_LOOKUP)
#undef VESKAL_SDL_LOOKUP
  return complete ? std::move(sdl) : nullptr;
}

// Every library in the process stays loaded to its end, those SDL and the
// renderer's drivers brought in too: SDL_Quit unloads the X11 libraries
// and the drivers, and what they keep to the end of the process would then
// be memory that nothing maps, reported as lost in an unknown module.
void keep_libraries_loaded() {
  std::vector<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* to) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          static_cast<std::vector<std::string>*>(to)->emplace_back(info->dlpi_name);
        return 0;
      },
      &names);
  for (const std::string& name : names)
    ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

std::unique_ptr<WindowView> WindowView::open(Console& console) {
  const FloatStateGuard keep;
  std::unique_ptr<SdlLibrary> sdl = load_sdl();
  if (sdl == nullptr) return nullptr;
  // The host's own signal handlers stay; the window never waits for the
  // screen's refresh.
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl->SetHint(SDL_HINT_RENDER_VSYNC, "0");
  sdl->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  sdl->SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (sdl->Init(SDL_INIT_VIDEO) != 0) return nullptr;
  keep_libraries_loaded();
  std::unique_ptr<WindowView> view(new WindowView(console, std::move(sdl)));
  console.set_key_source(view.get());
  return view;
}

WindowView::WindowView(Console& console, std::unique_ptr<SdlLibrary> sdl)
    : console_(console), sdl_(std::move(sdl)) {}

WindowView::~WindowView() {
  const FloatStateGuard keep;
  console_.set_key_source(nullptr);
  if (texture_ != nullptr) sdl_->DestroyTexture(texture_);
  if (renderer_ != nullptr) sdl_->DestroyRenderer(renderer_);
  if (window_ != nullptr) sdl_->DestroyWindow(window_);
  sdl_->Quit();
}

bool WindowView::create_window(const Framebuffer& screen) {
  // The picture in the monitor's proportions, at the largest of a few
  // sizes that fits the desktop.
  const int width = screen.width;
  const double aspect = screen.pixel_aspect > 0 ? screen.pixel_aspect : 1.0;
  const int height = static_cast<int>(std::lround(screen.height * aspect));
  SDL_Rect bounds{0, 0, width, height};
  if (sdl_->GetDisplayUsableBounds(0, &bounds) != 0) bounds = SDL_Rect{0, 0, width, height};
  double zoom = 1.0;
  for (double z : {2.0, 1.5})
    if (width * z <= bounds.w * 0.9 && height * z <= bounds.h * 0.9) {
      zoom = z;
      break;
    }
  window_ = sdl_->CreateWindow("VESKAL", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               static_cast<int>(width * zoom), static_cast<int>(height * zoom),
                               SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) return false;
  renderer_ = sdl_->CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) renderer_ = sdl_->CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) {
    sdl_->DestroyWindow(window_);
    window_ = nullptr;
    return false;
  }
  keep_libraries_loaded();
  return true;
}

void WindowView::show(const Framebuffer& screen) {
  const auto now = std::chrono::steady_clock::now();
  // Called for every point plotted: most calls come within a frame and
  // return here, before any library call.
  if (screen_ == &screen && now < next_frame_) return;
  const FloatStateGuard keep;
  if (screen_ != &screen) {
    // The graph screen comes on: drawn at once.
    screen_ = &screen;
    stale_ = true;
    if (!closed_) {
      if (window_ == nullptr) {
        if (!create_window(screen)) closed_ = true;
      } else {
        sdl_->ShowWindow(window_);
      }
    }
    next_frame_ = now;
  }
  if (now < next_frame_) return;
  next_frame_ = now + kFrameInterval;
  next_pump_ = now + kPumpInterval;
  if (pump_events() || stale_ || screen.generation != drawn_generation_) draw(screen);
}

void WindowView::leave() {
  const FloatStateGuard keep;
  screen_ = nullptr;
  closed_ = false;
  if (window_ != nullptr) sdl_->HideWindow(window_);
  pump_events();
}

void WindowView::poll_keys(Console& console) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_pump_) return;
  next_pump_ = now + kPumpInterval;
  const FloatStateGuard keep;
  const bool exposed = pump_events();
  // What was written over the graph since the last look goes into the
  // picture, and a picture that changed since the last frame is drawn here
  // too: after a run, at the prompt, when the drawing has stopped calling
  // show().
  if (screen_ != nullptr && source_ != nullptr) source_->update_picture(console.screen());
  if (screen_ != nullptr &&
      (exposed || stale_ || (screen_->generation != drawn_generation_ && now >= next_frame_))) {
    next_frame_ = now + kFrameInterval;
    draw(*screen_);
  }
}

void WindowView::draw_now() {
  const FloatStateGuard keep;
  pump_events();
  if (screen_ != nullptr) draw(*screen_);
}

bool WindowView::pump_events() {
  bool exposed = false;
  SDL_Event e;
  while (sdl_->PollEvent(&e) != 0) {
    switch (e.type) {
      case SDL_TEXTINPUT: {
        std::string carry;
        for (char c : utf8_to_screen_codes(e.text.text, carry))
          console_.inject_key(Key{static_cast<uint8_t>(c), 0});
        break;
      }
      case SDL_KEYDOWN: {
        if (e.key.keysym.sym == SDLK_c && (e.key.keysym.mod & KMOD_CTRL) != 0) {
          host_signals::request_interrupt();  // the interrupt key, as Ctrl-C on the terminal
          break;
        }
        Key k;
        if (key_of_press(e.key.keysym, k)) console_.inject_key(k);
        break;
      }
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            // Closed by the user: hidden until the next graph screen.
            closed_ = true;
            if (window_ != nullptr) sdl_->HideWindow(window_);
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            exposed = true;
            break;
          default:
            break;
        }
        break;
      case SDL_QUIT:
        closed_ = true;
        if (window_ != nullptr) sdl_->HideWindow(window_);
        break;
      default:
        break;
    }
  }
  return exposed;
}

void WindowView::draw(const Framebuffer& screen) {
  if (window_ == nullptr || renderer_ == nullptr || closed_) return;
  if (texture_ == nullptr || texture_width_ != screen.width || texture_height_ != screen.height) {
    if (texture_ != nullptr) sdl_->DestroyTexture(texture_);
    texture_ = sdl_->CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   screen.width, screen.height);
    if (texture_ == nullptr) return;
    texture_width_ = screen.width;
    texture_height_ = screen.height;
  }
  uint32_t colours[16];
  for (std::size_t i = 0; i < 16; ++i) {
    const Rgb& c = screen.palette[i];
    colours[i] = 0xff000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | uint32_t{c.b};
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (sdl_->LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
  const uint8_t* from = screen.pixels.data();
  for (int y = 0; y < screen.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) +
                                            static_cast<std::ptrdiff_t>(y) * pitch);
    for (int x = 0; x < screen.width; ++x) row[x] = colours[*from++ & 15];
  }
  sdl_->UnlockTexture(texture_);
  // Scaled to the window in the monitor's proportions, the rest black.
  int out_w = 0, out_h = 0;
  sdl_->GetRendererOutputSize(renderer_, &out_w, &out_h);
  const double aspect = screen.pixel_aspect > 0 ? screen.pixel_aspect : 1.0;
  const double tall = screen.height * aspect;
  const double zoom = std::min(out_w / double(screen.width), out_h / tall);
  const int w = static_cast<int>(std::lround(screen.width * zoom));
  const int h = static_cast<int>(std::lround(tall * zoom));
  const SDL_Rect target{(out_w - w) / 2, (out_h - h) / 2, w, h};
  sdl_->SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  sdl_->RenderClear(renderer_);
  sdl_->RenderCopy(renderer_, texture_, nullptr, &target);
  sdl_->RenderPresent(renderer_);
  drawn_generation_ = screen.generation;
  stale_ = false;
  ++frames_;
}

}  // namespace veskal
