/*
 * Tests the statements that name, save, load, chain, erase and delete programs, together with the
 * exit listing and the edit cycle. Typed lines go to a test::Session, and the tests then compare
 * its screen output, its journal and the Workspace fields. In the second half, byte helpers build
 * program files by hand and read the stored program back, so a load can be checked byte for byte.
 * Tests that use relative file names must enter their ScratchFolder before they touch a file. The
 * last two tests drive the real program through a shell and are skipped without VESKAL_BINARY.
 */
#include "data/program_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/keywords.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/listing_files.h"
#include "platform/files.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Keeps the trailing blanks of the 30-character name, so a comparison covers the padding too; the
// expected side goes through padded().
std::string field(const std::array<char, 30>& f) {
  return std::string(f.data(), f.size());
}
std::string padded(std::string s) {
  s.resize(30, ' ');
  return s;
}

// The number grows to the left within the same length: a last letter becomes 1 (DOVIZO, DOVIZ1),
// and a carry takes the place of the character before the digits (RUN9, RU10, and R99, 100).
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
  // Three nines are the end: A999 gives error 97, although 1000 would fit in its four characters.
  // The name must come out of the refusal unchanged.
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

// The name typed without an extension gets .PRC. Setting the name and asking for it print the same
// line, and both leave an entry in the journal.
TEST(ProgramName, PicSetsAndShowsTheName) {
  test::Session s;
  s.ws->program_name = make_name30("DOVIZO.PRC");
  std::string out = s.run("PIC 'test'\nPIC\n");
  EXPECT_EQ(out, ">PIC 'test'\nPIC = " + padded("test.PRC") +
                     "\n>PIC\nPIC = " + padded("test.PRC") + "\n>");
  EXPECT_EQ(s.journal_text(), "-- PIC = " + padded("test.PRC") +
                                  " -------\n-- PIC = " + padded("test.PRC") + " -------\n");
}

// The limit of 30 characters counts the extension, added or typed: 26 letters plus .DAT make 30
// and pass, 27 make 31 and give error 45. So does a typed name of 30 letters and a dot. An empty
// name is error 45 as well, while a missing quote is error 34.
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
      // Reached when nothing was thrown, so a case that expected an error fails here.
      EXPECT_EQ(c.error, 0) << c.operand;
      EXPECT_EQ(field(s.ws->working_file_name), padded(c.name));
      // The reader must have consumed the closing quote and stopped at the end of the line, where
      // the caller goes on.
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
  // Every write to /dev/full fails for lack of space, so a listing that followed the link could
  // not succeed unnoticed.
  ASSERT_EQ(symlink("/dev/full", "DOVIZO.LST"), 0);
  test::Session s;
  s.run("10 x=1\n");
  s.console.clear_output();
  write_exit_listing(*s.ws);
  struct stat info {};
  // lstat describes the name itself; stat would follow a link and report on its target.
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
  // Each line lists as 80 bytes (number, tab, blank, 72 characters, line feed), 8000 in all, so an
  // output buffer of a few kilobytes fills before the last line. As records they take 77 bytes
  // each, 7700 together, which still fits in the program store.
  for (int n = 1; n <= 100; ++n) lines += std::to_string(n) + " x=" + std::string(70, '1') + "\n";
  s.run(lines);
  int code = 0;
  {
    // Files may not grow at all meanwhile; writes fail instead of signalling.
    install_error_handler();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit none = before;
    // Lowers the soft limit alone. The hard limit stays, which lets an unprivileged process raise
    // the soft one again afterwards.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    // error_of turns the error into a number, so control reaches the line that restores the limit.
    // An error escaping here would leave the whole test process unable to write files.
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
  // Drops the echo of the typed lines, so that the exact comparison below sees the banner alone.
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

namespace veskal {
namespace {

using Bytes = std::vector<uint8_t>;

// A program record as the file holds it: line number high byte first, the
// length of the whole record, the statement code, the text, a line feed.
Bytes record(int number, uint8_t code, std::string_view text) {
  // Five bytes surround the text: four of header and the line feed. record(10, 80, "x=1") gives 0,
  // 10, 8, 80, 'x', '=', '1', 10. The length has to fit in one byte, so the text may have at most
  // 250 characters.
  Bytes r(text.size() + 5);
  r[0] = static_cast<uint8_t>(number >> 8);
  r[1] = static_cast<uint8_t>(number & 0xff);
  r[2] = static_cast<uint8_t>(r.size());
  r[3] = code;
  for (std::size_t i = 0; i < text.size(); ++i) r[4 + i] = static_cast<uint8_t>(text[i]);
  r.back() = kLineFeed;
  return r;
}
Bytes operator+(Bytes a, const Bytes& b) {
  for (uint8_t c : b) a.push_back(c);
  return a;
}

// A failed ASSERT leaves this helper but not the test that called it; the test goes on without the
// file.
void write_file(const std::string& name, const Bytes& bytes) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}
// A missing file and an empty one both give an empty result. The int keeps a byte of 0xff apart
// from EOF.
Bytes read_file(const std::string& name) {
  Bytes bytes;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}
// The stored records without anything behind them: program_end is the position just after the last
// line feed.
Bytes program_bytes(const test::Session& s) {
  return Bytes(s.ws->text.begin() + kProgramStart, s.ws->text.begin() + s.ws->program_end);
}

// Records of `length` bytes each (print statements) up to `total` bytes.
Bytes program_of_size(std::size_t total) {
  Bytes all;
  for (int n = 1; all.size() < total; ++n) {
    const std::size_t left = total - all.size();
    // A record needs at least 5 bytes, so a full 200 are taken only if 5 or more remain
    // afterwards; 204 bytes left become one record, not 200 and an impossible 4. For 8818 this
    // gives 44 records of 200 and one of 18. A total below 5 would make length - 5 wrap around.
    const std::size_t length = left >= 205 ? 200 : left;
    all = all + record(n, 75, std::string(length - 5, 'x'));
  }
  return all;
}

TEST(ProgramFiles, LoadChecksTheRecordsAndKeepsTheOldProgram) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  const Bytes line10 = record(10, 80, "x=1");
  struct Case {
    const char* what;
    Bytes file;
    int error;  // 0: loaded
  } cases[] = {
      {"two lines", line10 + record(2560, 75, "x"), 0},
      {"filler after the last line feed", line10 + Bytes{0, 0, 0}, 0},
      {"the largest program", program_of_size(8818), 0},
      {"one byte more", program_of_size(8819), 39},
      // The filler counts towards the size, so that a file that never ends
      // is read no further than one byte past the largest program.
      {"filler up to the largest size", program_of_size(8000) + Bytes(818, 0), 0},
      {"filler one byte beyond it", program_of_size(8000) + Bytes(819, 0), 39},
      {"largest program and filler", program_of_size(8818) + Bytes(5000, 0), 39},
      {"length beyond the file", Bytes{0, 10, 20, 75, 'x', 10}, 18},
      {"length too short", Bytes{0, 10, 4, 10}, 18},
      {"no line feed at the end", Bytes{0, 10, 6, 75, 'x', 'y'}, 18},
      {"line number 0", record(0, 75, "x"), 18},
      {"line number above 32767", record(40000, 75, "x"), 18},
      {"descending", record(20, 75, "x") + line10, 18},
      {"twice the same line", line10 + line10, 18},
      {"a cut header", line10 + Bytes{0, 20}, 18},
  };
  for (const Case& c : cases) {
    write_file("p.PRC", c.file);
    test::Session s;
    // A different program is stored first, so that a refused load can be shown to leave both the
    // old lines and the old name in place.
    s.run("10 y=2\n20 print y\n");
    const Bytes before = program_bytes(s);
    const std::string out = s.run("old 'p'\n");
    if (c.error == 0) {
      // Zero filler counts towards the size limit but is not stored. Since a record ends with a
      // line feed, stripping zeros from the end cannot touch one.
      Bytes expected = c.file;
      while (!expected.empty() && expected.back() == 0) expected.pop_back();
      EXPECT_EQ(program_bytes(s), expected) << c.what;
      EXPECT_EQ(field(s.ws->program_name), padded("p.PRC")) << c.what;
      EXPECT_EQ(out.find("Error"), std::string::npos) << c.what << out;
    } else {
      EXPECT_NE(out.find("Error " + std::to_string(c.error) + ":"), std::string::npos)
          << c.what << out;
      EXPECT_EQ(program_bytes(s), before) << c.what;
      EXPECT_EQ(field(s.ws->program_name), padded("DOVIZO.PRC")) << c.what;
    }
  }
}

TEST(ProgramFiles, DynamicLineIsFoundInTheLoadedFile) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  // A record of the smallest length, 5: the statement code with no text. The line is never typed,
  // so the load itself has to find it and note its number, 30.
  write_file("m.PRC", record(10, 80, "x=1") + Bytes{0, 30, 4 + 1, kw::kDynamic, kLineFeed});
  test::Session s;
  s.run("old 'm'\n");
  EXPECT_EQ(s.ws->dynamic_line, 30);
}

// Statements refused before anything changes: the code of each report.
TEST(ProgramFiles, RefusedStatements) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  write_file("p.PRC", record(10, 80, "x=1"));
  const std::pair<const char*, int> cases[] = {
      {"save\n", 99},
      {"chain\n", 34},
      {"chain 'p',0\n", 198},
      {"chain 'p',32767\n", 198},
      {"chain 'p',20\n", 68},
      {"old 'p' | print 1\n", 81},
      {"old 'p' x\n", 33},
      {"old 'none'\n", 38},
      {"delete 'none'\ny\n", 38},
      {"10 load 'p'\nrun\n", 199},
      {"10 new\nrun\n", 199},
  };
  for (auto [line, error] : cases) {
    test::Session s;
    const std::string out = s.run(line);
    EXPECT_NE(out.find("Error " + std::to_string(error)), std::string::npos) << line << out;
  }
}

TEST(ProgramFiles, NewAndDeleteAskFirstAndEchoTheAnswer) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  const std::string question = "ERASE PROGRAM " + padded("DOVIZO.PRC") + " FROM MEMORY?  ";
  {
    test::Session s;
    std::string out = s.run("10 x=1\nnew\nY\n");
    EXPECT_NE(out.find(question + "Y\n>"), std::string::npos) << out;
    EXPECT_EQ(s.ws->program_end, kProgramStart + 8);
    out = s.run("new 'next'\nyes\n");
    EXPECT_NE(out.find(question + "yes\nPIC = " + padded("next.PRC") + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(s.ws->program_end, kProgramStart);
    // The question names the old program, the journal the new one. The `new` that was declined has
    // left no entry.
    EXPECT_EQ(s.journal_text(), "-- new " + padded("next.PRC") + "---------- \n");
  }
  write_file("gone.PRC", record(10, 80, "x=1"));
  {
    test::Session s;
    std::string out = s.run("delete 'gone'\nn\n");
    EXPECT_NE(out.find("DELETE " + padded("gone.PRC") + "      ?  n\n"), std::string::npos) << out;
    EXPECT_FALSE(read_file("gone.PRC").empty());
    // A running program deletes without asking.
    out = s.run("10 delete 'gone'\nrun\n");
    EXPECT_EQ(out.find("DELETE"), std::string::npos) << out;
    EXPECT_EQ(std::fopen("gone.PRC", "rb"), nullptr);
  }
}

TEST(ProgramFiles, OldEndsTheRunAndChainGoesOnWithTheVariables) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  test::Session s;
  s.run("100 print 2*x\nsave 'next'\n10 x=21\n20 chain 'next',100\n30 print 1\n");
  std::string out = s.run("run\n");
  EXPECT_NE(out.find(" 4.20000E+01\n"), std::string::npos) << out;
  EXPECT_EQ(field(s.ws->program_name), padded("next.PRC"));
  s.run("new\ny\n10 x=1\n20 old 'next'\n30 print 99\n");
  out = s.run("run\n");
  EXPECT_EQ(out.find("9.90000E+01"), std::string::npos) << out;
  EXPECT_EQ(out.find("Stopped"), std::string::npos) << out;
  EXPECT_FALSE(s.ws->running);
  EXPECT_EQ(program_bytes(s), read_file("next.PRC"));
}

// A `/load` line of a listing puts another listing in its place. Such loads
// one inside the other are bounded at 16: a chain of 16 loads reads every
// file, one more is error 52, and so is a listing that loads itself
// (directly or through another). The lines read before stay stored, and
// the keyboard takes over with the count back at zero.
TEST(LoadFiles, NestedLoadsAreBounded) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  auto put = [](const std::string& name, const std::string& text) {
    write_file(name, Bytes(text.begin(), text.end()));
  };
  // Files C0 ... C`last`: file k holds line 10(k+1) and loads file k+1.
  auto chain = [&](int last) {
    for (int k = 0; k <= last; ++k)
      put("C" + std::to_string(k) + ".SRC",
          std::to_string(10 * (k + 1)) + " a=" + std::to_string(k) + "\n" +
              (k < last ? "/load 'C" + std::to_string(k + 1) + "'\n" : std::string()));
  };
  auto lines = [](const test::Session& s) {
    std::vector<int> numbers;
    for (const ProgramRecord& rec : records(*s.ws)) numbers.push_back(rec.number);
    return numbers;
  };
  auto tens = [](int count) {
    std::vector<int> numbers;
    for (int k = 1; k <= count; ++k) numbers.push_back(10 * k);
    return numbers;
  };
  put("SELF.SRC", "10 a=1\n/load 'SELF'\n");
  put("PING.SRC", "10 a=1\n/load 'PONG'\n");
  put("PONG.SRC", "20 b=2\n/load 'PING'\n");
  const struct {
    const char* what;
    int last;  // a chain C0 ... C`last`, or -1
    const char* keys;
    bool refused;
    std::vector<int> stored;
  } cases[] = {
      {"16 loads deep", 16, "load 'C0'\n", false, tens(17)},
      {"17 loads deep", 17, "load 'C0'\n", true, tens(17)},
      {"itself", -1, "load 'SELF'\n", true, {10}},
      {"through another", -1, "load 'PING'\n", true, {10, 20}},
  };
  for (const auto& c : cases) {
    if (c.last >= 0) chain(c.last);
    test::Session s;
    // Twice: the second load, typed, counts from zero again.
    for (int round = 0; round < 2; ++round) {
      const std::string out = s.run(std::string(c.keys) + "print 3\n");
      const std::size_t error = out.find("Error");
      EXPECT_EQ(error, c.refused ? out.find("Error 52: illegal recursion") : std::string::npos)
          << c.what << out;
      if (error != std::string::npos) {
        // The refusal is reported once, not again for each listing that was still being read.
        EXPECT_EQ(out.find("Error", error + 1), std::string::npos) << c.what << out;
      }
      EXPECT_NE(out.find(">print 3\n 3.00000E+00\n"), std::string::npos) << c.what << out;
      EXPECT_EQ(lines(s), c.stored) << c.what;
    }
  }
}

using veskal::test::shell;
using veskal::test::veskal_binary;

// The real program under a file-size limit of one block: a save that
// cannot be written whole is error 106 and the old file stays as it was,
// with no new file left beside it.
TEST(ProgramFiles, SaveCutShortKeepsTheOldFile) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const Bytes old_file = record(10, 80, "x=1");
  write_file((folder.path() / "prog.PRC").string(), old_file);
  std::string script;
  // Thirty records of 47 bytes make 1410, more than one block whether the shell counts 512 or 1024
  // bytes. The doubled backslash leaves the line ends for the shell's printf to expand, as \047
  // does for quotes inside its quoted argument.
  for (int n = 1; n <= 30; ++n) script += std::to_string(n) + " x=" + std::string(40, '1') + "\\n";
  const std::string out =
      shell(folder.path(), "(ulimit -f 1; printf '" + script + "save \\047prog\\047\\nbye\\n' | " +
                               "timeout 20 '" + veskal_binary() + "' 0)");
  // Searching from the echo of `save` ties the error to that statement and not to a line typed
  // earlier.
  const std::size_t save = out.find(">save 'prog'");
  ASSERT_NE(save, std::string::npos) << out;
  EXPECT_NE(out.find("Error 106", save), std::string::npos) << out;
  EXPECT_EQ(read_file((folder.path() / "prog.PRC").string()), old_file);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("prog.PRC.", 0), std::string::npos)
        << entry.path();
}

// The edit cycle against the real program, with a script as the editor:
// it keeps a copy of what it was given and changes a line.
TEST(EditCycle, ScriptedEditorChangesTheProgram) {
  if (!veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  {
    // The script moves a new file over the one it was given, so the program has to open the name
    // again after the edit; a descriptor kept open would still show the old text.
    std::FILE* f = std::fopen((folder.path() / "ed.sh").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "#!/bin/sh\ncp \"$1\" seen.LST\nsed 's/x=1/x=5/' \"$1\" > new.LST\n"
        "mv new.LST \"$1\"\n",
        f);
    std::fclose(f);
    chmod((folder.path() / "ed.sh").c_str(), 0755);
  }
  // EDITOR is a command that always fails, so the edit can succeed only if VISUAL is preferred.
  const std::string out =
      shell(folder.path(),
            "printf '10 x=1\\n20 print x\\nPIC \\047run1\\047\\nedit\\nlist\\nrun\\nbye\\n' | "
            "VISUAL=./ed.sh EDITOR=false timeout 20 '" +
                std::string(veskal_binary()) + "' 0");
  const std::string seen = [&] {
    Bytes b = read_file((folder.path() / "seen.LST").string());
    return std::string(b.begin(), b.end());
  }();
  // The editor gets the listing, two empty lines and a /PIC line that carries the program's name,
  // closed by the byte 0x1a before the last line feed.
  EXPECT_EQ(seen, "   10\t x=1\n   20\t print x\n\n\n/PIC '" + padded("run1.PRC") + "'\x1a\n");
  EXPECT_NE(out.find("   10\t x=5\n   20\t print x\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 5.00000E+00\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PIC = " + padded("run1.PRC")), std::string::npos) << out;
}

}  // namespace
}  // namespace veskal
