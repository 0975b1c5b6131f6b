// The integration rules held to their results bit for bit: a set of models
// (decay, an oscillator, Lorenz, a stiff linear pair, NaNs and infinities,
// an overflow, a model that sets DT, CHECKN 0 and k, steps shortened at the
// communication points, rejected and doubled steps, a deadlock, DT that
// divides the interval and DT that does not, a term condition inside a
// step, 8 and 10 states) runs through every rule on both engines, and the
// bits of t and of every state at every communication point (the stash
// file), and of the slots and the precise state the run leaves, must be
// those of the table in rule_tables_bits.inc.
//
// That table was written once, from the rules as they were hand-written
// loops, before they became tables run by one stepper: its purpose is to
// hold the stepper to exactly the arithmetic of those loops (which float
// and which double, which operand first). Whether the rules are right is
// the business of the tests that check them against the mathematics
// (integration_test.cpp, the error estimates of rules 4, 7 and 8 among
// them).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simulation/integration.h"
#include "simulation/slots.h"
#include "tests/model_stub.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

struct Expected {
  const char* name;
  const char* bits;
};

constexpr Expected kExpected[] = {
#include "tests/rule_tables_bits.inc"
};

struct Model {
  const char* name;
  std::string setup;    // line 10, before the run parameters
  std::string run;      // TMAX, DT, NN and the step control
  std::string dynamic;  // the DYNAMIC segment's lines, numbered from 50
  std::vector<int> rules;
  std::string files = {};  // NANS.DAT's contents, when the model reads it
};

const std::vector<int> kEveryRule = {1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<int> kVariable = {4, 7, 8};

std::string hex32(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(v));
  return b;
}
std::string hex64(uint64_t v) {
  char b[20];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// Little-endian REAL values as a data file holds them.
std::string data_file(std::initializer_list<uint32_t> bits) {
  std::string out;
  for (uint32_t b : bits)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((b >> (8 * i)) & 0xFFu));
  return out;
}

std::string chain(int n) {
  std::string setup = "x1=1";
  std::string dynamic = "50 d/dt x1=-x1\n";
  std::string stash = "x1";
  for (int i = 2; i <= n; ++i) {
    const std::string x = "x" + std::to_string(i), before = "x" + std::to_string(i - 1);
    setup += "|" + x + "=0";
    dynamic += std::to_string(50 + i) + " d/dt " + x + "=" + before + "-" + x + "\n";
    stash += "," + x;
  }
  return setup + "\n" + dynamic + "90 stash " + stash + "\n";
}

std::vector<Model> models() {
  // x starts as a NaN with a payload, q is another, z is +inf.
  const std::string nans = data_file({0xFFC00001u, 0x7FC00002u, 0x7F800000u});
  std::vector<Model> m = {
      {"decay, dividing DT", "x=1", "TMAX=2|DT=0.1|NN=5", "50 d/dt x=-x\n60 stash x\n", kEveryRule},
      {"decay, decimal DT",
       "x=1",
       "TMAX=1|DT=0.01|NN=11",
       "50 d/dt x=-x\n60 stash x\n",
       {1, 2, 3, 5}},
      {"oscillator, DT that does not divide", "x=1|v=0", "TMAX=2|DT=0.03|NN=5",
       "50 d/dt x=v\n60 d/dt v=-x\n70 stash x,v\n", kEveryRule},
      {"lorenz", "x=1|y=1|z=1", "TMAX=0.5|DT=0.01|NN=5",
       "50 d/dt x=10*(y-x)\n60 d/dt y=x*(28-z)-y\n70 d/dt z=x*y-8/3*z\n80 stash x,y,z\n",
       kEveryRule},
      {"stiff linear pair", "x=1|y=0", "TMAX=1|DT=0.01|NN=5",
       "50 d/dt x=-50*(x-cos(t))\n60 d/dt y=x-y\n70 stash x,y\n", kEveryRule},
      // Two NaNs meet in x + K h, the state's and its derivative's: the first
      // one's comes out where the machine step makes the step (rule 3, up to
      // 8 states). In the plain loops of the other rules which one comes out
      // depends on the order the compiler gave the operands, so there the
      // NaNs stay apart: x a NaN moved by a finite slope, y moved by a NaN.
      {"NaNs and infinity",
       "connect 'NANS' as input -3|input #-3, x, q, z|disconnect -3|y=1",
       "TMAX=1|DT=0.1|NN=5",
       "50 d/dt x=q\n60 d/dt y=-y\n70 d/dt z=1\n80 stash x,y,z\n",
       {3},
       nans},
      {"NaNs apart and infinity", "connect 'NANS' as input -3|input #-3, x, q, z|disconnect -3|y=1",
       "TMAX=1|DT=0.1|NN=5", "50 d/dt x=1\n60 d/dt y=q\n70 d/dt z=1\n80 stash x,y,z\n", kEveryRule,
       nans},
      {"overflow to infinity", "x=1", "TMAX=2|DT=0.05|NN=9", "50 d/dt x=x*x\n60 stash x\n",
       kEveryRule},
      {"model sets DT", "x=1", "TMAX=1|DT=0.1|NN=5", "50 d/dt x=-x\n60 DT=0.04\n70 stash x\n",
       kEveryRule},
      {"van der Pol, CHECKN 0, rejections and doublings", "x=2|v=0",
       "TMAX=3|DT=0.1|NN=4|ERMAX=1E-4|ERMIN=1E-6|DTMIN=1E-6|CHECKN=0",
       "50 d/dt x=v\n60 d/dt v=5*(1-x*x)*v-x\n70 stash x,v\n", kVariable},
      {"van der Pol, CHECKN 2", "x=2|v=0",
       "TMAX=3|DT=0.1|NN=4|ERMAX=1E-4|ERMIN=1E-6|DTMIN=1E-6|CHECKN=2",
       "50 d/dt x=v\n60 d/dt v=5*(1-x*x)*v-x\n70 stash x,v\n", kVariable},
      {"van der Pol, CHECKN -1", "x=2|v=0",
       "TMAX=3|DT=0.1|NN=4|ERMAX=1E-4|ERMIN=1E-6|DTMIN=1E-6|CHECKN=-1",
       "50 d/dt x=v\n60 d/dt v=5*(1-x*x)*v-x\n70 stash x,v\n", kVariable},
      {"van der Pol, doublings from a small DT", "x=2|v=0",
       "TMAX=3|DT=0.001|NN=4|ERMAX=1E-6|ERMIN=1E-8|DTMIN=1E-7",
       "50 d/dt x=v\n60 d/dt v=5*(1-x*x)*v-x\n70 stash x,v\n", kVariable},
      {"van der Pol, rejections from a large DT", "x=2|v=0",
       "TMAX=3|DT=0.5|NN=4|ERMAX=1E-6|ERMIN=1E-8|DTMIN=1E-7",
       "50 d/dt x=v\n60 d/dt v=5*(1-x*x)*v-x\n70 stash x,v\n", kVariable},
      {"steps shortened at the points", "x=1", "TMAX=1|DT=0.3|NN=5|DTMAX=1|ERMAX=0.01",
       "50 d/dt x=-x\n60 stash x\n", kVariable},
      {"deadlock", "x=1|v=0", "TMAX=1|DT=0.1|NN=5|ERMAX=1E-12",
       "50 d/dt x=v\n60 d/dt v=-x\n70 stash x,v\n", kVariable},
      {"term inside a step", "x=1", "TMAX=1|DT=0.1|NN=3",
       "50 d/dt x=-x\n60 term t-0.33\n70 stash x\n", kEveryRule},
  };
  for (int n : {8, 10}) {
    const std::string c = chain(n);
    const auto cut = c.find('\n');
    m.push_back({n == 8 ? "chain of 8" : "chain of 10", c.substr(0, cut), "TMAX=1|DT=0.05|NN=3",
                 c.substr(cut + 1), kEveryRule});
  }
  return m;
}

// The bits a run of `program` leaves: each REAL of the stash file, then the
// slots t, DT, ERRMAX and the step-start flag, the states and derivatives,
// the half step, the precise t and states, and the error it reported.
std::string run_bits(const std::string& program, bool native, const std::string& files) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  EXPECT_TRUE(folder.ready());
  if (!files.empty()) {
    std::ofstream out("NANS.DAT", std::ios::binary);
    out << files;
  }
  test::Session s;
  s.ws->native_engine = native;
  const std::string screen = s.run("PIC 'DIFF.PRC'\n" + program + "run\n");
  std::string bits;
  {
    std::ifstream in("DIFF.TIM", std::ios::binary);
    const std::string stash{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (std::size_t i = 0; i + 4 <= stash.size(); i += 4) {
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b)
        w |= static_cast<uint32_t>(static_cast<unsigned char>(stash[i + b])) << (8 * b);
      bits += hex32(w) + " ";
    }
  }
  const Workspace& ws = *s.ws;
  const auto real = [&](int slot) {
    bits += hex32(std::bit_cast<uint32_t>(ws.real_store[static_cast<std::size_t>(slot)])) + " ";
  };
  bits += "/ ";
  for (int slot : {slot::kT, slot::kDT, slot::kERRMAX, sim::kStepStart}) real(slot);
  for (int k = 1; k <= ws.state_count; ++k) real(k);
  for (int k = 1; k <= ws.state_count; ++k) real(k + sim::kDerivativeOffset);
  bits += hex32(std::bit_cast<uint32_t>(ws.precise.half_step)) + " ";
  bits += hex64(std::bit_cast<uint64_t>(ws.precise.t)) + " ";
  for (int k = 1; k <= ws.state_count; ++k)
    bits += hex64(std::bit_cast<uint64_t>(ws.precise.x[static_cast<std::size_t>(k)])) + " ";
  const auto error = screen.find("Error ");
  bits +=
      error == std::string::npos ? "ok" : screen.substr(error, screen.find(' ', error + 6) - error);
  return bits;
}

TEST(RuleTables, EveryRuleKeepsItsBitsOnBothEngines) {
  std::vector<std::string> missing;
  for (const Model& m : models()) {
    for (int rule : m.rules) {
      const std::string name = std::string(m.name) + ", irule " + std::to_string(rule);
      SCOPED_TRACE(name);
      const std::string program = "10 " + m.setup + "|" + m.run + "|irule " + std::to_string(rule) +
                                  "\n20 drun\n30 STOP\n40 DYNAMIC\n" + m.dynamic;
      const std::string native = run_bits(program, true, m.files);
      const std::string portable = run_bits(program, false, m.files);
      EXPECT_EQ(native, portable);
      const Expected* expected = nullptr;
      for (const Expected& e : kExpected)
        if (name == e.name) expected = &e;
      if (!expected) {
        missing.push_back("{\"" + name + "\", \"" + portable + "\"},");
        continue;
      }
      EXPECT_EQ(portable, expected->bits);
    }
  }
  for (const std::string& line : missing) std::printf("%s\n", line.c_str());
  EXPECT_TRUE(missing.empty()) << missing.size() << " cases have no bits in the table";
}

}  // namespace
}  // namespace veskal
