#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/keywords.h"
#include "core/symbol_table.h"
#include "language/declarations.h"
#include "platform/graphics_view.h"
#include "simulation/display_statements.h"
#include "simulation/graph_screen.h"
#include "simulation/segment_lists.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

constexpr int kValue = kFirstUserReal;  // a display-list slot
constexpr int kSecond = kFirstUserReal + 1;

// A session whose workspace has the graph screen of one back-end, with a
// time plot of slot kValue on its display list.
struct Display : test::Session {
  explicit Display(const DisplayInfo& info) : screen(info, view) {
    screen.attach(*ws);
    segment_lists(*ws).display = {kValue, 0, 0, 0, 0};
    segment_lists(*ws).display_kind = DisplayKind::kTime;
  }
  float& slot(int s) { return real_slot(*ws, s); }
  uint8_t at(int x, int y) const { return screen.pixels().at(x, y); }
  // Runs one statement given in readable form; the error it raises, or 0.
  int statement(std::string_view readable) {
    const std::string line = test::tokenised(readable);
    set_line(line.substr(1), static_cast<uint8_t>(line[0]));
    return test::error_of([&] {
      if (line[0] == kw::kDisplay)
        stmt_display(*ws);
      else
        stmt_plot(*ws);
    });
  }
  NoGraphicsView view;
  GraphScreen screen;
};

struct BackEnd {
  const DisplayInfo* info;
  uint8_t curve;  // the first curve colour at start-up
};
constexpr BackEnd kBackEnds[] = {{&kCgaDisplay, 1}, {&kEgaDisplay, 15}};

// scale 2, a time plot: a value v is at row zero + round(-v * span / 2),
// so 1 is at 90 - 45 = 45 [160 - 80 = 80] and 2 at the top row 0; 2.1
// would be at 90 - 94.5 [160 - 168] and lies above the graph.
TEST(Display, ValuesAtScaleTwo) {
  struct Case {
    float value;
    int cga_row, ega_row;  // -1: off the graph
  };
  constexpr Case cases[] = {{1.0f, 45, 80}, {2.0f, 0, 0}, {-2.0f, 180, 320}, {2.1f, -1, -1}};
  for (const BackEnd& b : kBackEnds) {
    for (const Case& c : cases) {
      Display d(*b.info);
      d.slot(slot::kScale) = 2.0f;
      d.slot(slot::kTMAX) = 10.0f;
      d.slot(slot::kT) = 0.0f;
      d.screen.frame(*d.ws, true);
      // t = 1: x = 24 + round(60.8) [round(60.7)] = 85, off every grid line.
      d.slot(slot::kT) = 1.0f;
      d.slot(kValue) = c.value;
      const int row = b.info->ega ? c.ega_row : c.cga_row;
      SCOPED_TRACE(std::string(b.info->name) + " value " + std::to_string(c.value));
      if (row < 0) {
        EXPECT_EQ(test::error_of([&] { d.screen.point(*d.ws); }), kDisplayScaleOverload);
        // With XCCC set the same point ends the run quietly and XCCC changes sign.
        d.slot(slot::kXCCC) = 1.0f;
        EXPECT_EQ(test::error_of([&] { d.screen.point(*d.ws); }), kStopOffGraph);
        EXPECT_EQ(d.slot(slot::kXCCC), -1.0f);
        continue;
      }
      EXPECT_EQ(d.at(85, row), 0);
      d.screen.point(*d.ws);
      EXPECT_EQ(d.at(85, row), b.curve);
      EXPECT_EQ(d.at(85, row + (row == 0 ? 1 : -1)), 0);
      EXPECT_EQ(d.at(84, row), 0);
      EXPECT_EQ(d.at(86, row), 0);
    }
  }
}

// TMAX = 10 from t = 0: t = 5 lies at 24 + round(5 * 60.8) = 328 on the CGA
// screen and at 24 + round(5 * 60.7) = 24 + round(303.5) = 328 on the EGA.
TEST(Display, HalfTimeAtTheCentreLine) {
  for (const BackEnd& b : kBackEnds) {
    Display d(*b.info);
    d.slot(slot::kTMAX) = 10.0f;
    d.slot(slot::kT) = 0.0f;
    d.screen.frame(*d.ws, true);
    d.slot(slot::kT) = 5.0f;
    // Rows off the grid at x = 328: scale 1 puts 0.3 at 90 - round(27) = 63
    // (odd: no dot of the centre line) and 0.31 at 160 - round(49.6) = 110
    // (between the EGA dots).
    const float value = b.info->ega ? 0.31f : 0.3f;
    const int row = b.info->ega ? 110 : 63;
    d.slot(kValue) = value;
    SCOPED_TRACE(b.info->name);
    EXPECT_EQ(d.at(328, row), 0);
    d.screen.point(*d.ws);
    EXPECT_EQ(d.at(328, row), b.curve);
    EXPECT_EQ(d.at(327, row), 0);
    EXPECT_EQ(d.at(329, row), 0);
  }
}

// The CGA grid: dotted vertical lines on the even rows, the axis line on
// every row, horizontal lines written a byte (8 pixels) at a time.
TEST(Display, CgaGridLines) {
  for (DisplayKind kind : {DisplayKind::kTime, DisplayKind::kXY}) {
    Display d(kCgaDisplay);
    segment_lists(*d.ws).display_kind = kind;
    d.slot(slot::kTMAX) = 1.0f;
    d.screen.frame(*d.ws, true);
    const int axis = kind == DisplayKind::kTime ? 24 : 328;
    for (int x : {24, 176, 328, 480, 632}) {
      for (int y = 1; y < 180; ++y) {
        if (y == 45 || y == 90 || y == 135) continue;
        const int expected = y % 2 == 0 || x == axis ? 1 : 0;
        ASSERT_EQ(d.at(x, y), expected) << x << "," << y;
      }
      EXPECT_EQ(d.at(x, 181), x == axis ? 1 : 0);
      EXPECT_EQ(d.at(x + 1, 2), 0);
    }
    // 0x01: the last pixel of each byte; 0x93 = 10010011: pixels 0, 3, 6, 7.
    for (int x = 24; x < 632; ++x) {
      const int in_byte = x % 8;
      for (int y : {0, 45, 135, 180}) ASSERT_EQ(d.at(x, y), in_byte == 7 ? 1 : 0) << x << "," << y;
      const bool zero_dot = in_byte == 0 || in_byte == 3 || in_byte == 6 || in_byte == 7;
      ASSERT_EQ(d.at(x, 90), zero_dot ? 1 : 0) << x;
    }
    EXPECT_EQ(d.at(632, 90), 1);  // the vertical line, beyond the filled bytes
  }
}

TEST(Display, CgaPatternsFromTheDisplayStatement) {
  Display d(kCgaDisplay);
  EXPECT_EQ(d.statement("{display}C255.9"), 0);   // truncated: 0xFF
  EXPECT_EQ(d.statement("{display}N256+15"), 0);  // low byte: 0x0F
  d.slot(slot::kTMAX) = 1.0f;
  d.screen.frame(*d.ws, true);
  for (int x = 24; x < 632; ++x) {
    ASSERT_EQ(d.at(x, 90), 1) << x;
    ASSERT_EQ(d.at(x, 45), x % 8 >= 4 ? 1 : 0) << x;
  }
}

// The EGA grid in the grid colour 7: lines dotted every 4 pixels, the axis
// line and the zero line with the dots between.
TEST(Display, EgaDottedGrid) {
  for (DisplayKind kind : {DisplayKind::kTime, DisplayKind::kXY}) {
    Display d(kEgaDisplay);
    segment_lists(*d.ws).display_kind = kind;
    d.slot(slot::kTMAX) = 1.0f;
    d.screen.frame(*d.ws, true);
    EXPECT_EQ(d.at(176, 4), 0);  // the grid comes with the header
    d.screen.header(*d.ws, kind);
    const int axis = kind == DisplayKind::kTime ? 24 : 328;
    auto grid_row = [](int y) { return y % 80 == 0; };
    for (int x : {24, 176, 328, 480, 632})
      for (int y = 1; y < 320; ++y) {
        if (grid_row(y)) continue;
        const bool dot = y % 4 == 0 || (x == axis && y % 4 == 2);
        ASSERT_EQ(d.at(x, y), dot ? 7 : 0) << x << "," << y;
      }
    for (int y : {0, 80, 240, 320})
      for (int x = 24; x <= 632; ++x) {
        if (x % 152 == 24 && y != 320) continue;  // crossings with the vertical lines
        ASSERT_EQ(d.at(x, y), x % 4 == 0 ? 7 : 0) << x << "," << y;
      }
    for (int x = 25; x < 632; ++x) {
      if (x % 152 == 24) continue;
      ASSERT_EQ(d.at(x, 160), x % 2 == 0 ? 7 : 0) << x;
    }
  }
}

// EGA curves count down from the first curve colour, except with grid
// colour 15; the legend shows the four colours.
TEST(Display, EgaCurveColours) {
  for (int grid : {7, 15}) {
    Display d(kEgaDisplay);
    ASSERT_EQ(d.statement("{display}C" + std::to_string(grid)), 0);
    ASSERT_EQ(d.statement("{display}N12"), 0);
    segment_lists(*d.ws).display = {kValue, kSecond, kValue + 2, 0, 0};
    d.slot(slot::kTMAX) = 10.0f;
    d.screen.frame(*d.ws, true);
    d.slot(slot::kT) = 1.0f;     // x = 85
    d.slot(kValue) = 0.5f;       // y = 160 - 80 = 80, a grid row but not a dot at 85
    d.slot(kSecond) = -0.5f;     // y = 240
    d.slot(kValue + 2) = 0.25f;  // y = 120
    d.screen.point(*d.ws);
    SCOPED_TRACE(grid);
    EXPECT_EQ(d.at(85, 80), 12);
    EXPECT_EQ(d.at(85, 240), grid == 15 ? 12 : 11);
    EXPECT_EQ(d.at(85, 120), grid == 15 ? 12 : 10);
    // Row 24, columns 28..31: a dash in colours 12, 11, 10, 9; its middle
    // row (row 3 of the dots, pixel row 6 of the 14) spans pixels 1..5.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.at((28 + i) * 8 + 3, 24 * 14 + 6), 12 - i);
  }
}

// An x-y plot maps the first list value to x = 328 + round(v * 304 / scale)
// [303], accepted only within 24..632 [25..631].
TEST(Display, XyPlotRange) {
  struct Case {
    float x;
    int cga, ega;  // -1: off the graph
  };
  constexpr Case cases[] = {{1.0f, 632, 631}, {-1.0f, 24, 25}, {0.5f, 480, 480}, {1.01f, -1, -1}};
  for (const BackEnd& b : kBackEnds)
    for (const Case& c : cases) {
      Display d(*b.info);
      segment_lists(*d.ws).display = {kValue, kSecond, 0, 0, 0};
      segment_lists(*d.ws).display_kind = DisplayKind::kXY;
      d.screen.frame(*d.ws, true);
      d.slot(kValue) = c.x;
      d.slot(kSecond) = 0.1f;  // y = 90 - 9 = 81 [160 - 16 = 144]
      const int x = b.info->ega ? c.ega : c.cga;
      const int y = b.info->ega ? 144 : 81;
      SCOPED_TRACE(std::string(b.info->name) + " x " + std::to_string(c.x));
      if (x < 0) {
        EXPECT_EQ(test::error_of([&] { d.screen.point(*d.ws); }), kDisplayScaleOverload);
        continue;
      }
      d.screen.point(*d.ws);
      EXPECT_EQ(d.at(x, y), b.curve);
    }
}

// The frame's text: `+`, `0` and `-` end on rows 0, 11 and 22 after the
// scroll, the axis labels on row 23, the scale on row 24; and the glyphs
// are in the pixels: the `+` of row 0 has its bar at pixel row 3.
TEST(Display, FrameText) {
  for (const BackEnd& b : kBackEnds) {
    Display d(*b.info);
    d.slot(slot::kT) = 2.0f;
    d.slot(slot::kTMAX) = 4.0f;
    d.screen.frame(*d.ws, true);
    const ScreenBuffer& s = d.console.screen();
    SCOPED_TRACE(b.info->name);
    EXPECT_EQ(s.row_text(0), "+");
    EXPECT_EQ(s.row_text(11), "0");
    EXPECT_EQ(s.row_text(22), "-");
    // Fields of 9 at columns 2, 36 and 70.
    const std::string gap(25, ' ');
    EXPECT_EQ(s.row_text(23), "   2.00E+00" + gap + " 4.00E+00" + gap + " 6.00E+00");
    EXPECT_EQ(s.row_text(24),
              b.info->ega ? "scale =  1.00E+00           ----" : "scale =  1.00E+00");
    EXPECT_EQ(s.column(), b.info->ega ? 47 : 54);
    const int bar = b.info->ega ? 6 : 3;  // dot row 3: pixel row 3 [6]
    for (int x = 0; x < 8; ++x) EXPECT_EQ(d.at(x, bar), x >= 1 && x <= 5 ? b.info->text_colour : 0);
    // The `-` of row 22.
    EXPECT_EQ(d.at(3, 22 * b.info->cell_height + bar), b.info->text_colour);
  }
  Display xy(kCgaDisplay);
  segment_lists(*xy.ws).display_kind = DisplayKind::kXY;
  xy.screen.frame(*xy.ws, true);
  EXPECT_EQ(xy.console.screen().row_text(23),
            "  -1.0              -0.5                0.0                0.5              1.0");
}

// plot, draw and move: the x-y mapping whatever the frame, a COMPLEX
// operand for both coordinates, and the range of the frame's scale.
TEST(Display, GraphPoints) {
  Display d(kEgaDisplay);
  d.slot(slot::kScale) = 2.0f;
  d.slot(slot::kTMAX) = 1.0f;
  d.screen.frame(*d.ws, true);
  d.set_line("z", kw::kComplex);
  declare(*d.ws, DeclarationKind::kComplex);
  const int z = find_symbol(*d.ws, "z")->value_index;
  d.slot(z) = 1.0f;
  d.slot(z + 1) = -0.5f;
  // (1, -0.5) at scale 2: x = 328 + round(151.5) = 480, y = 160 + 40 = 200.
  EXPECT_EQ(d.statement("{plot}z,3"), 0);
  EXPECT_EQ(d.at(480, 200), 3);
  // (-2, 2): x = 328 - 303 = 25, y = 0; no colour: the first curve colour.
  EXPECT_EQ(d.statement("{draw}-2,2"), 0);
  EXPECT_EQ(d.at(25, 0), 15);
  EXPECT_EQ(d.statement("{move}0.5,0.25,20"), 0);  // colour 20: the low bits, 4
  EXPECT_EQ(d.at(328 + 76, 160 - 20), 4);          // round(75.75) = 76
  // The cursor to the top left, then a line end (the graphics-mode flag is 1).
  EXPECT_EQ(d.console.screen().row(), 1);
  EXPECT_EQ(d.console.screen().column(), 0);
  EXPECT_EQ(d.statement("{plot}2.01,0"), kDisplayScaleOverload);
  EXPECT_EQ(d.statement("{plot}0,-2.5"), kDisplayScaleOverload);
  EXPECT_EQ(d.statement("{plot}1"), kArgumentDelimiter);
}

TEST(Display, DisplayCharacters) {
  for (const BackEnd& b : kBackEnds) {
    SCOPED_TRACE(b.info->name);
    Display d(*b.info);
    Workspace& ws = *d.ws;
    EXPECT_EQ(d.statement("{display}0"), 0);
    EXPECT_EQ(ws.display_switch, 0);
    EXPECT_EQ(d.statement("{display}1"), 0);
    EXPECT_EQ(ws.display_switch, 1);
    EXPECT_EQ(d.statement("{display}2"), kDisplayNeedsRun);  // no frame yet
    EXPECT_EQ(d.statement("{display}P"), 0);
    EXPECT_EQ(d.statement("{display}Q"), kUndefinedStatement);
    EXPECT_EQ(d.statement("{display}Z"), b.info->ega ? 0 : kUndefinedStatement);
    // B: a time frame; TMAX 0 becomes 1; the graphics-mode flag 1, doubled.
    ws.real_store[slot::kTMAX] = 0.0f;
    ws.real_store[slot::kT] = 3.0f;
    EXPECT_EQ(d.statement("{display}B"), 0);
    EXPECT_TRUE(ws.graphics_shown);
    EXPECT_EQ(ws.real_store[slot::kTMAX], 1.0f);
    EXPECT_EQ(d.screen.state().graphics_mode, 2);
    EXPECT_EQ(d.screen.state().time_origin, 3.0f);
    EXPECT_EQ(d.console.screen().row(), 1);       // cursor home, then a line end
    EXPECT_EQ(d.at(24, 2), b.info->ega ? 7 : 1);  // the time grid's axis
    EXPECT_EQ(d.statement("{display}P"), kUndefinedStatement);
    // display 2 in command mode with the graphics-mode flag set: 22; in a
    // running program it takes the frame on the screen.
    EXPECT_EQ(d.statement("{display}2"), kIllegalInCommandMode);
    ws.running = true;
    EXPECT_EQ(d.statement("{display}2"), 0);
    EXPECT_EQ(ws.display_switch, -1);
    ws.running = false;
    EXPECT_EQ(d.statement("{display}A"), 0);
    EXPECT_EQ(segment_lists(ws).display_kind, DisplayKind::kXY);
    EXPECT_EQ(d.screen.state().graphics_mode, 2);
    EXPECT_EQ(d.at(328, 2), b.info->ega ? 7 : 1);  // the x-y grid's axis
    d.console.move_cursor(5, 5);
    EXPECT_EQ(d.statement("{display}S"), 0);
    EXPECT_EQ(d.console.screen().row() + d.console.screen().column(), 0);
    // M: text mode, the flag kept; F: text mode, CGA clears the flag.
    EXPECT_EQ(d.statement("{display}M"), 0);
    EXPECT_FALSE(ws.graphics_shown);
    EXPECT_EQ(d.screen.state().graphics_mode, 2);
    ws.running = true;
    EXPECT_EQ(d.statement("{display}2"), kDisplayNeedsRun);
    ws.running = false;
    EXPECT_EQ(d.statement("{display}F"), 0);
    EXPECT_EQ(d.screen.state().graphics_mode, b.info->ega ? 2 : 0);
  }
}

// What a run does with `display 2`: the frame and its curves stay, the
// labels are not written again, the time origin starts at the run's t.
TEST(Display, OverlayKeepsTheFrame) {
  Display d(kCgaDisplay);
  Workspace& ws = *d.ws;
  d.slot(slot::kTMAX) = 10.0f;
  d.screen.frame(ws, true);
  d.slot(slot::kT) = 1.0f;
  d.slot(kValue) = 0.2f;  // y = 90 - 18 = 72
  d.screen.point(ws);
  d.screen.end_run(ws);
  const std::string labels = d.console.screen().row_text(23);
  d.slot(slot::kT) = 10.0f;
  d.screen.frame(ws, false);
  EXPECT_EQ(d.screen.state().time_origin, 10.0f);
  d.slot(slot::kT) = 11.0f;
  d.slot(kValue) = -0.2f;  // y = 108
  d.screen.point(ws);
  EXPECT_EQ(d.at(85, 72), 1);
  EXPECT_EQ(d.at(85, 108), 1);
  EXPECT_EQ(d.console.screen().row_text(23), labels);
}

// A graph that leaves the screen is saved: the PNG holds the framebuffer
// pixel for pixel with the palette of the screen and its pixel aspect, and
// the journal names it.
TEST(Display, SavedPngMatchesTheFramebuffer) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  struct Expected {
    const DisplayInfo* info;
    png_uint_32 x_units, y_units;  // 4:3 monitor: (4/640) : (3/200) = 12 : 5; (3/350) = 48 : 35
    const char* file;
  };
  const Expected cases[] = {{&kCgaDisplay, 12, 5, "DOVIZO-001.png"},
                            {&kEgaDisplay, 48, 35, "DOVIZO-002.png"}};
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.info->name);
    Display d(*e.info);
    d.slot(slot::kTMAX) = 10.0f;
    segment_lists(*d.ws).display = {kValue, kSecond, 0, 0, 0};
    d.screen.frame(*d.ws, true);
    d.screen.header(*d.ws, DisplayKind::kTime);
    for (int i = 0; i <= 100; ++i) {
      d.slot(slot::kT) = static_cast<float>(i) * 0.1f;
      d.slot(kValue) = 0.01f * static_cast<float>(i) - 0.5f;
      d.slot(kSecond) = 0.4f;
      d.screen.point(*d.ws);
    }
    d.console.write("Error 3");  // text written over the graph shows in it
    const Framebuffer before = d.screen.pixels();
    return_to_text_mode(*d.ws);
    const Framebuffer& fb = d.screen.pixels();
    EXPECT_NE(fb.pixels, before.pixels);  // the text was drawn in
    EXPECT_NE(d.journal_text().find(std::string("-- graph saved in ") + e.file + "\n"),
              std::string::npos);

    std::FILE* file = std::fopen(e.file, "rb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    EXPECT_EQ(png_get_image_width(png, info), 640u);
    EXPECT_EQ(png_get_image_height(png, info), static_cast<png_uint_32>(e.info->height));
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_PALETTE);
    png_colorp palette = nullptr;
    int colours = 0;
    png_get_PLTE(png, info, &palette, &colours);
    ASSERT_EQ(colours, e.info->colours);
    EXPECT_EQ(palette[0].red + palette[0].green + palette[0].blue, 0);
    EXPECT_EQ(palette[1].red, e.info->ega ? 0 : 255);  // CGA white; EGA blue
    png_uint_32 x_units = 0, y_units = 0;
    int unit = -1;
    ASSERT_TRUE(png_get_pHYs(png, info, &x_units, &y_units, &unit));
    EXPECT_EQ(x_units, e.x_units);
    EXPECT_EQ(y_units, e.y_units);
    EXPECT_EQ(unit, PNG_RESOLUTION_UNKNOWN);
    png_set_packing(png);  // one byte per pixel
    png_read_update_info(png, info);
    std::vector<png_byte> row(640);
    int differences = 0;
    for (int y = 0; y < e.info->height; ++y) {
      png_read_row(png, row.data(), nullptr);
      for (int x = 0; x < 640; ++x) differences += row[static_cast<std::size_t>(x)] != fb.at(x, y);
    }
    EXPECT_EQ(differences, 0);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
  }
}

// The real program in stream mode: a dispt run leaves its graph on the
// screen, and `bye` saves it as DOVIZO-001.png, named in the journal.
TEST(Display, RunSavesItsGraphAtTheEnd) {
  const char* program = std::getenv("VESKAL_BINARY");
  if (!program || !*program) GTEST_SKIP() << "VESKAL_BINARY is not set";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::string command =
      "cd '" + folder.path().string() +
      "' && printf '10 x=0|t=0|TMAX=1|DT=0.1|NN=11|irule 1\\n20 drun\\n30 DYNAMIC\\n"
      "40 d/dt x=1\\n50 dispt x\\nrun\\nbye\\n' | timeout 20 '" +
      program + "' 0";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_NE(out.find("scale =  1.00E+00" + std::string(37, ' ') + "x vs. t"), std::string::npos)
      << out;
  std::ifstream journal(folder.path() / "NOTES.JRN");
  std::stringstream text;
  text << journal.rdbuf();
  EXPECT_NE(text.str().find("\n-- graph saved in DOVIZO-001.png\n"), std::string::npos)
      << text.str();

  std::FILE* file = std::fopen((folder.path() / "DOVIZO-001.png").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_read_info(png, info);
  ASSERT_EQ(png_get_image_height(png, info), 200u);
  png_set_packing(png);
  png_read_update_info(png, info);
  std::vector<std::vector<png_byte>> rows(200, std::vector<png_byte>(640));
  for (auto& row : rows) png_read_row(png, row.data(), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  // x = t at t = 0.3: x = 24 + round(0.3 * 608) = 206, y = 90 - 27 = 63; at
  // t = 0.7: x = 24 + round(425.6) = 450, y = 90 - 63 = 27.
  EXPECT_EQ(rows[63][206], 1);
  EXPECT_EQ(rows[63][205] + rows[63][207] + rows[62][206] + rows[64][206], 0);
  EXPECT_EQ(rows[27][450], 1);
  EXPECT_EQ(rows[27][449] + rows[27][451], 0);
}

}  // namespace
}  // namespace veskal
