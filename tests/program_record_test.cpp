// The record layout, and walks over a program whose length bytes are damaged.
#include "core/program_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/test_support.h"

namespace veskal {
namespace {

TEST(ProgramRecord, HeaderIsNumberHighByteFirstThenLength) {
  test::Session s;
  Workspace& ws = *s.ws;
  write_record_header(ws, kProgramStart, 300, 9);
  EXPECT_EQ(ws.text[kProgramStart], 1);
  EXPECT_EQ(ws.text[kProgramStart + 1], 44);
  EXPECT_EQ(ws.text[kProgramStart + 2], 9);
  const ProgramRecord rec = record_at(ws, kProgramStart);
  EXPECT_EQ(rec.number, 300);
  EXPECT_EQ(rec.length, 9);
  EXPECT_EQ(rec.statements(), kProgramStart + 3);
  EXPECT_EQ(rec.line_feed(), kProgramStart + 8);
  EXPECT_EQ(rec.next(), kProgramStart + 9);
  EXPECT_EQ(first_code_after(kFixedLineFeed), kProgramStart + 3);
}

std::vector<int> walked_numbers(const Workspace& ws) {
  std::vector<int> numbers;
  for (const ProgramRecord& rec : records(ws)) numbers.push_back(rec.number);
  return numbers;
}

TEST(ProgramRecord, WalkStopsAtADamagedLengthByte) {
  struct Case {
    const char* name;
    int damaged_length;  // the length byte given to line 20
    std::vector<int> walked;
  };
  const Case cases[] = {
      {"intact", -1, {10, 20, 30}},
      {"length 0", 0, {10}},
      {"length of a header without its line feed", 3, {10}},
      {"length running past the program end", 200, {10}},
  };
  for (const Case& c : cases) {
    test::Session s;
    Workspace& ws = *s.ws;
    test::load_program(s, {{10, "{=}x=1"}, {20, "{=}y=2"}, {30, "{=}z=3"}});
    const int r20 = record_at(ws, kProgramStart).next();
    if (c.damaged_length >= 0) write_record_header(ws, r20, 20, c.damaged_length);
    EXPECT_EQ(walked_numbers(ws), c.walked) << c.name;
    const bool damaged = c.damaged_length >= 0;
    // Searches end where the walk ends: at the damaged record.
    EXPECT_EQ(first_record_from(ws, 25), damaged ? r20 : record_at(ws, r20).next()) << c.name;
    EXPECT_EQ(record_containing(ws, ws.program_end - 1), damaged ? -1 : record_at(ws, r20).next())
        << c.name;
    // Listing and erasing stop there as well instead of running wild.
    EXPECT_EQ(test::command(s, "{list}"),
              damaged ? "\n\n   10\t x=1\n\n" : "\n\n   10\t x=1\n   20\t y=2\n   30\t z=3\n\n")
        << c.name;
    const int end = ws.program_end;
    test::command(s, "{erase}");
    EXPECT_EQ(walked_numbers(ws), std::vector<int>{}) << c.name;
    // Only the lines in front of the damage go.
    EXPECT_EQ(ws.program_end, damaged ? end - (r20 - kProgramStart) : kProgramStart) << c.name;
  }
}

}  // namespace
}  // namespace veskal
