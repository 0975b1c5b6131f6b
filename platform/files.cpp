#include "platform/files.h"

#include <cerrno>
#include <cfenv>
#include <csignal>

#include "platform/console.h"

namespace veskal {

std::string host_file_name(std::string_view field) {
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  return std::string(field);
}

bool is_device_error(int errnum) {
  switch (errnum) {
    case EIO:
    case ENOSPC:
    case EROFS:
    case ENXIO:
    case ENODEV:
    case EDQUOT:
#ifdef ENOMEDIUM
    case ENOMEDIUM:  // no medium in the drive
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE:
#endif
      return true;
    default:
      return false;
  }
}

namespace {

// What install_error_handler() replaced, for remove_error_handler().
struct SavedHandlers {
  bool installed = false;
  struct sigaction pipe {};
  struct sigaction file_size {};
  std::fenv_t floating_point{};
};

SavedHandlers& saved_handlers() {
  static SavedHandlers saved;  // process-wide, like the signal dispositions it keeps
  return saved;
}

}  // namespace

void install_error_handler() {
  SavedHandlers& saved = saved_handlers();
  if (saved.installed) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved.pipe);
  sigaction(SIGXFSZ, &ignore, &saved.file_size);
  std::fegetenv(&saved.floating_point);
  saved.installed = true;
}

void remove_error_handler() {
  SavedHandlers& saved = saved_handlers();
  if (!saved.installed) return;
  sigaction(SIGPIPE, &saved.pipe, nullptr);
  sigaction(SIGXFSZ, &saved.file_size, nullptr);
  std::fesetenv(&saved.floating_point);
  saved.installed = false;
}

void note_file_failure(Console& console, int errnum) {
  if (!is_device_error(errnum)) return;
  if (console.screen().column() != 0) console.end_line();
  console.write("CHECK YOUR DEVICE");
  console.end_line();
  console.end_line();
}

std::FILE* open_file(Console& console, const std::string& name, const char* mode, int& errnum) {
  errno = 0;
  std::FILE* f = name.empty() ? nullptr : std::fopen(name.c_str(), mode);
  errnum = f ? 0 : (errno != 0 ? errno : ENOENT);
  if (!f) note_file_failure(console, errnum);
  return f;
}

}  // namespace veskal
