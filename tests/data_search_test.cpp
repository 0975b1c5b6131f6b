// The search of `read` for the next `data` value walks the statements of the
// stored records. A program file can hold what line entry refuses: a line
// whose last statement is empty, a `|` right before the line feed.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace veskal {
namespace {

TEST(DataSearch, EmptyLastStatementOfALineIsSteppedOver) {
  struct Case {
    test::Lines lines;
    const char* expected;  // in the output
  } cases[] = {
      // The data of the line after the empty statement is found: the walk
      // does not read that record's header as statement text.
      {{{5, "{go to}30"}, {10, "{=}x=1|"}, {20, "{data}5"}, {30, "{read}a|{print}a"}},
       " 5.00000E+00\n"},
      // A line number whose low byte is '|' (124) in the record after it.
      {{{5, "{go to}200"}, {10, "{=}x=1|"}, {124, "{data}7"}, {200, "{read}a|{print}a"}},
       " 7.00000E+00\n"},
      // Data past the empty statement on a later line, and none at all:
      // the search ends with "out of data" instead of starting over.
      {{{5, "{read}a|{print}a"}, {10, "{--}x|"}, {20, "{data}3"}}, " 3.00000E+00\n"},
      {{{5, "{read}a"}, {10, "{--}x|"}}, "Error 51 at Line 5: out of data!"},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, c.lines);
    const std::string out = test::run_stored(s, true);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace veskal
