// A file that replaces another: the old one stays whole, and alone in its
// folder but for at most one temporary file, until the new one is put in
// its place; a pipe with the name is written to, not replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/memory_console.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Not recursive, and the iterator leaves out "." and "..", so a folder that holds just the target
// counts as 1.
int entries(const std::filesystem::path& folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(ReplacementFile, OldFileStaysUntilTheCommit) {
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::filesystem::path name = folder.path() / "P.LST";
  MemoryConsole console;
  for (const bool commit : {false, true}) {
    test::write_text(name, "old\n");
    {
      // Starting at -1 makes the check for 0 below prove that the constructor set it.
      int errnum = -1;
      ReplacementFile out(console, name.string(), errnum);
      ASSERT_NE(out.file(), nullptr);
      EXPECT_EQ(errnum, 0);
      ASSERT_GE(std::fputs("new\n", out.file()), 0);
      EXPECT_EQ(test::file_text(name), "old\n");
      // The old file and one temporary make 2; an upper bound also admits a temporary that has no
      // name in the folder.
      EXPECT_LE(entries(folder.path()), 2);
      if (commit) {
        EXPECT_EQ(out.commit(), 0);
      }
    }
    // The inner block has ended, so the destructor has run: without a commit the old text must
    // remain, and either way no temporary may be left behind.
    EXPECT_EQ(test::file_text(name), commit ? "new\n" : "old\n");
    EXPECT_EQ(entries(folder.path()), 1);
  }
}

// The new file has the mode of the one it replaces, read-only too; a new
// name gets 0666 less the umask.
TEST(ReplacementFile, KeepsTheModeOfTheFileItReplaces) {
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::filesystem::path name = folder.path() / "P.PRC";
  MemoryConsole console;
  // The umask belongs to the whole process, so it is put back at the end. With 022 a new name gets
  // 0666 & ~022 = 0644.
  const mode_t before = umask(022);
  // The 0 is no mode but the case without an old file.
  for (const mode_t old_mode : {0600, 0640, 0444, 0755, 0}) {
    // The 0444 file of one pass could refuse the plain write of the next, and the last pass needs
    // the name to be free.
    std::filesystem::remove(name);
    if (old_mode != 0) {
      test::write_text(name, "old\n");
      // Set after the text is written, since 0444 could bar the write; chmod also ignores the
      // umask.
      ASSERT_EQ(chmod(name.c_str(), old_mode), 0);
    }
    {
      int errnum = -1;
      ReplacementFile out(console, name.string(), errnum);
      ASSERT_NE(out.file(), nullptr);
      ASSERT_GE(std::fputs("new\n", out.file()), 0);
      EXPECT_EQ(out.commit(), 0);
    }
    EXPECT_EQ(test::file_text(name), "new\n");
    struct stat info {};
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, old_mode != 0 ? old_mode : 0644) << std::oct << old_mode;
  }
  umask(before);
}

TEST(ReplacementFile, PipeIsWrittenToNotReplaced) {
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::filesystem::path name = folder.path() / "printer.LST";
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  // A non-blocking open for reading returns without waiting for a writer, and with a reader
  // present the writer's open need not wait either.
  const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  MemoryConsole console;
  {
    int errnum = -1;
    ReplacementFile out(console, name.string(), errnum);
    ASSERT_NE(out.file(), nullptr);
    ASSERT_GE(std::fputs("listed\n", out.file()), 0);
    EXPECT_EQ(out.commit(), 0);
  }
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // "listed\n" is 7 bytes and may arrive in pieces; the 100 ms poll lets the deadline be checked
  // while nothing comes.
  while (got.size() < 7 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  close(reader);
  EXPECT_EQ(got, "listed\n");
  struct stat info {};
  ASSERT_EQ(lstat(name.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace veskal
