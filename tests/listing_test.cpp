/*
 * Checks the text that stored program records list as, the line ranges of list and erase, and the
 * size and time reports. Records are built from token bytes by store_program, without the line
 * input, and the results are read from the session's console output. For the range tests, set_line
 * must put the operand in place before list_ranges reads it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/keywords.h"
#include "data/program_listing.h"
#include "session/program_statements.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Builds program records from (number, tokenised bytes) pairs.
void store_program(Workspace& ws, const std::vector<std::pair<int, std::vector<uint8_t>>>& lines) {
  // The program is what lies between kProgramStart and program_end, so this empties it before the
  // records are added.
  ws.program_end = kProgramStart;
  for (const auto& [number, bytes] : lines)
    test::append_record(ws, number, std::string(bytes.begin(), bytes.end()));
}

// Copies the text byte for byte behind the keyword code, without tokenising it: "a=1" becomes four
// bytes.
std::vector<uint8_t> assign(const char* text) {
  std::vector<uint8_t> b{kw::kAssign};
  for (const char* c = text; *c; ++c) b.push_back(static_cast<uint8_t>(*c));
  return b;
}

TEST(Listing, IfThenElseProceedExample) {
  test::Session s;
  // if a>b then x=1 | else y=2 | proceed
  std::vector<uint8_t> line = {kw::kIf,     'a', '>', 'b', '~', kw::kThen,
                               kw::kAssign, 'x', '=', '1', '|', kw::kElse,
                               kw::kAssign, 'y', '=', '2', '|', kw::kProceed};
  store_program(*s.ws, {{10, line}});
  list_lines(*s.ws, kProgramStart, s.ws->program_end, true);
  // The line number is right-aligned in five columns before the tab. The `~` stored before `then`
  // does not show; the extra blanks around `|`, `else` and `proceed` come from the listing, not
  // from the record.
  EXPECT_EQ(s.console.output(), "   10\t if a>b then x=1 |  else y=2 |  proceed \n");
}

TEST(Listing, IndentationLabelsAndComments) {
  test::Session s;
  std::vector<uint8_t> for_line = {kw::kFor, 'i', '=', '1', '~', kw::kTo, '3'};
  std::vector<uint8_t> label = {kw::kLabel, 'a', 'b'};
  // As stored from "-- hi |x": the blank of the second `-`, then the text.
  std::vector<uint8_t> comment = {kw::kComment, ' ', ' ', 'h', 'i', ' ', '|', 'x'};
  store_program(
      *s.ws, {{10, for_line}, {20, assign("x=i")}, {30, label}, {40, {kw::kNext}}, {50, comment}});
  list_lines(*s.ws, kProgramStart, s.ws->program_end, true);
  // The body of the loop moves in by two blanks, and `next` itself still stands at that depth;
  // only the line after it moves back. The `|` in the comment gets no added blanks, unlike one
  // between statements.
  EXPECT_EQ(s.console.output(),
            "   10\t for i=1 to 3\n"
            "   20\t   x=i\n"
            "   30\t      label ab\n"
            "   40\t   next \n"
            "   50\t -- hi |x\n");
  // Output accumulates, so without this the second comparison would see both listings.
  s.console.clear_output();
  list_lines(*s.ws, kProgramStart, s.ws->program_end, false);
  // Without numbers the label goes on a screen line of its own: the line is broken after the
  // indentation.
  EXPECT_EQ(s.console.output(),
            "\t for i=1 to 3\n"
            "\t   x=i\n"
            "\t   \n   label ab\n"
            "\t   next \n"
            "\t -- hi |x\n");
}

TEST(Listing, QuotedTextIsCopiedAsItStands) {
  test::Session s;
  std::vector<uint8_t> print = {kw::kPrint, '\'', 'a', '~', '|', 'b', '\''};
  store_program(*s.ws, {{5, print}});
  list_lines(*s.ws, kProgramStart, s.ws->program_end, true);
  // Within quotes `~` and `|` are plain text, so neither is replaced or set off by blanks.
  EXPECT_EQ(s.console.output(), "    5\t print 'a~|b'\n");
}

struct RangeCase {
  const char* operand;
  const char* listed;  // line numbers listed, or left after erasing
};

// Collects what stands between the start of each line and its tab, stripped of leading blanks: "
// 10\t a=1\n   20\t b=2\n" gives "10 20". It relies on a listed line having one tab.
std::string listed_numbers(const std::string& output) {
  std::string numbers;
  std::size_t p = 0;
  while ((p = output.find('\t', p)) != std::string::npos) {
    std::size_t start = output.rfind('\n', p);
    start = start == std::string::npos ? 0 : start + 1;
    std::string n = output.substr(start, p - start);
    n.erase(0, n.find_first_not_of(' '));
    numbers += (numbers.empty() ? "" : " ") + n;
    // Steps past this tab; otherwise find would return it again without end.
    ++p;
  }
  return numbers;
}

TEST(Listing, RangesForListAndErase) {
  // A number without a line stands for the next line there is, also as the end of a range: "25"
  // lists 30, and "10-25" includes 30. Ranges are listed in the order given, not sorted.
  const RangeCase list_cases[] = {{"20", "20"},          {"10-20", "10 20"}, {"25", "30"},
                                  {"10-25", "10 20 30"}, {"", "10 20 30"},   {"-20", "10 20"},
                                  {"30,10", "30 10"}};
  for (const RangeCase& c : list_cases) {
    test::Session s;
    store_program(*s.ws, {{10, assign("a=1")}, {20, assign("b=2")}, {30, assign("c=3")}});
    s.set_line(c.operand, kw::kList);
    list_ranges(*s.ws, ListingMode::kList);
    EXPECT_EQ(listed_numbers(s.console.output()), c.listed) << c.operand;
    EXPECT_EQ(s.console.output().substr(0, 2), "\n\n");
  }
  const RangeCase erase_cases[] = {
      {"10-25", "30"}, {"25", "10 20 30"}, {"", ""}, {"20", "10 30"}, {"-20", "30"}};
  for (const RangeCase& c : erase_cases) {
    test::Session s;
    store_program(*s.ws, {{10, assign("a=1")}, {20, assign("b=2")}, {30, assign("c=3")}});
    s.ws->dynamic_line = 20;
    s.set_line(c.operand, kw::kErase);
    list_ranges(*s.ws, ListingMode::kErase);
    list_lines(*s.ws, kProgramStart, s.ws->program_end, true);
    EXPECT_EQ(listed_numbers(s.console.output()), c.listed) << c.operand;
    if (std::string(c.listed).find("20") == std::string::npos) {
      EXPECT_EQ(s.ws->dynamic_line, 0) << c.operand;
    }
  }
}

TEST(Listing, EmptyProgramAndRangeErrors) {
  test::Session s;
  s.set_line("", kw::kList);
  list_ranges(*s.ws, ListingMode::kList);
  // With no program not even the two leading line feeds are written.
  EXPECT_EQ(s.console.output(), "");
  store_program(*s.ws, {{10, assign("a=1")}});
  // A comma with no range after it and "10,-5" both raise 44; a stray character behind a number
  // raises 33.
  for (auto [operand, code] : {std::pair{"10,", 44}, {"10x", 33}, {"10,-5", 44}}) {
    s.set_line(operand, kw::kList);
    try {
      list_ranges(*s.ws, ListingMode::kList);
      ADD_FAILURE() << operand;
    } catch (const VeskalError& e) {
      EXPECT_EQ(e.code, code) << operand;
    }
  }
}

TEST(Listing, SizeAfterStartAndTime) {
  test::Session s;
  // read_line sets this for a command line; size_report is called directly here, so the test has
  // to do it.
  s.ws->real_top = kRealSlots;
  size_report(*s.ws);
  EXPECT_EQ(s.console.output(),
            "\n"
            "job control program:          8818 bytes left\n"
            "DYNAMIC segment:           16000 bytes left\n"
            "REAL:                         2070 variables left\n"
            "                               100 state variables left\n"
            "INTEGER:                       299 variables left\n"
            "heap space:                  16323 symbol entries left\n");
  s.console.clear_output();
  s.clock.time = DateTime{2026, 3, 7, 9, 5, 0, 0};
  time_statement(*s.ws);
  // One-digit fields are padded with a blank, not a zero, so five past nine shows as " 9: 5". The
  // same call also writes the time to the journal, in a narrower layout behind dashes.
  EXPECT_EQ(s.console.output(), "      3/ 7/2026      9: 5\n");
  EXPECT_EQ(s.journal_text(), "--------   3/ 7/2026   9: 5\n");
}

}  // namespace
}  // namespace veskal
