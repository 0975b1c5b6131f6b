// `@`, `help`, `note`, `list 'name'` and `edit` on a scripted console with
// recorded system services.
#include "data/system_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/listing_files.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Binary mode keeps the bytes exactly as given, without newline translation. A file that cannot be
// opened is skipped silently, so a failure shows up only in the test's later checks.
void write_text(const std::string& name, const std::string& text) {
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}
// An unreadable file gives the same result as an empty one. The int holds EOF apart from a 0xFF
// byte, and binary mode stops a \x1a from ending the text early on Windows.
std::string read_text(const std::string& name) {
  std::string text;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  return text;
}
// The result is exactly 30 characters: shorter names are filled with blanks, longer ones cut.
std::string padded(std::string s) {
  s.resize(30, ' ');
  return s;
}

TEST(SystemCommand, RunsTheRestOfTheLineBetweenVideoModes) {
  test::Session s;
  std::string out = s.run("@ ls -l | wc\n");
  ASSERT_EQ(s.clock.commands.size(), 1u);
  // Everything after the `@` is handed over unchanged, including the leading blank and the `|`,
  // which elsewhere separates statements.
  EXPECT_EQ(s.clock.commands[0], " ls -l | wc");
  EXPECT_NE(out.find("\x1b[7m\n\n\x1b[0m"), std::string::npos) << out;

  // 45 characters after the command processor's " /C" are the most.
  s.clock.commands.clear();
  // The blank counts towards the limit: 1 + 44 = 45 characters pass, 1 + 45 = 46 give Error 12.
  // The refused command must not reach the recorder, so one entry remains.
  out = s.run("@ " + std::string(44, 'a') + "\n@ " + std::string(45, 'b') + "\n");
  ASSERT_EQ(s.clock.commands.size(), 1u);
  EXPECT_EQ(s.clock.commands[0], " " + std::string(44, 'a'));
  EXPECT_NE(out.find("Error 12:"), std::string::npos) << out;

  s.clock.can_run = false;
  out = s.run("@ true\n");
  EXPECT_NE(out.find("Error 121:"), std::string::npos) << out;
}

TEST(Help, PagesFromHereThenFromTheProgramsFolder) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  test::ScratchFolder installed;
  ASSERT_TRUE(installed.ready());
  write_text("0", "index\n");
  // Page 12 exists in both folders with different text, page 7 only in the installed one. The
  // recorded paths therefore show that the current folder is tried first; a bare `help` asks for
  // page 0.
  write_text("12", "page twelve\n");
  write_text((installed.path() / "7").string(), "page seven\n");
  write_text((installed.path() / "12").string(), "installed twelve\n");
  test::Session s;
  s.clock.help_folder = installed.path().string();
  std::string out = s.run("help\nhelp 12\nhelp 7\n");
  const std::vector<std::string> expected = {"0", "12", (installed.path() / "7").string()};
  EXPECT_EQ(s.clock.pages, expected);
  EXPECT_NE(out.find(">help\n\x1b[7m\n\n\x1b[0m>"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;

  // A topic names a page and nothing else.
  s.clock.pages.clear();
  // Path separators, leading dashes and a 41-character name are refused with Error 12 before a
  // page is shown. The well-formed topic 99 gets further and fails with Error 38, since neither
  // folder has it.
  for (const std::string& topic :
       std::vector<std::string>{"sub/0", "../0", "-x", "--help", std::string(41, '1')}) {
    out = s.run("help " + topic + "\n");
    EXPECT_NE(out.find("Error 12:"), std::string::npos) << topic << out;
  }
  EXPECT_TRUE(s.clock.pages.empty());
  out = s.run("help 99\n");
  EXPECT_NE(out.find("Error 38:"), std::string::npos) << out;
  EXPECT_TRUE(s.clock.pages.empty());
}

TEST(Note, ListingAndItemsGoIntoTheJournal) {
  test::Session s;
  // `next` is listed two columns deeper because it stands inside the for. The items form one
  // journal line starting with `--`, and the bare `note` reports Error 92 without adding to the
  // journal.
  std::string out = s.run("10 x=3\n20 for i=1 to 2\n30 next\nrun\nnote #\nnote 'x = '; x\nnote\n");
  EXPECT_EQ(s.journal_text(),
            "   10\t x=3\n   20\t for i=1 to 2\n   30\t   next \nSTOP\n--  x =  3.00000E+00\n");
  EXPECT_NE(out.find(">note\n\nError 92:"), std::string::npos) << out;
}

TEST(ListingFile, RefusedWhileTheUserHoldsChannel10) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  test::Session s;
  s.run("10 x=1\n");
  // Marking the channel as connected stands for a file the user has open there. The refusal has to
  // come before the listing file is created, hence the check that prog.LST does not exist.
  s.ws->text_channels[10].connected = true;
  const std::string out = s.run("list 'prog'\n");
  EXPECT_NE(out.find("Error 63:"), std::string::npos) << out;
  EXPECT_EQ(std::fopen("prog.LST", "r"), nullptr);
}

// After a line of a file was refused, `edit` shows that DOVIZO.LST again
// instead of the program in memory; after `clear` it writes it afresh.
TEST(EditCycle, RefusedLineKeepsTheWorkFile) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  test::Session s;
  std::vector<std::string> seen;
  // The contents are captured at the moment the editor is called, because a later `edit` writes
  // the same file again.
  s.clock.editor = [&](const std::string& file) { seen.push_back(read_text(file)); };
  s.run("10 x=1\n");
  write_text("DOVIZO.LST", "   10\t x=1\n   20\t x=~\n");
  s.run("20 x=~\n");  // refused while entered
  ASSERT_TRUE(s.ws->command_line_error);
  s.run("edit\n");
  s.run("clear\nedit\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "   10\t x=1\n   20\t x=~\n");
  EXPECT_EQ(seen[1], "   10\t x=1\n\n\n/PIC '" + padded("DOVIZO.PRC") + "'\x1a\n");
  EXPECT_EQ(s.clock.edited, (std::vector<std::string>{"DOVIZO.LST", "DOVIZO.LST"}));
  // The edited file came back as typed: the program is line 10 again.
  EXPECT_EQ(s.ws->program_end, kProgramStart + 8);
}

// An environment variable set for one test, put back after it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// In a session whose lines come from a pipe, the children of `@` and of
// `edit` read nothing of them: a child that reads a line of its standard
// input ends at once, and the line typed after it reaches the session.
TEST(SystemCommand, ChildrenLeaveAScriptsLinesToTheSession) {
  using namespace std::chrono_literals;
  if (!test::veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const ScopedEnvironment visual("VISUAL", nullptr);
  const ScopedEnvironment editor("EDITOR", "head -1 >/dev/null; echo EDITED; true");
  const struct {
    const char* keys;
    const char* done;  // what the child writes when it has read its line
  } cases[] = {
      {"@ head -1; echo DONE\n", "DONE\n"},
      {"10 x=1\nedit\n", "EDITED\n"},
  };
  for (const auto& c : cases) {
    test::ScratchFolder folder;
    ASSERT_TRUE(folder.ready());
    test::ChildProgram child(test::veskal_binary(), folder.path());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.type(c.keys));
    EXPECT_TRUE(child.wait_for(c.done, 1, 20s)) << c.keys << child.output();
    ASSERT_TRUE(child.type("print 2+3\n"));
    EXPECT_TRUE(child.wait_for(">print 2+3\n 5.00000E+00\n", 1, 20s)) << c.keys << child.output();
    EXPECT_EQ(child.finish(20s), 0) << c.keys << child.output();
  }
}

}  // namespace
}  // namespace veskal
