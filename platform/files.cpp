#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string_view>

#include "platform/console.h"

namespace veskal {

std::string host_file_name(std::string_view field) {
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
#ifdef VESKAL_FUZZ_SANDBOX
  // The fuzz harnesses read and write in their scratch folder only.
  std::string name(field);
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
#else
  return std::string(field);
#endif
}

bool file_readable(const std::string& name) {
  if (std::FILE* f = std::fopen(name.c_str(), "r")) {
    std::fclose(f);
    return true;
  }
  return false;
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

bool create_new_file(const std::string& name, int& errnum) {
  errno = 0;
  const int fd = name.empty() ? -1
                              : ::open(name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    errnum = name.empty() ? ENOENT : (errno != 0 ? errno : EIO);
    return false;
  }
  errnum = ::close(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
  return errnum == 0;
}

namespace {

// NAME-k.EXT for NAME.EXT (NAME-k without an extension); k > 1.
std::string numbered_name(const std::string& name, int k) {
  const std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    dot = name.size();
  return name.substr(0, dot) + "-" + std::to_string(k) + name.substr(dot);
}

// Opens `name` for writing and takes its lock: the descriptor, or -1 with
// `errnum` set (EWOULDBLOCK when another process holds the lock).
int open_held(const std::string& name, int& errnum) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    errno = 0;
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      errnum = errno != 0 ? errno : EIO;
      struct stat link {};
      // A symbolic link is taken away and a file made in its place.
      if (errnum == ELOOP && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
          errnum = errno;
          return -1;
        }
        continue;
      }
      return -1;
    }
    // Without locks on this file system the file is taken as it is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      errnum = EWOULDBLOCK;
      ::close(fd);
      return -1;
    }
    // The name may have gone to another file between the open and the lock.
    struct stat held {};
    struct stat now {};
    if (::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &now) == 0 &&
        (held.st_dev != now.st_dev || held.st_ino != now.st_ino)) {
      ::close(fd);
      continue;
    }
    if (S_ISREG(held.st_mode) && ::ftruncate(fd, 0) != 0) {
      errnum = errno != 0 ? errno : EIO;
      ::close(fd);
      return -1;
    }
    errnum = 0;
    return fd;
  }
  errnum = EAGAIN;
  return -1;
}

}  // namespace

std::FILE* open_own_file(Console& console, const std::string& name, std::string& taken,
                         int& errnum) {
  errnum = ENOENT;
  if (name.empty()) return nullptr;
  for (int k = 1; k <= 99; ++k) {
    const std::string candidate = k == 1 ? name : numbered_name(name, k);
    const int fd = open_held(candidate, errnum);
    if (fd < 0) {
      if (errnum == EWOULDBLOCK) continue;
      break;
    }
    if (std::FILE* f = ::fdopen(fd, "w")) {
      taken = candidate;
      return f;
    }
    errnum = errno != 0 ? errno : EIO;
    ::close(fd);
    break;
  }
  note_file_failure(console, errnum);
  return nullptr;
}

namespace {

// The folder of a file name, for a file created beside it.
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A file without a name in the folder of `name`, or -1 where the system
// cannot make one or could not name it later (through /proc/self/fd).
int unnamed_file_beside(const std::string& name) {
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  // The permissions a file created with fopen() would have (0666 less the umask).
  return ::open(folder_of(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
  (void)name;
  return -1;
#endif
}

}  // namespace

ReplacementFile::ReplacementFile(Console& console, const std::string& name, int& errnum, Keep keep)
    : ReplacementFile(&console, name, errnum, keep) {}

ReplacementFile::ReplacementFile(const std::string& name, int& errnum, Keep keep)
    : ReplacementFile(nullptr, name, errnum, keep) {}

void ReplacementFile::tell(int errnum) const {
  if (console_) note_file_failure(*console_, errnum);
}

ReplacementFile::ReplacementFile(Console* console, const std::string& name, int& errnum, Keep keep)
    : console_(console), name_(name), keep_(keep) {
  errnum = ENOENT;
  if (name.empty()) return;
  // A device or a pipe with the name is written to, not replaced.
  struct stat info {};
  const bool exists = ::lstat(name.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode)) {
    errno = 0;
    const int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    file_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (!file_) {
      errnum = errno != 0 ? errno : EIO;
      if (fd >= 0) ::close(fd);
      tell(errnum);
      return;
    }
    in_place_ = true;
    errnum = 0;
    return;
  }
  // The file it replaces keeps its mode and, where the user may, its group
  // (the owner cannot be given away); the group goes first, since a change
  // of group may clear the set-group-ID bit.
  const bool keeps_mode = exists && S_ISREG(info.st_mode);
  const auto take_over = [&](int fd) {
    if (!keeps_mode) return 0;
    (void)::fchown(fd, static_cast<uid_t>(-1), info.st_gid);  // EPERM: the user's own group
    return ::fchmod(fd, info.st_mode & 07777) == 0 ? 0 : (errno != 0 ? errno : EIO);
  };
  // Beside the old file: the rename that commits stays within its directory.
  // Where the system allows, the new file has no name until it is whole, so
  // that a process killed while writing it leaves nothing behind.
  if (const int fd = unnamed_file_beside(name); fd >= 0) {
    file_ = take_over(fd) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (file_) {
      unnamed_ = true;
      errnum = 0;
      return;
    }
    ::close(fd);
  }
  std::string pattern = name + ".XXXXXX";
  errno = 0;
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    errnum = errno != 0 ? errno : EIO;
    tell(errnum);
    return;
  }
  // The permissions a file created with fopen() would have, or those of
  // the file it replaces.
  if (keeps_mode) {
    errnum = take_over(fd);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    errnum = 0;
  }
  file_ = errnum == 0 ? ::fdopen(fd, "w") : nullptr;
  if (!file_) {
    if (errnum == 0) errnum = errno != 0 ? errno : EIO;
    ::close(fd);
    ::unlink(pattern.c_str());
    tell(errnum);
    return;
  }
  temporary_ = pattern;
  errnum = 0;
}

ReplacementFile::~ReplacementFile() {
  // An unnamed file goes with its last descriptor.
  if (file_) std::fclose(file_);
  if (unnamed_descriptor_ >= 0) ::close(unnamed_descriptor_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

int ReplacementFile::name_unnamed_file() {
  // The name it takes until the rename: NAME.XXXXXX as mkstemp() makes them.
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string descriptor = "/proc/self/fd/" + std::to_string(unnamed_descriptor_);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = name_ + ".";
    for (int i = 0; i < 6; ++i) temporary.push_back(kLetters[random() % kLetters.size()]);
    errno = 0;
    if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      temporary_ = temporary;
      return 0;
    }
    if (errno != EEXIST) return errno != 0 ? errno : EIO;
  }
  return EEXIST;
}

int ReplacementFile::finish() {
  if (finish_status_ >= 0) return finish_status_;
  int status = 0;
  if (!file_) {
    status = EBADF;
  } else {
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) status = errno != 0 ? errno : EIO;
    errno = 0;
#ifndef VESKAL_FUZZ_SANDBOX  // the scratch files of the fuzz harnesses need not reach the disk
    if (status == 0 && keep_ == Keep::kOnDevice && ::fsync(::fileno(file_)) != 0 &&
        errno != EINVAL && errno != EROFS)
      status = errno != 0 ? errno : EIO;
#endif
    // An unnamed file lives on in a descriptor of its own until commit()
    // names it and puts it in place at once.
    if (status == 0 && unnamed_) {
      unnamed_descriptor_ = ::fcntl(::fileno(file_), F_DUPFD_CLOEXEC, 0);
      if (unnamed_descriptor_ < 0) status = errno != 0 ? errno : EIO;
    }
    errno = 0;
    if (std::fclose(file_) != 0 && status == 0) status = errno != 0 ? errno : EIO;
    file_ = nullptr;
  }
  if (status != 0) tell(status);
  finish_status_ = status;
  return status;
}

int ReplacementFile::commit(const std::string& backup) {
  if (const int status = finish(); status != 0) return status;
  if (in_place_ && !committed_) {
    committed_ = true;
    return 0;
  }
  if (committed_) return EBADF;
  if (unnamed_descriptor_ >= 0) {
    const int status = name_unnamed_file();
    ::close(unnamed_descriptor_);
    unnamed_descriptor_ = -1;
    if (status != 0) {
      tell(status);
      return status;
    }
  }
  if (temporary_.empty()) return EBADF;
  const bool kept = !backup.empty() && ::rename(name_.c_str(), backup.c_str()) == 0;
  if (::rename(temporary_.c_str(), name_.c_str()) != 0) {
    const int status = errno != 0 ? errno : EIO;
    if (kept) ::rename(backup.c_str(), name_.c_str());
    tell(status);
    return status;
  }
  committed_ = true;
  backup_kept_ = kept;
  return 0;
}

}  // namespace veskal
