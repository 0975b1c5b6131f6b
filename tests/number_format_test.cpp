#include "data/number_format.h"

#include <gtest/gtest.h>

namespace veskal {
namespace {

TEST(NumberFormat, RealForms) {
  struct Case {
    float value;
    int width;
    const char* text;
  } cases[] = {
      {1.0f, 12, " 1.00000E+00"},
      {-0.25f, 12, "-2.50000E-01"},
      {123456.7f, 12, " 1.23457E+05"},
      {0.0f, 12, " 0.00000E+00"},
      {-0.5f, 12, "-5.00000E-01"},
      {1e-30f, 12, " 1.00000E-30"},
      {123.0f, 9, " 1.23E+02"},
      {123.0f, -9, " 1.23E+02"},
      {3.0f, 4, " 3.0E+00"},
      {1.0f, 16, " 1.000000000E+00"},
      {3.141593f, 16, " 3.141593000E+00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_real(c.value, c.width), c.text) << c.value;
}

TEST(NumberFormat, IntegerAndBasedForms) {
  EXPECT_EQ(format_integer(42), "    42");
  EXPECT_EQ(format_integer(-7), "    -7");
  EXPECT_EQ(format_integer(1234567), "1234567");
  EXPECT_EQ(format_integer(5, 14), "             5");
  EXPECT_EQ(format_based(8.0f, 8), "00000000000010");
  EXPECT_EQ(format_based(255.0f, 16), "000000000000FF");
  EXPECT_EQ(format_based(-8.0f, 8), "-0000000000010");
  EXPECT_EQ(format_based(2.5f, 8), "00000000000002");  // halves to even
}

}  // namespace
}  // namespace veskal
