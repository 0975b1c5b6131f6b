// The run driver with the model as a C++ function: defaults, listings,
// stash and recover files, the recovery program, continuation and stops.
#include "simulation/run_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "data/number_format.h"
#include "platform/files.h"
#include "simulation/run_files.h"
#include "simulation/segment.h"
#include "simulation/segment_lists.h"
#include "simulation/slots.h"
#include "tests/model_stub.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using test::Session;

// Euler on x' = 1 from x = 0, t = 0: x = t at every point.
struct Ramp : test::ModelRun {
  std::vector<std::pair<float, float>> outputs;  // (t, x) at every output pass
  Ramp(float tmax, float dt, float nn) : ModelRun(2, {0.0f}, tmax, dt, nn) {
    test::model = [this](Workspace& w) {
      w.real_store[201] = 1.0f;
      if (!std::signbit(w.real_store[sim::kOutputPass]))
        outputs.emplace_back(w.real_store[slot::kT], w.real_store[1]);
    };
  }
  // A list statement's operand text, stored in the line area.
  int put_text(const char* text) {
    const int at = 100;
    std::memcpy(ws.text.data() + at, text, std::strlen(text));
    ws.text[static_cast<std::size_t>(at) + std::strlen(text)] = kLineFeed;
    return at;
  }
  void type_list() {
    segment_lists(ws).display = {1, 0, 0, 0, 0};
    segment_lists(ws).display_kind = DisplayKind::kType;
    segment_lists(ws).display_position = put_text("x");
  }
  void stash_list() {
    segment_lists(ws).stash = {};
    segment_lists(ws).stash[0] = 1;
    segment_lists(ws).stash_position = put_text("x");
  }
};

std::string le_bytes(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  return out;
}

std::string file_text(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RunDriver, DefaultsOfNNAndDT) {
  {
    Ramp run(1.0f, 0.0f, 0.0f);
    run.ws.irule = 3;
    test::run_with_model(run.ws);
    EXPECT_EQ(run.r[slot::kNN], 251.0f);
    EXPECT_FLOAT_EQ(run.r[sim::kCommunicationInterval], 1.0f / 250.0f);
    EXPECT_EQ(run.outputs.size(), 251u);
  }
  {
    Ramp run(1.0f, 0.0f, 101.0f);
    run.ws.irule = 3;
    test::run_with_model(run.ws);
    EXPECT_FLOAT_EQ(run.r[slot::kDT], 0.005f);
    EXPECT_EQ(run.r[slot::kNN], 101.0f);
  }
  {
    // More points than steps: NN shrinks, the interval stays 1/999, so
    // every step is followed by output.
    Ramp run(1.0f, 0.01f, 1000.0f);
    test::run_with_model(run.ws);
    EXPECT_FLOAT_EQ(run.r[slot::kNN], 101.0f);
    EXPECT_FLOAT_EQ(run.r[sim::kCommunicationInterval], 1.0f / 999.0f);
    EXPECT_EQ(run.outputs.size(), 101u);
  }
  Ramp none(0.0f, 0.1f, 11.0f);
  EXPECT_EQ(test::error_of([&] { test::run_with_model(none.ws); }), kSpecifyTmax);
}

TEST(RunDriver, TypeListing) {
  Ramp run(1.0f, 0.5f, 3.0f);
  run.type_list();
  test::run_with_model(run.ws);
  std::string expected = "\nt,   x\n";
  for (float t : {0.0f, 0.5f, 1.0f})
    expected += "\n" + format_real(t) + "    " + format_real(t) + "  ";
  expected += "\n\n\n";
  EXPECT_EQ(run.s.console.output(), expected);
  EXPECT_EQ(format_real(0.5f), " 5.00000E-01");
}

TEST(RunDriver, LongDisplayHeadingIsRefused) {
  Ramp run(1.0f, 0.5f, 3.0f);
  run.type_list();
  segment_lists(run.ws).display_position = run.put_text("abcdef,abcdef,abcdef,abcdef,ab");
  EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kLineTooLong);
}

TEST(RunDriver, ContinuationAndReset) {
  Ramp run(1.0f, 0.1f, 11.0f);
  test::run_with_model(run.ws);
  test::run_with_model(run.ws);
  // The second run goes on from t = 1 and does not output its first point
  // again.
  EXPECT_FLOAT_EQ(run.r[slot::kT], 2.0f);
  EXPECT_FLOAT_EQ(run.r[1], 2.0f);
  ASSERT_EQ(run.outputs.size(), 21u);
  EXPECT_FLOAT_EQ(run.outputs[11].first, 1.1f);
  EXPECT_FLOAT_EQ(run.r[sim::kSavedStartTime], 1.0f);
  // Assignments between runs do not reach a continuation run.
  run.r[1] = 100.0f;
  test::run_with_model(run.ws);
  EXPECT_FLOAT_EQ(run.r[1], 3.0f);
  // reset goes back to t and the state slots as the last run found them,
  // and the next run starts from there afresh.
  reset_run(run.ws);
  EXPECT_FLOAT_EQ(run.r[slot::kT], 2.0f);
  EXPECT_FLOAT_EQ(run.r[1], 100.0f);
  EXPECT_EQ(run.r[sim::kFreshStart], 1.0f);
  test::run_with_model(run.ws);
  EXPECT_FLOAT_EQ(run.r[slot::kT], 3.0f);
  EXPECT_FLOAT_EQ(run.r[1], 101.0f);
  reset_run(run.ws);
  test::run_with_model(run.ws);
  EXPECT_FLOAT_EQ(run.r[1], 101.0f);
}

// A DT that divides the communication interval in decimals, though not in
// binary (0.01f is a little below 0.01, 0.1f a little above 0.1), puts
// point k on t0 + k times the interval, which is listed as the decimal
// time k TMAX / (NN - 1), and ends the run on TMAX, with every fixed-step
// rule. x' = 1 has x = t.
TEST(RunDriver, ADecimalStepThatDividesTheIntervalLandsOnEveryPoint) {
  const struct {
    int rule;
    float tmax, dt, nn;
    double per_unit;  // points per unit of t: the interval is 1 / per_unit
  } cases[] = {{3, 1.0f, 0.01f, 11.0f, 10.0},
               {3, 10.0f, 0.05f, 101.0f, 10.0},
               {3, 20.0f, 0.01f, 401.0f, 20.0},
               {1, 1.0f, 0.01f, 11.0f, 10.0},
               {2, 10.0f, 0.05f, 101.0f, 10.0},
               {5, 1.0f, 0.02f, 11.0f, 10.0},
               // 10 intervals of 0.1f / 10 in single precision come to
               // 0.099999994, a rounding short of TMAX.
               {3, 0.1f, 0.01f, 11.0f, 100.0}};
  for (const auto& c : cases) {
    Ramp run(c.tmax, c.dt, c.nn);
    run.ws.irule = c.rule;
    test::run_with_model(run.ws);
    const auto last = static_cast<std::size_t>(c.nn) - 1;
    ASSERT_EQ(run.outputs.size(), last + 1) << c.rule << " " << c.tmax;
    const double interval = static_cast<double>(c.tmax / (c.nn - 1.0f));
    for (std::size_t k = 0; k <= last; ++k) {
      const float t = run.outputs[k].first;
      const float point =
          k == last ? c.tmax : static_cast<float>(static_cast<double>(k) * interval);
      EXPECT_EQ(t, point) << c.rule << " " << c.tmax << " point " << k;
      EXPECT_EQ(format_real(t),
                format_real(static_cast<float>(static_cast<double>(k) / c.per_unit)))
          << c.rule << " " << c.tmax << " point " << k;
      EXPECT_NEAR(run.outputs[k].second, t, 1e-5f * c.tmax) << c.rule << " point " << k;
    }
    EXPECT_EQ(run.r[slot::kT], c.tmax) << c.rule << " " << c.tmax;
  }
}

// A second run goes on with the points of the first; after reset a run
// makes them again.
TEST(RunDriver, ADividingDecimalStepLandsOnThePointsOfAContinuationRun) {
  Ramp run(1.0f, 0.01f, 11.0f);
  run.ws.irule = 3;
  test::run_with_model(run.ws);
  test::run_with_model(run.ws);
  const auto listed = [&](std::size_t from, double t0) {
    for (std::size_t k = 0; k < 11; ++k)
      EXPECT_EQ(format_real(run.outputs[from + k].first),
                format_real(static_cast<float>(t0 + static_cast<double>(k) / 10.0)))
          << t0 << " point " << k;
  };
  ASSERT_EQ(run.outputs.size(), 21u);
  listed(0, 0.0);
  listed(10, 1.0);
  EXPECT_EQ(run.r[slot::kT], 2.0f);
  reset_run(run.ws);
  run.outputs.clear();
  test::run_with_model(run.ws);
  ASSERT_EQ(run.outputs.size(), 11u);
  listed(0, 1.0);
  EXPECT_EQ(run.r[slot::kT], 2.0f);
}

// The variable-step rules shorten the step to end on the point themselves:
// with steps of 0.01 (DTMAX keeps them from doubling) the points come on
// t0 + k times the interval, to within a rounding of t.
TEST(RunDriver, VariableStepsOfADecimalDTEndOnThePoints) {
  for (int rule : {4, 7, 8}) {
    Ramp run(1.0f, 0.01f, 11.0f);
    run.ws.irule = rule;
    run.r[slot::kDTMAX] = 0.01f;
    test::run_with_model(run.ws);
    ASSERT_EQ(run.outputs.size(), 11u) << rule;
    for (std::size_t k = 0; k < 11; ++k)
      EXPECT_FLOAT_EQ(run.outputs[k].first, static_cast<float>(static_cast<double>(k) / 10.0))
          << rule << " point " << k;
    EXPECT_FLOAT_EQ(run.r[slot::kT], 1.0f) << rule;
  }
}

// A model that changes DT within an interval leaves the rest of it to the
// test of t: the point comes at the first step at or beyond it.
TEST(RunDriver, AModelThatChangesDTEndsTheIntervalByTheTestOfT) {
  Ramp run(1.0f, 0.01f, 3.0f);
  run.ws.irule = 2;
  test::model = [&](Workspace& w) {
    w.real_store[201] = 1.0f;
    if (w.real_store[slot::kT] > 0.25f) w.real_store[slot::kDT] = 0.07f;
    if (!std::signbit(w.real_store[sim::kOutputPass]))
      run.outputs.emplace_back(w.real_store[slot::kT], w.real_store[1]);
  };
  test::run_with_model(run.ws);
  // 26 steps of 0.01, then steps of 0.07 to 0.54, the first t at or beyond
  // 0.5, and on to 1.03.
  ASSERT_EQ(run.outputs.size(), 3u);
  EXPECT_NEAR(run.outputs[1].first, 0.54f, 1e-5f);
  EXPECT_NEAR(run.outputs[2].first, 1.03f, 1e-5f);
}

TEST(RunDriver, ArithmeticFaultEndsTheRunWithError3) {
  Ramp run(1.0f, 0.1f, 11.0f);
  test::model = [](Workspace& w) {
    volatile float zero = 0.0f;
    w.real_store[201] = w.real_store[slot::kT] > 0.45f ? 1.0f / zero : 1.0f;
  };
  EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kArithmeticOverflow);
  EXPECT_FLOAT_EQ(run.r[slot::kT], 0.5f);
}

TEST(RunDriver, KeyStopsTheRunWithoutTheFinalPoint) {
  Ramp run(1000.0f, 1e-3f, 2.0f);
  run.s.console.interrupt_after(5);
  EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kStopRunKey);
  EXPECT_EQ(run.outputs.size(), 1u);
  // Five looks at the keyboard inside the one long interval.
  EXPECT_LT(run.r[slot::kT], 0.1f);
  EXPECT_GT(run.r[slot::kT], 0.0f);
}

TEST(RunDriver, StashFileHoldsTAndTheListAtEveryPoint) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  Ramp run(1.0f, 0.1f, 11.0f);
  run.ws.program_name = make_name30("RUN1.PRC");
  run.stash_list();
  test::run_with_model(run.ws);
  EXPECT_FALSE(run.ws.data_channels[10].connected);
  ASSERT_EQ(run.outputs.size(), 11u);
  std::string expected;
  for (auto [t, x] : run.outputs) {
    EXPECT_EQ(t, x);
    expected += le_bytes(t) + le_bytes(x);
  }
  EXPECT_NEAR(run.outputs[10].first, 1.0, 1e-6);
  EXPECT_EQ(file_text("RUN1.TIM"), expected);

  // The recovery program, then the next version of the name.
  write_recovery_program(run.ws);
  EXPECT_EQ(file_text("RUN1.RCV"), "connect '" + std::string("RUN1.TIM") + std::string(22, ' ') +
                                       "'as input -             9\n"
                                       "t= 0.000000000E+00 | TMAX= 1.000000000E+00\n"
                                       "NN= 1.100000000E+01\n"
                                       "drun\nDYNAMIC\nrecover x\n/-- \n");
  EXPECT_EQ(host_file_name(run.ws.program_name), "RUN2.PRC");
  EXPECT_NE(run.s.console.output().find("PIC = RUN2.PRC" + std::string(22, ' ') + "\n"),
            std::string::npos);
  EXPECT_EQ(run.s.journal_text(),
            "-- stash RUN1.TIM, description RUN1.TIM.json\n"
            "STOP ; ------------------------------\n-- PIC = RUN2.PRC" +
                std::string(22, ' ') + "--------\n");

  // drun*: no stash file, and nothing for note to record.
  Ramp star(1.0f, 0.1f, 11.0f);
  star.ws.program_name = make_name30("STAR.PRC");
  star.stash_list();
  segment_lists(star.ws).no_stash = false;
  test::run_with_model(star.ws);
  EXPECT_FALSE(std::filesystem::exists("STAR.TIM"));
  EXPECT_EQ(test::error_of([&] { write_recovery_program(star.ws); }), kNoStashList);
}

// A recover run reads the file that a stash run wrote.
TEST(RunDriver, RecoverRunReplaysTheStashFile) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  std::vector<std::pair<float, float>> stored;
  {
    Ramp run(1.0f, 0.1f, 11.0f);
    run.ws.program_name = make_name30("R.PRC");
    run.stash_list();
    test::run_with_model(run.ws);
    stored = run.outputs;
  }
  for (float nn : {11.0f, 21.0f}) {
    Ramp replay(1.0f, 0.0f, nn);
    replay.ws.irule = 0;
    replay.ws.state_count = 0;
    test::model = [&](Workspace& w) {
      if (!std::signbit(w.real_store[sim::kOutputPass]))
        replay.outputs.emplace_back(w.real_store[slot::kT], w.real_store[1]);
    };
    segment_lists(replay.ws).recover = {};
    segment_lists(replay.ws).recover[0] = 1;
    segment_lists(replay.ws).recover_position = replay.put_text("x");
    EXPECT_EQ(test::error_of([&] { test::run_with_model(replay.ws); }), kChannelNotConnected);
    DataChannel& c = replay.ws.data_channels[9];
    c.file = std::fopen("R.TIM", "rb");
    ASSERT_NE(c.file, nullptr);
    c.connected = true;
    test::run_with_model(replay.ws);
    EXPECT_FALSE(replay.ws.data_channels[9].connected);
    // The last record read inside the loop ends the run before its point.
    const std::size_t shown = nn > 11.0f ? stored.size() - 1 : stored.size();
    EXPECT_EQ(replay.outputs,
              decltype(stored)(stored.begin(), stored.begin() + static_cast<long>(shown)))
        << nn;
    const bool warned = replay.s.console.output().find("Warning: END OF FILE on recover -    \n") !=
                        std::string::npos;
    EXPECT_EQ(warned, nn > 11.0f) << nn;
  }
}

TEST(RunDriver, StashChannelAlreadyInUse) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  Ramp run(1.0f, 0.1f, 11.0f);
  run.stash_list();
  run.ws.data_channels[10].connected = true;
  EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kChannelAlreadyConnected);
  run.ws.data_channels[10].connected = false;
}

TEST(RunDriver, RunFileNames) {
  Session s;
  const std::pair<const char*, const char*> cases[] = {
      {"DOVIZO.PRC", "DOVIZO.TIM"}, {"A.B", "A.TIM"}, {"RUN12", "RUN12.TIM"}};
  for (auto [program, stash] : cases) {
    s.ws->program_name = make_name30(program);
    EXPECT_EQ(run_file_name(*s.ws, "TIM"), stash) << program;
  }
}

// A model that sets DT back at every evaluation has every attempt of a
// variable-step rule rejected; the key still stops it.
TEST(RunDriver, KeyStopsEndlessStepRejections) {
  Ramp run(1.0f, 0.5f, 2.0f);
  run.ws.irule = 4;
  run.r[slot::kERMAX] = 0.0f;
  run.r[slot::kDTMIN] = 0.0f;
  test::model = [](Workspace& w) {
    w.real_store[201] = w.real_store[1] * w.real_store[1] + 1.0f;
    w.real_store[slot::kDT] = 0.5f;
  };
  run.s.console.interrupt_after(3);
  EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kStopRunKey);
  EXPECT_FLOAT_EQ(run.r[slot::kT], 0.0f);
}

}  // namespace
}  // namespace veskal

namespace veskal {
namespace {

// A key during a compiled run stops it inside its one long interval, with
// no final point, as a stop the reporter shows.
TEST(RunDriver, KeyStopsACompiledRun) {
  Session s;
  test::load_program(s, {{10, "{=}x=1|{=}TMAX=1000|{=}DT=0.001|{=}NN=2|{irule}3"},
                         {20, "{drun}"},
                         {30, "{DYNAMIC}"},
                         {40, "{d/dt}x=-x"},
                         {50, "{type}x"}});
  s.ws->dynamic_line = 30;
  s.console.interrupt_after(40);
  const std::string out = test::run_stored(s, true);
  EXPECT_NE(out.find("Stopped at Line 20"), std::string::npos) << out;
  EXPECT_LT(s.ws->real_store[slot::kT], 1.0f);
  EXPECT_GT(s.ws->real_store[slot::kT], 0.0f);
  // The first point only: no final point was listed.
  EXPECT_NE(out.find("0.00000E+00     1.00000E+00"), std::string::npos) << out;
  EXPECT_EQ(out.find("1.00000E+03"), std::string::npos) << out;
}

}  // namespace
}  // namespace veskal

namespace veskal {
namespace {

// The compiled run, on the engine the machine gives it, lists the points of
// a dividing decimal DT at their times: x' = 1 from 0 has x = t.
TEST(RunDriver, ACompiledRunListsTheDecimalPoints) {
  const struct {
    const char* parameters;
    int points;
  } cases[] = {{"{=}x=0|{=}TMAX=1|{=}NN=11|{irule}3|{=}DT=0.01", 11},
               {"{=}x=0|{=}TMAX=10|{=}NN=101|{irule}3|{=}DT=0.05", 101}};
  for (const auto& c : cases) {
    Session s;
    test::load_program(s, {{10, c.parameters},
                           {20, "{drun}"},
                           {30, "{DYNAMIC}"},
                           {40, "{d/dt}x=1"},
                           {50, "{type}x"}});
    s.ws->dynamic_line = 30;
    const std::string out = test::run_stored(s, true);
    std::string expected = "t,   x\n";
    for (int k = 0; k < c.points; ++k) {
      const std::string t = format_real(static_cast<float>(k / 10.0));
      expected += "\n" + t + "    " + t + "  ";
    }
    EXPECT_NE(out.find(expected + "\n"), std::string::npos) << c.parameters << "\n" << out;
    EXPECT_EQ(s.ws->real_store[slot::kT], static_cast<float>((c.points - 1) / 10.0));
  }
}

// The arithmetic of the steps a key cuts short is tested too: a division by
// zero in them is error 3 at the run's line, not left to the next statement.
TEST(RunDriver, KeyAfterADivisionByZeroInTheStepsIsError3) {
  Session s;
  test::load_program(s, {{10, "{=}x=1|{=}TMAX=1000|{=}DT=0.001|{=}NN=2|{irule}3"},
                         {20, "{drun}"},
                         {30, "{DYNAMIC}"},
                         {40, "{d/dt}x=-x"},
                         {50, "{=}y=1/swtch(0.0005-t)"}});
  s.ws->dynamic_line = 30;
  s.console.interrupt_after(40);
  const std::string out = test::run_stored(s, true);
  EXPECT_NE(out.find("Error 3 at Line 20:"), std::string::npos) << out;
  EXPECT_EQ(out.find("Stopped"), std::string::npos) << out;
  EXPECT_GT(s.ws->real_store[slot::kT], 0.0f);
  EXPECT_LT(s.ws->real_store[slot::kT], 1.0f);
}

}  // namespace
}  // namespace veskal
