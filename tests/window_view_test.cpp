// The window view on a private X server (Xvfb): opened, drawn from a
// synthetic screen, and read back from the server's screen with xwd.
#ifdef VESKAL_WINDOW_VIEW

#include "platform/window_view.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory_console.h"
#include "platform/signals.h"

// The libraries SDL loads for the window (the OpenGL drivers above all)
// stay loaded in this test program: a leak the sanitizer finds in one of
// them at the end is then reported under the library's name, which the
// suppressions in tests/library-leaks.supp match, rather than under an
// unknown module.
extern "C" int dlclose(void*) {
  return 0;
}

namespace veskal {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// A private X server with a black root window; DISPLAY names it while it lives.
class Xvfb {
 public:
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb",         "-displayfd", fd,          "-screen", "0",
                                  "1280x1024x24", "-br",        "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server goes with the test, however the test ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      // Its notes on the displays it tried are of no interest here.
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDERR_FILENO);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return false;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    const auto deadline = Clock::now() + kDeadline;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[32];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The X server's screen, from xwd's dump of the root window.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

uint32_t big_endian(const std::string& d, std::size_t at) {
  return (uint32_t{static_cast<uint8_t>(d[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(d[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(d[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(d[at + 3])};
}

std::optional<Shot> screenshot(const std::string& display) {
  const std::string command = "xwd -root -silent -display " + display;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) data.append(buffer, n);
  if (::pclose(pipe) != 0 || data.size() < 100) return std::nullopt;
  // The header's fields are 32-bit, most significant byte first.
  const auto field = [&](int i) { return big_endian(data, static_cast<std::size_t>(i) * 4); };
  const uint32_t header_size = field(0), format = field(2), width = field(4), height = field(5),
                 byte_order = field(7), bits_per_pixel = field(11), bytes_per_line = field(12),
                 red_mask = field(14), colours = field(19);
  // Pixels of 3 or 4 bytes, red in the high byte of the value.
  if (format != 2 || (bits_per_pixel != 24 && bits_per_pixel != 32) || red_mask != 0xff0000)
    return std::nullopt;
  const std::size_t bytes = bits_per_pixel / 8;
  const std::size_t image = header_size + colours * 12;
  if (data.size() < image + std::size_t{bytes_per_line} * height) return std::nullopt;
  Shot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.pixels.resize(std::size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const std::size_t at = image + std::size_t{y} * bytes_per_line + std::size_t{x} * bytes;
      uint32_t v = 0;
      for (std::size_t b = 0; b < bytes; ++b) {
        const uint32_t byte = static_cast<uint8_t>(data[at + b]);
        v |= byte_order == 0 ? byte << (8 * b) : byte << (8 * (bytes - 1 - b));
      }
      shot.pixels[std::size_t{y} * width + x] = v & 0xffffff;
    }
  return shot;
}

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The bounds of every pixel that is not black.
Box lit_box(const Shot& s) {
  Box b{s.width, s.height, -1, -1};
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (s.at(x, y) != 0) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

uint32_t rgb(Rgb c) {
  return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

class WindowViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed: the window is not tested";
    ASSERT_TRUE(on_path("xwd")) << "xwd (x11-apps) is needed to read the screen back";
    ASSERT_TRUE(server_.start()) << "Xvfb did not start";
    view_ = WindowView::open(console_);
    ASSERT_NE(view_, nullptr) << "no window on " << server_.display();
  }

  // Shows `screen` until the X server's screen passes `check`, or the deadline.
  bool shown(const Framebuffer& screen, const std::function<bool(const Shot&)>& check) {
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      view_->show(screen);
      view_->draw_now();
      std::optional<Shot> shot = screenshot(server_.display());
      if (shot && check(*shot)) return true;
    }
    return false;
  }

  Xvfb server_;
  MemoryConsole console_;
  std::unique_ptr<WindowView> view_;
};

TEST_F(WindowViewTest, ShowsTheScreenInTheMonitorsProportions) {
  // A two-colour screen of 640 x 200 whose pixels are 2.4 times as high as
  // wide (a 4:3 picture): a frame round its edge and the diagonal.
  Framebuffer screen(640, 200, 2, 2.4);
  screen.palette[1] = Rgb{255, 255, 255};
  for (int x = 0; x < 640; ++x) {
    screen.set(x, 0, 1);
    screen.set(x, 199, 1);
    screen.set(x, x * 199 / 639, 1);
  }
  for (int y = 0; y < 200; ++y) {
    screen.set(0, y, 1);
    screen.set(639, y, 1);
  }
  std::string seen;
  const bool ok = shown(screen, [&](const Shot& s) {
    const Box b = lit_box(s);
    seen = std::to_string(b.width()) + " x " + std::to_string(b.height());
    if (b.width() < 640 || b.height() < 100) return false;
    // 4:3, within a pixel of rounding.
    if (std::abs(b.width() * 3 - b.height() * 4) > 8) return false;
    // The diagonal from corner to corner, and black on either side of it.
    for (double f : {0.1, 0.25, 0.5, 0.75, 0.9}) {
      const int x = b.left + static_cast<int>(f * (b.width() - 1));
      const int y = b.top + static_cast<int>(f * (b.height() - 1));
      bool line = false;
      for (int dy = -3; dy <= 3; ++dy) line = line || s.at(x, y + dy) == 0xffffff;
      if (!line) return false;
      if (s.at(x, b.top + static_cast<int>((f / 2) * b.height())) != 0) return false;
      if (s.at(x, b.top + static_cast<int>((0.5 + f / 2) * b.height())) != 0 && f > 0.2)
        return false;
    }
    return s.at(b.left, b.top + b.height() / 2) == 0xffffff &&
           s.at(b.left + b.width() / 2, b.bottom) == 0xffffff;
  });
  EXPECT_TRUE(ok) << "the window's picture, last seen " << seen;
  // Back to text mode: the window goes.
  view_->leave();
  const auto deadline = Clock::now() + kDeadline;
  bool gone = false;
  while (!gone && Clock::now() < deadline) {
    view_->poll_keys(console_);
    std::optional<Shot> shot = screenshot(server_.display());
    gone = shot && lit_box(*shot).right < 0;
  }
  EXPECT_TRUE(gone) << "the window still shows after leave()";
}

TEST_F(WindowViewTest, ShowsEachColourOfThePalette) {
  // Sixteen upright stripes of 40 pixels, stripe i in colour i.
  Framebuffer screen(640, 350, 16, 480.0 / 350);  // 4:3 as well
  const Rgb palette[16] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                           {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                           {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                           {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
  for (std::size_t i = 0; i < 16; ++i) screen.palette[i] = palette[i];
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) screen.set(x, y, static_cast<uint8_t>(x / 40));
  const bool ok = shown(screen, [&](const Shot& s) {
    const Box b = lit_box(s);  // stripes 1..15: 15/16 of the picture's width
    if (b.width() < 600) return false;
    const double stripe = b.width() / 15.0;
    if (std::abs(stripe * 16 * 3 - b.height() * 4) > 16) return false;
    for (int i = 1; i < 16; ++i) {
      const int x = b.left + static_cast<int>((i - 0.5) * stripe);
      if (s.at(x, b.top + b.height() / 2) != rgb(palette[i])) return false;
    }
    return true;
  });
  EXPECT_TRUE(ok);
}

TEST_F(WindowViewTest, DrawsAtMostThirtyFramesASecondHoweverOftenShown) {
  Framebuffer screen(640, 200, 2, 2.4);
  screen.palette[1] = Rgb{255, 255, 255};
  const auto start = Clock::now();
  const uint64_t before = view_->frames();
  for (int i = 0; i < 200000; ++i) {
    screen.set(i % 640, (i / 640) % 200, 1);
    view_->show(screen);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t frames = view_->frames() - before;
  EXPECT_GE(frames, 1u);
  EXPECT_LE(static_cast<double>(frames), seconds / 0.033 + 2) << seconds << " s";
}

// The flags the language raised stay raised, and nothing SDL or the drivers
// it loads raise, clear or set reaches the language: after each call into
// the view the exception flags and the rounding mode are what they were
// before it, from the first show() (which makes the window and its
// renderer) to the view's end and a new one.
TEST_F(WindowViewTest, LeavesTheFloatingPointStateAsItWas) {
  Framebuffer screen(640, 200, 2, 2.4);
  screen.palette[1] = Rgb{255, 255, 255};
  screen.set(320, 100, 1);
  // The keyboard's polls look at the window every kPumpInterval: called
  // for longer than that, one of them does.
  const auto poll_for_a_while = [&] {
    const auto end = Clock::now() + 3 * WindowView::kPumpInterval;
    while (Clock::now() < end) view_->poll_keys(console_);
  };
  struct Call {
    const char* name;
    std::function<void()> call;
    bool once;  // the view's end and a new view: under one state only
  };
  const Call calls[] = {
      {"show", [&] { view_->show(screen); }, false},
      {"draw_now", [&] { view_->draw_now(); }, false},
      {"poll_keys", poll_for_a_while, false},
      {"leave", [&] { view_->leave(); }, false},
      {"show again", [&] { view_->show(screen); }, false},
      {"the view's end", [&] { view_.reset(); }, true},
      {"open", [&] { view_ = WindowView::open(console_); }, true},
      {"show in the new view", [&] { view_->show(screen); }, false},
  };
  struct State {
    int flags, rounding;
  };
  const State states[] = {{FE_OVERFLOW, FE_UPWARD},
                          {0, FE_TONEAREST},
                          {FE_INVALID | FE_DIVBYZERO | FE_INEXACT, FE_TOWARDZERO}};
  for (const Call& c : calls) {
    for (const State& before : states) {
      std::feclearexcept(FE_ALL_EXCEPT);
      std::feraiseexcept(before.flags);
      std::fesetround(before.rounding);
      c.call();
      const int flags = std::fetestexcept(FE_ALL_EXCEPT), rounding = std::fegetround();
      std::fesetenv(FE_DFL_ENV);
      EXPECT_EQ(flags, before.flags) << c.name;
      EXPECT_EQ(rounding, before.rounding) << c.name;
      if (c.once) break;
    }
    if (std::string(c.name) == "open") {
      ASSERT_NE(view_, nullptr) << "no new view";
    }
  }
}

// Key presses in the window, as SDL delivers them, reach the console as the
// terminal's decoder would give them.
TEST_F(WindowViewTest, KeysPressedInTheWindowReachTheConsole) {
  const auto text = [](const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
    SDL_PushEvent(&e);
  };
  const auto press = [](SDL_Keycode sym, Uint16 mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  };
  text("a");
  press(SDLK_a, KMOD_NONE);  // its text came above; the press itself is no key
  press(SDLK_F1, KMOD_NONE);
  press(SDLK_F3, KMOD_LSHIFT);
  press(SDLK_UP, KMOD_NONE);
  press(SDLK_KP_5, KMOD_NONE);
  press(SDLK_RETURN, KMOD_NONE);
  press(SDLK_BACKSPACE, KMOD_NONE);
  press(SDLK_u, KMOD_LCTRL);
  text("\xc3\xa9");  // e acute: its screen code
  view_->poll_keys(console_);
  struct Expected {
    int ch, scan;
  };
  const Expected expected[] = {{'a', 0},
                               {0, scan::kF1},
                               {0, scan::kShiftF1 + 2},
                               {0, scan::kUp},
                               {0, scan::kKeypadCentre},
                               {key::kEnter, 0},
                               {key::kBackspace, 0},
                               {key::kEraseLine, 0},
                               {0x82, 0}};
  for (const Expected& e : expected) {
    const int ch = console_.read_key_silent();
    EXPECT_EQ(ch, e.ch);
    EXPECT_EQ(console_.read_scan_code(), e.scan);
  }
  EXPECT_THROW(console_.read_key_silent(), SessionEnd) << "a key too many";
  // Ctrl-C is the interrupt key.
  host_signals::clear_interrupt();
  press(SDLK_c, KMOD_RCTRL);
  view_->draw_now();
  EXPECT_TRUE(host_signals::interrupt_pending());
  host_signals::clear_interrupt();
}

}  // namespace
}  // namespace veskal

#endif
