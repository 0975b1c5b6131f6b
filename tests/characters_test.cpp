// The shared scanning helpers: clamped digit runs, the look past a name and
// blank-padded fields.
#include "core/characters.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace veskal {
namespace {

// Runs three helpers over small tables and a fixed-size field. The two scanning tests build a
// fresh session for each text, so no line or position carries over between cases.
TEST(Characters, DigitRunsStopGrowingAtTheCeiling) {
  struct Case {
    const char* text;
    int ceiling;
    int value;
    int digits;  // how far the position moves
  };
  // Digits past the ceiling are still consumed: "99999999999" yields 100 but moves 11 places.
  // Leading zeros count as moved digits too.
  const Case cases[] = {
      {"", 100, 0, 0},      {"x", 100, 0, 0},
      {"7|", 100, 7, 1},    {"100", 100, 100, 3},
      {"101", 100, 100, 3}, {"99999999999", 100, 100, 11},
      {"0010,", 10, 10, 4}, {"32767-", 1000000, 32767, 5},
  };
  for (const Case& c : cases) {
    test::Session s;
    s.set_line(c.text);
    // A copy, advanced by the call, so the session's own position still marks the start.
    int p = s.ws->pos;
    EXPECT_EQ(read_clamped_digits(*s.ws, p, c.ceiling), c.value) << c.text;
    EXPECT_EQ(p - s.ws->pos, c.digits) << c.text;
  }
}

TEST(Characters, NameFollowedByABracket) {
  // An empty name counts, as "(" shows; a blank or "=" before the bracket does not.
  const std::pair<const char*, bool> cases[] = {
      {"a1$[2]", true}, {"f(x)", true}, {"abc", false},
      {"ab c(", false}, {"(", true},    {"x=a[1]", false},
  };
  for (const auto& [text, expected] : cases) {
    test::Session s;
    s.set_line(text);
    EXPECT_EQ(name_followed_by_bracket(*s.ws, s.ws->pos), expected) << text;
  }
}

TEST(Characters, PaddedFieldsAreCutAndFilledWithBlanks) {
  std::array<char, 6> field{'x', 'x', 'x', 'x', 'x', 'x'};
  put_padded(field, "ab");
  EXPECT_EQ(std::string_view(field.data(), field.size()), "ab    ");
  // The field is reused, so leftovers from the previous call must be overwritten.
  put_padded(field, "abcdefgh");
  EXPECT_EQ(std::string_view(field.data(), field.size()), "abcdef");
  put_padded(field, "");
  EXPECT_EQ(std::string_view(field.data(), field.size()), "      ");
}

}  // namespace
}  // namespace veskal
