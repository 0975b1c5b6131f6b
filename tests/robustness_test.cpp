// Strange input of every kind must end in error reports, never outside the
// workspace: under the sanitizer build any stray access fails this test.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/keywords.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Pieces the lines are made of: keywords, names, numbers, operators,
// brackets, quotes, separators and control characters.
std::vector<std::string> pieces() {
  std::vector<std::string> p;
  for (std::string_view k : keyword_table) p.emplace_back(k);
  for (const char* s : {"x",  "y1",     "a[",  "]",        "(",  ")",  ",",    ";",    "=",
                        "<>", ">=",     "+",   "-",        "*",  "/",  "^",    "&",    "&&",
                        "'",  "\"",     "|",   "~",        "!",  "$",  "%",    "[",    "1",
                        "0",  "32767",  "1E+", "2.5",      ".",  "E",  "j",    "sin(", "ran(",
                        "f(", "p(",     "q",   "abcdefgh", " ",  "\t", "\x1a", "\x7f", "10 ",
                        "0 ", "40000 ", "/",   "@",        "--", "=1", "k",    "z"})
    p.emplace_back(s);
  return p;
}

// Lines that set things up for the soup to meet.
constexpr const char* kPrelude =
    "dimension a[3,2]\nINTEGER k\nCOMPLEX z\n10 FUNCTION f(x)=x*2\n"
    "20 PROCEDURE p(u;v)\n30 v=u\n40 end\n";

TEST(Robustness, RandomLinesEndInReportsOnly) {
  const std::vector<std::string> soup = pieces();
  std::mt19937 random_lines(20261221u);
  std::uniform_int_distribution<std::size_t> pick(0, soup.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 400; ++round) {
    test::Session s;
    std::string script = kPrelude;
    for (int line = 0; line < 60; ++line) {
      int n = length(random_lines);
      for (int i = 0; i < n; ++i) script += soup[pick(random_lines)];
      script += '\n';
    }
    script += "run\n";
    // Endless loops in the soup are stopped as by a key.
    s.console.interrupt_after(20000);
    std::string out = s.run(script);
    EXPECT_FALSE(out.empty());
    EXPECT_LE(s.ws->program_end, kProgramLimit);
    EXPECT_GE(s.ws->next_real, kFirstUserReal);
    EXPECT_LE(s.ws->next_real, kRealSlots);
    EXPECT_LE(s.ws->next_integer, kIntegerSlots + 1);
  }
}

TEST(Robustness, OverlongAndFullPrograms) {
  test::Session s;
  std::string script;
  // Lines of 175 characters of keywords and separators.
  for (const char* unit : {"|", "if ", "then ", "~", "'", "go to ", "-- ", "[", "("}) {
    std::string line;
    while (line.size() + std::char_traits<char>::length(unit) <= 175) line += unit;
    script += line + "\n";
    script += "10 " + line.substr(0, 172) + "\n";
  }
  // Fill the program until it refuses more.
  for (int n = 1; n <= 200; ++n) script += std::to_string(n) + " x=" + std::string(60, '1') + "\n";
  std::string out = s.run(script);
  EXPECT_NE(out.find("Error 39"), std::string::npos);
  EXPECT_LE(s.ws->program_end, kProgramLimit);
}

}  // namespace
}  // namespace veskal
