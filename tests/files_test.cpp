#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace veskal {
namespace {

TEST(Files, HostNamesLoseTheFillingBlanks) {
  EXPECT_EQ(host_file_name(std::string_view("DOVIZO.LST                    ")), "DOVIZO.LST");
  EXPECT_EQ(host_file_name(std::string_view("a b.DAT   ")), "a b.DAT");
}

// With the handler installed, writing into a closed pipe and beyond the
// file-size limit fail as operations instead of ending the process.
TEST(Files, ErrorHandlerTurnsFatalSignalsIntoFailedWrites) {
  struct sigaction before {};
  sigaction(SIGXFSZ, nullptr, &before);
  install_error_handler();
  struct sigaction now {};
  sigaction(SIGXFSZ, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);

  remove_error_handler();
  sigaction(SIGXFSZ, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace veskal
