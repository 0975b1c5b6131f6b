// Placeholder: a plain stream console until the platform layer lands.
#include "platform/host_console.h"

#include <cstdio>
#include <ctime>

#include "core/error.h"

namespace veskal {

namespace {

class PlainConsole : public Console {
 public:
  bool key_waiting() override { return false; }

 protected:
  Key wait_key(bool) override {
    int c = std::getchar();
    if (c == EOF) throw EndOfInput{};
    if (c == '\n') c = 13;
    return Key{static_cast<uint8_t>(c), 0};
  }
  void on_output(std::string_view s) override {
    for (char c : s) std::putchar(c == '\0' ? ' ' : c);
    std::fflush(stdout);
  }
};

class PlainSystem : public SystemServices {
 public:
  DateTime now() override {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
  }
  bool run_command(const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<Console> make_host_console(std::string&) {
  return std::make_unique<PlainConsole>();
}
std::unique_ptr<SystemServices> make_host_system(Console&) {
  return std::make_unique<PlainSystem>();
}

}  // namespace veskal
