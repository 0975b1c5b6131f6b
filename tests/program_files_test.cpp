#include "data/program_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/listing_files.h"
#include "platform/files.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

std::string field(const std::array<char, 30>& f) {
  return std::string(f.data(), f.size());
}
std::string padded(std::string s) {
  s.resize(30, ' ');
  return s;
}

TEST(ProgramName, VersionsCountBeforeTheDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"DOVIZO.PRC", "DOVIZ1.PRC"}, {"RUN7.PRC", "RUN8.PRC"}, {"RUN9.PRC", "RU10.PRC"},
      {"R99.PRC", "100.PRC"},       {"AB19.PRC", "AB20.PRC"},
  };
  for (auto [before, after] : cases) {
    test::Session s;
    s.ws->program_name = make_name30(before);
    next_version(*s.ws);
    EXPECT_EQ(field(s.ws->program_name), padded(after)) << before;
  }
  test::Session s;
  s.ws->program_name = make_name30("A999.PRC");
  try {
    next_version(*s.ws);
    FAIL();
  } catch (const VeskalError& e) {
    EXPECT_EQ(e.code, 97);
  }
  EXPECT_EQ(field(s.ws->program_name), padded("A999.PRC"));
}

TEST(ProgramName, PicSetsAndShowsTheName) {
  test::Session s;
  s.ws->program_name = make_name30("DOVIZO.PRC");
  std::string out = s.run("PIC 'test'\nPIC\n");
  EXPECT_EQ(out, ">PIC 'test'\nPIC = " + padded("test.PRC") +
                     "\n>PIC\nPIC = " + padded("test.PRC") + "\n>");
  EXPECT_EQ(s.journal_text(), "-- PIC = " + padded("test.PRC") +
                                  " -------\n-- PIC = " + padded("test.PRC") + " -------\n");
}

TEST(FileNames, DefaultExtensionAndLengthLimits) {
  struct Case {
    std::string operand;
    int error;  // 0: accepted
    std::string name;
  } cases[] = {
      {"'results'", 0, "results.DAT"},
      {"'results.txt'", 0, "results.txt"},
      {"'" + std::string(26, 'a') + "'", 0, std::string(26, 'a') + ".DAT"},
      {"'" + std::string(27, 'a') + "'", 45, ""},
      {"'" + std::string(30, 'a') + ".'", 45, ""},
      {"''", 45, ""},
      {"results", 34, ""},
  };
  for (const Case& c : cases) {
    test::Session s;
    s.set_line(c.operand, 12);
    try {
      read_file_name(*s.ws, ".DAT");
      EXPECT_EQ(c.error, 0) << c.operand;
      EXPECT_EQ(field(s.ws->working_file_name), padded(c.name));
      EXPECT_EQ(s.ws->ch(), kLineFeed);
    } catch (const VeskalError& e) {
      EXPECT_EQ(e.code, c.error) << c.operand;
    }
  }
}

TEST(ProgramFiles, ClearKeepsTheProgram) {
  test::Session s;
  std::string out = s.run("10 x=1\nrun\ny=2\nclear\nlist\n");
  EXPECT_EQ(find_symbol(*s.ws, "y"), nullptr);
  EXPECT_NE(out.find("   10\t x=1"), std::string::npos) << out;
}

// A symbolic link named DOVIZO.LST is replaced by the listing, not followed:
// the link's target (here a full device) is never written.
TEST(ExitListing, SymbolicLinkIsReplacedNotFollowed) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  ASSERT_EQ(symlink("/dev/full", "DOVIZO.LST"), 0);
  test::Session s;
  s.run("10 x=1\n");
  s.console.clear_output();
  write_exit_listing(*s.ws);
  struct stat info {};
  ASSERT_EQ(lstat("DOVIZO.LST", &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  std::string text;
  if (std::FILE* f = std::fopen("DOVIZO.LST", "r")) {
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  EXPECT_EQ(text.rfind("   10\t x=1\n/--\n/PIC '", 0), 0u) << text;
}

// No room for the file while the lines are listed: the listing fails with
// error 106, and the listing channel is the screen again, where the next
// `list` must appear.
TEST(ExitListing, FailingListingLeavesTheScreenAsListingChannel) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  test::Session s;
  std::string lines;
  for (int n = 1; n <= 100; ++n) lines += std::to_string(n) + " x=" + std::string(70, '1') + "\n";
  s.run(lines);
  int code = 0;
  {
    // Files may not grow at all meanwhile; writes fail instead of signalling.
    install_error_handler();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    code = test::error_of([&] { write_exit_listing(*s.ws); });
    setrlimit(RLIMIT_FSIZE, &before);
    remove_error_handler();
  }
  EXPECT_EQ(code, 106);
  EXPECT_EQ(s.ws->listing_channel, 1);
  EXPECT_NE(test::command(s, "{list}1").find("    1\t x=111"), std::string::npos);
}

TEST(ExitListing, WritesTheProgramAndItsName) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  test::Session s;
  s.run("10 x=1\n20 -- note\nPIC 'run1'\n");
  s.console.clear_output();
  write_exit_listing(*s.ws);
  std::string text;
  if (std::FILE* f = std::fopen("DOVIZO.LST", "r")) {
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  EXPECT_EQ(text, "   10\t x=1\n   20\t -- note\n/--\n/PIC '" + padded("run1.PRC") + "'\n/--\n");
  EXPECT_EQ(s.console.output(),
            " *********************************************\n"
            " ***  your program is saved in DOVIZO.LST  ***\n"
            " *********************************************\n");
  EXPECT_NE(s.journal_text().find("/--\n"), std::string::npos);
}

}  // namespace
}  // namespace veskal
