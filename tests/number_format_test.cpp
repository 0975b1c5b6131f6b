#include "data/number_format.h"

#include <gtest/gtest.h>

#include <limits>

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

// The mantissa is the float's exact value rounded to 6 significant digits
// (w - 6 in other widths, at most 7). The exact values in the comments are
// those of the nearest floats; a carry out of the last digit moves into the
// exponent.
TEST(NumberFormat, RoundingCarriesAndTheEndsOfTheRange) {
  struct Case {
    float value;
    int width;
    const char* text;
  } cases[] = {
      {9.999995f, 12, " 1.00000E+01"},                                 // 9.99999523...
      {-9.999995f, 12, "-1.00000E+01"},                                //
      {9.999994f, 12, " 9.99999E+00"},                                 // 9.99999427...
      {99999.95f, 12, " 1.00000E+05"},                                 // 99999.953125
      {0.99999994f, 12, " 1.00000E+00"},                               // 0.99999994039...
      {5e-5f, 12, " 5.00000E-05"},                                     // 4.9999998736...E-05
      {123456.7f, 12, " 1.23457E+05"},                                 // 123456.703125
      {-0.0f, 12, " 0.00000E+00"},                                     // zero has no sign
      {-0.0f, 9, " 0.00E+00"},                                         //
      {std::numeric_limits<float>::max(), 12, " 3.40282E+38"},         // 3.4028234663...E+38
      {-std::numeric_limits<float>::max(), 12, "-3.40282E+38"},        //
      {std::numeric_limits<float>::min(), 12, " 1.17549E-38"},         // 1.1754943508...E-38
      {std::numeric_limits<float>::denorm_min(), 12, " 1.40130E-45"},  // 1.4012984643...E-45
      {9.999995f, 16, " 9.999995000E+00"},                             // seven digits at most
      {9.9999990f, 16, " 9.999999000E+00"},                            // 9.99999904...
      {7.9999995f, 13, " 8.000000E+00"},  // 7.99999952..., 7 digits carry
      {9.96f, 9, " 9.96E+00"},            // 9.96000003...
      {9.996f, 9, " 1.00E+01"},           //
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_real(c.value, c.width), c.text) << c.value << " width " << c.width;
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
  EXPECT_EQ(format_based(32767.0f, 16), "00000000007FFF");
  EXPECT_EQ(format_based(-32768.0f, 16), "-0000000008000");
  EXPECT_EQ(format_based(-1.0f, 16), "-0000000000001");
}

}  // namespace
}  // namespace veskal
