// Channels, data files and input through the whole interpreter, in a
// scratch folder that is the current directory while the test runs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/symbol_table.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using test::ScratchFolder;
using test::Session;

std::string file_bytes(const char* name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void put_file(const char* name, std::string_view bytes) {
  std::ofstream f(name, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

float real_value(Session& s, const char* name) {
  SymbolEntry* e = find_symbol(*s.ws, name);
  EXPECT_NE(e, nullptr) << name;
  return e ? s.ws->real_store[static_cast<std::size_t>(e->value_index)] : -999.0f;
}

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Data files are headerless 32-bit little-endian IEEE values: 1 is
// 3F800000, -2.5 is C0200000, 2 is 40000000, 0.5 is 3F000000; a COMPLEX
// value is two of them, real part first; an INTEGER writes its value.
TEST(DataChannels, PrintWritesLittleEndianFloatsThatInputReadsBack) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  Session s;
  s.run(
      "INTEGER k\nk=2\nCOMPLEX z\nz=[0.5,-2.5]\ndimension A[2]\nA[1]=1|A[2]=2\n"
      "connect 'v' as output -4\nprint #-4, 1, -2.5; z, 'text', A, k\ndisconnect -4\n");
  using namespace std::string_literals;
  const std::string want = "\x00\x00\x80\x3f"s + "\x00\x00\x20\xc0"s + "\x00\x00\x00\x3f"s +
                           "\x00\x00\x20\xc0"s + "\x00\x00\x80\x3f"s + "\x00\x00\x00\x40"s +
                           "\x00\x00\x00\x40"s;
  EXPECT_EQ(file_bytes("v.DAT"), want);

  const std::string out = s.run(
      "10 connect 'v' as input -2\n20 input #-2, a, b, c\n30 COMPLEX w\n"
      "40 input #-2, w, d\n50 input #-2, e, f\n60 input #-2, g\n70 print e\nrun\n");
  EXPECT_EQ(real_value(s, "a"), 1.0f);
  EXPECT_EQ(real_value(s, "b"), -2.5f);
  EXPECT_EQ(real_value(s, "c"), 0.5f);
  SymbolEntry* w = find_symbol(*s.ws, "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(s.ws->real_store[static_cast<std::size_t>(w->value_index)], -2.5f);
  EXPECT_EQ(s.ws->real_store[static_cast<std::size_t>(w->value_index + 1)], 1.0f);
  EXPECT_EQ(real_value(s, "d"), 2.0f);
  EXPECT_EQ(real_value(s, "e"), 2.0f);
  // f found the end: the warning, the flag, and f keeps the 0 it was created with.
  EXPECT_EQ(real_value(s, "f"), 0.0f);
  EXPECT_NE(out.find("Warning: END OF FILE encountered on Channel 2\n"
                     "Warning: END OF FILE encountered on Channel 2\n 2.00000E+00\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(s.ws->data_channels[2].end_seen);
}

// A partial value at the end of a data file is a failed read, not the end.
TEST(DataChannels, CutValueIsAReadError) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_file("cut.DAT", std::string("\x00\x00\x80\x3f\x00\x00", 6));
  Session s;
  const std::string out = s.run("10 connect 'cut' as input -1\n20 input #-1, a, b\nrun\n");
  EXPECT_NE(out.find("Error 18 at Line 20: can't read"), std::string::npos) << out;
  EXPECT_EQ(real_value(s, "a"), 1.0f);
  EXPECT_FALSE(s.ws->data_channels[1].connected);
}

TEST(Channels, ConnectAndDisconnectErrors) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_file("x.DAT", "1\n");
  const std::string name26(26, 'n');
  const std::pair<std::string, std::string> cases[] = {
      {"connect x as output 3", "Error 34: supply device and/or file name, in single quotes"},
      {"connect '' as output 3", "Error 45: illegal file name"},
      {"connect '" + name26 + "n' as output 3", "Error 45: illegal file name"},
      {"connect '" + std::string(31, 'a') + ".b' as output 3", "Error 45: illegal file name"},
      {"connect 'x' 3", "Error 49: bad CONNECT statement"},
      {"connect 'x' as output", "Error 50: illegal channel number"},
      {"connect 'x' as output 11", "Error 50: illegal channel number"},
      {"connect 'x' as input 0", "Error 63: Channel 0 already CONNECTed"},
      {"connect 'x' as input 3 | connect 'x' as input 3", "Error 63: Channel 3 already CONNECTed"},
      {"connect 'x' as output -3 | connect 'x' as input -3",
       "Error 63: Channel 3 already CONNECTed"},
      {"connect 'none' as input 3",
       "Error 38:     file none.DAT                      \n not found on the specified device"},
      {"connect 'no/such/dir' as output 3", "Error 11: can't CONNECT no/such/dir.DAT"},
      {"disconnect 3,11", "Error 50: illegal channel number"},
      {"print #3, 1", "Error 64: Channel 3 not CONNECTed"},
      {"print #-3, 1", "Error 64: Channel 3 not CONNECTed"},
      {"print #0, 1", "Error 50: illegal channel number"},
      {"print #3", "Error 44: illegal argument delimiter"},
  };
  for (const auto& [line, report] : cases) {
    Session s;
    const std::string out = s.run(line + "\n");
    EXPECT_NE(out.find(report), std::string::npos) << line << "\n" << out;
    for (int n = 2; n <= 10; ++n) {
      EXPECT_FALSE(s.ws->text_channels[static_cast<std::size_t>(n)].connected) << line;
      EXPECT_FALSE(s.ws->data_channels[static_cast<std::size_t>(n)].connected) << line;
    }
  }
  // A 26-character name takes the extension; 010 is channel 10, and
  // disconnecting a free channel is no error.
  Session s;
  EXPECT_EQ(s.run("connect '" + name26 + "' as output 010 | disconnect 4, 10, -10\n"),
            ">connect '" + name26 + "' as output 010 | disconnect 4, 10, -10\n>");
  EXPECT_EQ(file_bytes((name26 + ".DAT").c_str()), "");
}

// Files a statement opens are closed on every way out: over many connects,
// reports and disconnects the process holds no more descriptors than before.
TEST(Channels, DescriptorCountDoesNotGrow) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_file("in.DAT", "1\n");
  Session s;
  s.run("connect 'in' as input 2 | disconnect 2\n");  // the library's first use
  const int before = open_descriptors();
  std::string keys;
  for (int i = 0; i < 50; ++i) {
    keys +=
        "connect 'in' as input 2 | connect 'o' as output 3 | connect 'o' as output 3 | "
        "connect 'd' as output -4 | connect 'in' as input -5 | x=1/0\n"
        "connect 'in' as input 6 | connect 'in' as input 6\n"
        "connect 'o' as output 1 | print 1 | disconnect 1\n"
        "connect 'in' as input 7 | connect 'd' as output -7 | disconnect 7,-7\n";
  }
  s.run(keys);
  EXPECT_EQ(open_descriptors(), before);
  for (int n = 2; n <= 10; ++n) EXPECT_FALSE(s.ws->text_channels[static_cast<std::size_t>(n)].file);
}

// A text file read to its end: values separated by `,` and `;`, blanks
// dropped, expressions evaluated; then the warning, the flag, the targets
// not read keep their values, and the program goes on.
TEST(TextChannels, InputRunsIntoTheEndOfTheFile) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_file("in.DAT", "1, 2\n 3 * 4 ;5\r\n6\n");
  Session s;
  const std::string out = s.run(
      "10 connect 'in' as input 3 | p=-1 | q=-1\n20 input #3, a, b\n30 input #3, c, d\n"
      "40 input #3, e\n50 input #3, p, q\n60 if eof 3 then x=1 | else x=0 | proceed\n"
      "70 if eof 0 then y=1 | else y=0 | proceed\n"
      "80 input #3, p\n90 disconnect 3\n100 if eof 3 then z=1 | else z=0 | proceed\nrun\n");
  EXPECT_EQ(real_value(s, "a"), 1.0f);
  EXPECT_EQ(real_value(s, "b"), 2.0f);
  EXPECT_EQ(real_value(s, "c"), 12.0f);
  EXPECT_EQ(real_value(s, "d"), 5.0f);
  EXPECT_EQ(real_value(s, "e"), 6.0f);
  EXPECT_EQ(real_value(s, "p"), -1.0f);
  EXPECT_EQ(real_value(s, "q"), -1.0f);
  EXPECT_EQ(real_value(s, "x"), 1.0f);
  EXPECT_EQ(real_value(s, "y"), 1.0f);
  EXPECT_EQ(real_value(s, "z"), 0.0f);
  EXPECT_EQ(out,
            ">10 connect 'in' as input 3 | p=-1 | q=-1\n>20 input #3, a, b\n"
            ">30 input #3, c, d\n>40 input #3, e\n>50 input #3, p, q\n"
            ">60 if eof 3 then x=1 | else x=0 | proceed\n"
            ">70 if eof 0 then y=1 | else y=0 | proceed\n>80 input #3, p\n>90 disconnect 3\n"
            ">100 if eof 3 then z=1 | else z=0 | proceed\n>run\n\n"
            "Warning: END OF FILE encountered on Channel 3\n"
            "Warning: END OF FILE encountered on Channel 3\n"
            "\n  Stopped at Line 100\n\n>");
}

// An input line holds at most 176 characters without its blanks.
TEST(TextChannels, OverlongInputLineIsRefused) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_file("ok.DAT", std::string(175, '0') + "7 \n");
  put_file("long.DAT", std::string(176, '0') + "7\n");
  Session s;
  std::string out = s.run("10 connect 'ok' as input 3 | input #3, a | disconnect 3\nrun\n");
  EXPECT_EQ(real_value(s, "a"), 7.0f) << out;
  out = s.run("10 connect 'long' as input 3 | input #3, a\nrun\n");
  EXPECT_NE(out.find("Error 12 at Line 10: input/output line too long"), std::string::npos) << out;
  // Typed: refused as soon as the line outgrows the area (or, with its
  // blanks, 4096 characters); the rest of the line goes with it.
  const struct {
    std::string line;
    bool refused;
    float a;  // 0: the variable that the statement made
  } typed[] = {
      {std::string(175, '0') + "8  ", false, 8.0f},
      {std::string(176, '0') + "9" + std::string(5000, '1'), true, 0.0f},
      {std::string(4095, ' ') + "6", false, 6.0f},
      {std::string(4096, ' ') + "5", true, 0.0f},
  };
  for (const auto& t : typed) {
    out = s.run("10 input a\nrun\n" + t.line + "\nprint 3\n");
    EXPECT_EQ(real_value(s, "a"), t.a) << out;
    EXPECT_EQ(out.find("Error 12 at Line 10: input/output line too long") != std::string::npos,
              t.refused)
        << out;
    EXPECT_NE(out.find(">print 3\n 3.00000E+00\n"), std::string::npos) << out;
  }
}

// Console input reads text channel 0 and checks it as `input #0` does: a
// disconnected channel is error 64, one that holds a file for writing
// cannot be read (18). The question of `new` reads the same channel; its
// answer, typed or read from a file, is a line no longer than the input area.
TEST(TextChannels, ConsoleReadsOnlyAConnectedChannel0) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_file("ANSWER.SRC", "/new\n" + std::string(177, 'y') + "\n");
  const struct {
    std::string keys;
    const char* report;
  } cases[] = {
      {"10 disconnect 0\n20 input x\nrun\n", "Error 64 at Line 20: Channel 0 not CONNECTed\n"},
      {"10 disconnect 0\n20 input #0, x\nrun\n", "Error 64 at Line 20: Channel 0 not CONNECTed\n"},
      {"10 connect 'OUT' as output 0\n20 input x\nrun\n", "Error 18 at Line 20: can't read\n"},
      {"10 y=1\ndisconnect 0 | new\n", "Error 64: Channel 0 not CONNECTed\n"},
      {"10 y=1\nload 'ANSWER'\n", "Error 12: input/output line too long\n"},
      {"10 y=1\nnew\n" + std::string(177, 'y') + "\n", "Error 12: input/output line too long\n"},
  };
  for (const auto& c : cases) {
    Session s;
    const std::string out = s.run(c.keys + "print 3\n");
    EXPECT_NE(out.find(c.report), std::string::npos) << c.keys << out;
    // The report put the console back: the next line is read and runs.
    EXPECT_NE(out.find(">print 3\n 3.00000E+00\n"), std::string::npos) << c.keys << out;
    EXPECT_GT(s.ws->program_end, kProgramStart) << c.keys;  // the program stays
  }
}

// What `print #n` writes to a text file, character for character.
TEST(TextChannels, PrintWritesTheFormsToTheFile) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  Session s;
  s.run(
      "INTEGER k\nk=-42\nconnect 'out.txt' as output 3\n"
      "print #3, 1, -0.5; 'a'; %8, %%255\nprint #3, k, &17, $65;$66\nprint #3,\n"
      "print #3, 'open',\nprint #3, [1,2]\ndisconnect 3\n");
  EXPECT_EQ(file_bytes("out.txt"),
            " 1.00000E+00\t-5.00000E-01a00000000000010\t000000000000FF\n"
            "   -42\t    15\tAB\n"
            "\n"
            "open\t 1.00000E+00 + j* ( 2.00000E+00)\n");
}

}  // namespace
}  // namespace veskal
