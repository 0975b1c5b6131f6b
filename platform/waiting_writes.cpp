/*
 * Probes a named pipe for a reader with a non-blocking open, and switches open streams to
 * non-blocking mode.
 */
#include "platform/waiting_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veskal {

bool pipe_without_reader(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
  // Without a reader a non-blocking open for writing fails with ENXIO.
  const int saved = errno;
  const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Any other failure, such as EACCES, gives false.
  const bool alone = fd < 0 && errno == ENXIO;
  if (fd >= 0) ::close(fd);
  errno = saved;
  return alone;
}

void never_wait_writing(std::FILE* f) {
  if (!f) return;
  const int fd = ::fileno(f);
  const int flags = ::fcntl(fd, F_GETFL);
  // The flag sits on the open file description, so duplicates of this descriptor stop waiting too.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace veskal
