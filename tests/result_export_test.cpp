/*
 * Holds the text forms of exported results to exact output: JSON strings and numbers, plain number
 * text, and the header of an NPY array file. Tables of inputs go through one function at a time,
 * and one test feeds the writers' strings to parse_json, so that writer and reader are checked
 * against each other. The tests share no state and can run in any order.
 */
#include "data/result_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "data/json_text.h"

namespace veskal {
namespace {

TEST(JsonText, StringsAreEscapedAsciiText) {
  struct Case {
    // A std::string, not a char pointer, so that the case holding a zero byte keeps its length of
    // 1.
    std::string text;
    const char* json;
  } cases[] = {
      {"x", "\"x\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"   40\t DYNAMIC\n", "\"   40\\t DYNAMIC\\n\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      // The upper half is the screen's code page: 0x81 is u with diaeresis,
      // 0xe3 pi, 0xff the no-break space.
      {"\x81\xe3\xff", "\"\\u00fc\\u03c0\\u00a0\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(JsonText, RealsReadBackToTheSameFloat) {
  // The edges of float: both zeros, the smallest denormal and normal, the largest finite value,
  // and 16777217, which float rounds to 16777216.
  const float values[] = {0.0f,           -0.0f,       1.0f,        0.01f,
                          0.1f,           1.0f / 3.0f, 1e-45f,      1.17549435e-38f,
                          3.40282347e38f, -2.5e-7f,    16777217.0f, 123456789.0f};
  for (float v : values) {
    const std::string text = json_real(v);
    const float back = std::strtof(text.c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would accept as equal.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789.-+e"), std::string::npos) << text;
  }
  // Nine significant digits are enough to bring back any float, so 0.01f shows its rounding.
  EXPECT_EQ(json_real(0.01f), "0.00999999978");
  EXPECT_EQ(json_real(2.0f), "2");
  // JSON has no token for NaN or infinity, hence null; export_real spells them out.
  EXPECT_EQ(json_real(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(json_real(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(json_real(-std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(export_real(std::numeric_limits<float>::quiet_NaN()), "nan");
  EXPECT_EQ(export_real(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(export_real(0.1f), "0.100000001");
}

TEST(JsonText, ReadsWhatItWrites) {
  const std::string text = "{\"columns\": [" + json_string("t") + ", " + json_string("a(1,2)") +
                           ", " + json_string("q\"\\\t\x81") +
                           "], \"n\": -1.5e3, \"ok\": true, \"none\": null}";
  JsonValue doc;
  std::string problem;
  ASSERT_TRUE(parse_json(text, doc, problem)) << problem;
  const JsonValue* columns = doc.find("columns");
  ASSERT_NE(columns, nullptr);
  ASSERT_EQ(columns->items.size(), 3u);
  EXPECT_EQ(columns->items[1].text, "a(1,2)");
  EXPECT_EQ(columns->items[2].text, "q\"\\\t\xc3\xbc");  // u with diaeresis in UTF-8
  EXPECT_EQ(doc.find("n")->number, -1500.0);
  EXPECT_TRUE(doc.find("ok")->boolean);
  EXPECT_EQ(doc.find("none")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(doc.find("missing"), nullptr);
}

TEST(JsonText, RefusesWhatIsNoJson) {
  const char* texts[] = {"",        "{",           "{\"a\" 1}", "[1,]", "{\"a\":1,}",
                         "nan",     "[1] [2]",     "\"a\nb\"",  "01",   "1.",
                         "\"\\x\"", "\"\\ud800\"", "[tru]",     "-"};
  for (const char* t : texts) {
    JsonValue doc;
    std::string problem;
    EXPECT_FALSE(parse_json(t, doc, problem)) << t;
    EXPECT_NE(problem.find("at byte"), std::string::npos) << t;
  }
  JsonValue doc;
  std::string problem;
  // The brackets balance, so only the depth can be refused: 100 levels are too many, 60 must pass.
  EXPECT_FALSE(parse_json(std::string(100, '[') + std::string(100, ']'), doc, problem));
  EXPECT_TRUE(parse_json(std::string(60, '[') + std::string(60, ']'), doc, problem)) << problem;
}

TEST(NpyHeader, IsVersionOneAlignedTo64) {
  // The length field 0x76 is 118: 60 characters of dictionary, 57 spaces and the newline. With the
  // 10 bytes before them that makes 128, twice 64.
  EXPECT_EQ(npy_header(21, 3), std::string("\x93NUMPY\x01\x00\x76\x00", 10) +
                                   "{'descr': '<f4', 'fortran_order': False, 'shape': (21, 3), }" +
                                   std::string(57, ' ') + "\n");
  // Includes an array without rows and a row count beyond 32 bits.
  const std::uint64_t shapes[][2] = {{0, 1}, {1, 1}, {21, 3}, {123456789012, 20}, {7, 1000000}};
  for (const auto& s : shapes) {
    const std::string h = npy_header(s[0], s[1]);
    EXPECT_EQ(h.size() % 64, 0u) << s[0];
    EXPECT_EQ(h.back(), '\n');
    // The length is little-endian in bytes 8 and 9; the unsigned casts keep bytes from 0x80 up
    // from turning negative.
    const std::size_t length = static_cast<unsigned char>(h[8]) +
                               256 * static_cast<std::size_t>(static_cast<unsigned char>(h[9]));
    EXPECT_EQ(length + 10, h.size());
    EXPECT_NE(h.find("(" + std::to_string(s[0]) + ", " + std::to_string(s[1]) + ")"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace veskal
