// The two engines of the compiled segment side by side: each model is typed
// into a session and run once on the machine-code engine and once on the
// portable engine; the screens, the stash files byte for byte and every
// REAL slot bit for bit must agree, also where a run-time routine's error
// stops the run.
#include "simulation/engines.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "simulation/runtime_routines.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

struct Outcome {
  std::string screen;
  std::string stash;
  std::array<float, kRealSlots> slots{};
  bool machine_code = false;  // the segment ran as machine code
};

std::string file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files (name, bytes) put into the folder before the session starts.
using Files = std::vector<std::pair<std::string, std::string>>;

// `key_after`: a key is waiting from that many looks at the keyboard on.
Outcome run_on(const std::string& program, bool native, const Files& files = {},
               long key_after = 0) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  EXPECT_TRUE(folder.ready());
  for (const auto& [name, bytes] : files) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
  }
  test::Session s;
  s.ws->native_engine = native;
  if (key_after > 0) s.console.interrupt_after(key_after);
  Outcome o;
  o.screen = s.run("PIC 'DIFF.PRC'\n" + program + "run\n");
  o.machine_code = s.ws->native_code != nullptr;
  o.stash = file_bytes("DIFF.TIM");
  o.slots = s.ws->real_store;
  return o;
}

// The bench's Lorenz model, a shorter run.
const char* const kLorenz = R"(10 x=1|y=1|z=1|TMAX=2|DT=0.0001|NN=201|irule 3
20 drun
30 STOP
40 DYNAMIC
50 d/dt x=10*(y-x)
60 d/dt y=x*(28-z)-y
70 d/dt z=x*y-8/3*z
80 stash x,y,z
)";

// The bench's chain of 50 masses with cubic springs.
std::string fpu_chain() {
  constexpr int kMasses = 50;
  std::string p;
  int n = 10;
  auto line = [&](const std::string& text) {
    p += std::to_string(n) + " " + text + "\n";
    n += 10;
  };
  for (int i = 1; i <= kMasses; ++i)
    line("x" + std::to_string(i) + "=5*sin(PI*" + std::to_string(i) + "/51)");
  line("TMAX=0.5|DT=0.001|NN=51|irule 3");
  line("drun");
  line("STOP");
  line("DYNAMIC");
  line("d1=x1");
  for (int i = 2; i <= kMasses; ++i)
    line("d" + std::to_string(i) + "=x" + std::to_string(i) + "-x" + std::to_string(i - 1));
  line("d51=-x50");
  for (int i = 1; i <= kMasses + 1; ++i) {
    const std::string d = "d" + std::to_string(i);
    line("f" + std::to_string(i) + "=" + d + "+" + d + "*" + d + "*" + d);
  }
  for (int i = 1; i <= kMasses; ++i) {
    line("d/dt x" + std::to_string(i) + "=v" + std::to_string(i));
    line("d/dt v" + std::to_string(i) + "=f" + std::to_string(i + 1) + "-f" + std::to_string(i));
  }
  line("stash x1,x25,v25,x50");
  return p;
}

// Every operation and run-time routine; w and w2 need more values at once
// than there are registers, w2 with routines called on spilled values.
const char* const kEveryOperation = R"(10 dimension A[256],F[6],S[10],G[3]
20 F[2]=1|F[3]=2|F[5]=10|F[6]=20|G[1]=3|G[2]=4|G[3]=5
30 a=1|b=2|c=3|d=4|e=5|f=6|g=7|h=8|i=9|j=10|k=11|l=12|m=13|o=14|n=3|T=0.2
40 x=1|v=0|TMAX=2|DT=0.01|NN=51|irule 3
50 drun
60 STOP
70 DYNAMIC
80 d/dt x=v
90 d/dt v=-sin(x)+cos(t)*0.1-abs(v)*v*0.05+sqrt(1+x*x)-round(x*3)*0.01
100 p=ln(2+x)+exp(-v)+exp(v/4)+atan(x)+atan2(v,x)+atan2(0-v,0-1)+(1+x*x)^0.5
110 q=swtch(x)+sgn(v)+lim(x)+sat(v*3)+deadc(x*2)+deadz(v*3)-ran(1)+ran(-1)
120 w=a+(b+(c+(d+(e+(f+(g+(h+(i+(j+(k+(l+(m+(o+(x+(v+(p+q))))))))))))))))
130 w2=a*(b-(c*(d-(e*(f-(g*(h-(i*(j-(k*(l-(m*(o-(x*(sin(v)-atan2(x,(1+v*v)^1.5))))))))))))))))
140 comp y=c,x,v
150 trkhld hh,h2,x,v
160 func g2=F,x
170 store S=x
180 get z=G
190 delay dl=A,x,T
210 OUT
220 SAMPLE n
230 term t-1.5
240 stash x,v,p,q,w,w2,y,hh,h2,g2,z,dl
)";

// A model for the rules: the van der Pol oscillator.
std::string van_der_pol(int rule) {
  return "10 x=2|v=0|TMAX=3|DT=0.01|NN=31|irule " + std::to_string(rule) +
         "\n20 drun\n30 STOP\n40 DYNAMIC\n50 d/dt x=v\n60 d/dt v=(1-x*x)*v-x\n70 stash x,v\n";
}

struct Case {
  std::string name;
  std::string program;
  const char* report;  // the error that stops the run, or nullptr
  long key_after = 0;  // see run_on
};

// Lorenz over one communication interval of thousands of RK4 steps, with
// the lines `more` in its segment.
std::string lorenz_interval(const std::string& more) {
  return "10 x=1|y=1|z=1|TMAX=3|DT=0.001|NN=2|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
         "50 d/dt x=10*(y-x)\n60 d/dt y=x*(28-z)-y\n70 d/dt z=x*y-8/3*z\n" +
         more + "200 stash x,y,z\n";
}

// Every operation is either carried out by the engines themselves or has a
// routine, never both and never neither.
TEST(Engines, EachOperationHasARoutineOrIsCarriedOutByTheEngines) {
  for (const OpInfo& info : kOperations)
    EXPECT_NE(carried_out_by_engine(info.op), routine_for(info.op) != nullptr) << info.name;
  EXPECT_TRUE(carried_out_by_engine(Op::kAdd));
  EXPECT_EQ(routine_for(Op::kAdd), nullptr);
  EXPECT_FALSE(carried_out_by_engine(Op::kSin));
  EXPECT_NE(routine_for(Op::kSin), nullptr);
}

TEST(Engines, BothEnginesGiveTheSameRunsBitForBit) {
  const Case cases[] = {
      {"lorenz", kLorenz, nullptr},
      {"fpu chain", fpu_chain(), nullptr},
      {"every operation", kEveryOperation, nullptr},
      {"tdelay",
       "10 dimension B[256]|T=0.5|x=2|v=0|TMAX=3|DT=0.01|NN=31|irule 3\n20 drun\n30 STOP\n"
       "40 DYNAMIC\n50 d/dt x=v\n60 d/dt v=(1-x*x)*v-x\n70 tdelay y=B,x,T\n80 stash x,y\n",
       nullptr},
      {"routines and exits inside the rk4 step",
       "10 x=1|v=0|u=0.5|n=2|TMAX=2|DT=0.01|NN=51|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=v\n60 d/dt v=-sin(x)-0.1*v+u\n70 p=x*v\n80 OUT\n90 d/dt u=-u+cos(p)\n"
       "100 SAMPLE n\n110 q=u+x*p\n120 stash x,v,u,p,q\n",
       nullptr},
      {"stored values loaded again across routines and exits",
       "10 dimension F[6],G[3]|F[1]=-2|F[2]=1|F[3]=2|F[4]=-5|F[5]=10|F[6]=20|G[1]=3|G[3]=5\n"
       "20 x=1|v=0|u=0|n=2|TMAX=2|DT=0.01|NN=51|irule 3\n30 drun\n40 STOP\n50 DYNAMIC\n"
       "60 d/dt x=v\n70 d/dt v=-x+u/7\n80 y=x*0.3+v/7\n90 p=y*y*3+x\n100 func y=F,p\n"
       "110 z=y+p/3\n120 OUT\n130 w=z*y/7+p\n140 get z=G\n150 SAMPLE n\n160 u=z+w/3\n"
       "170 stash x,v,y,z,w,u,p\n",
       nullptr},
      {"heun", van_der_pol(1), nullptr},
      {"euler", van_der_pol(2), nullptr},
      {"variable rk4", van_der_pol(4), nullptr},
      {"variable euler", van_der_pol(7), nullptr},
      {"variable midpoint", van_der_pol(8), nullptr},
      {"ln of 0",
       "10 x=0|TMAX=2|DT=0.01|NN=21|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=1\n60 y=ln(1-x)\n70 stash x,y\n",
       "Error 9 "},
      {"delay too long",
       "10 dimension A[300]|x=0|TMAX=30|DT=0.05|NN=301|irule 2\n20 drun\n30 STOP\n"
       "40 DYNAMIC\n50 d/dt x=1\n60 delay y=A,x,t\n70 stash x,y\n",
       "Error 105 "},
      {"overflow in a statement of two slots",
       "10 b=1E+38|x=0|TMAX=5|DT=0.01|NN=51|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=1\n60 y=x*b\n70 w=y-b\n80 stash x,y,w\n",
       "Error 3 "},
      {"division by zero in a statement of two slots",
       "10 a=1|c=1|x=0|TMAX=2|DT=0.125|NN=17|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=1\n60 z=x-c\n70 y=a/z\n80 stash x,y,z\n",
       "Error 3 "},
      {"sin beyond reduction",
       "10 x=0|TMAX=2|DT=0.01|NN=21|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=1\n60 y=sin(exp(x*50))\n70 stash x,y\n",
       "Error 3 "},
      // The RK4 steps between two communication points: a term condition
      // met inside them, a key that stops them (looked at every 16 steps),
      // a DT the model changes inside a counted interval and back.
      {"a term condition met inside a long interval", lorenz_interval("80 term z-40\n"), nullptr},
      {"a key inside a long interval", lorenz_interval(""), nullptr, 60},
      {"the most states the machine step takes",
       "10 a=1|b=0|c=0|d=0|e=0|f=0|g=0|h=0|TMAX=2|DT=0.01|NN=3|irule 3\n20 drun\n30 STOP\n"
       "40 DYNAMIC\n50 d/dt a=b\n60 d/dt b=c-a\n70 d/dt c=d-b\n80 d/dt d=e-c\n90 d/dt e=f-d\n"
       "100 d/dt f=g-e\n110 d/dt g=h-f\n120 d/dt h=-g\n130 stash a,b,c,d,e,f,g,h\n",
       nullptr},
      {"DT changed inside a counted interval",
       "10 x=1|v=0|TMAX=1|DT=0.01|NN=3|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=v\n60 d/dt v=-x\n70 DT=0.01-0.005*swtch(t-0.3)+0.005*swtch(t-0.4)\n"
       "80 stash x,v\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome native = run_on(c.program, true, {}, c.key_after);
    const Outcome portable = run_on(c.program, false, {}, c.key_after);
#if VESKAL_MACHINE_CODE
    EXPECT_TRUE(native.machine_code);
#endif
    EXPECT_FALSE(portable.machine_code);
    if (c.report) {
      EXPECT_NE(native.screen.find(c.report), std::string::npos) << native.screen;
    } else {
      EXPECT_EQ(native.screen.find("Error"), std::string::npos) << native.screen;
    }
    EXPECT_FALSE(native.stash.empty());
    EXPECT_EQ(native.screen, portable.screen);
    EXPECT_TRUE(native.stash == portable.stash);
    EXPECT_EQ(std::memcmp(native.slots.data(), portable.slots.data(), sizeof native.slots), 0);
  }
}

// Little-endian REAL values as a data file holds them, from their bits.
std::string data_file(std::initializer_list<uint32_t> bits) {
  std::string out;
  for (uint32_t b : bits)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((b >> (8 * i)) & 0xFFu));
  return out;
}

// The bits of REAL value `index` of a stash file.
uint32_t bits_at(const std::string& stash, std::size_t index) {
  uint32_t b = 0;
  std::memcpy(&b, stash.data() + 4 * index, 4);
  return b;
}

float real_at(const std::string& stash, std::size_t index) {
  float v = 0.0f;
  std::memcpy(&v, stash.data() + 4 * index, 4);
  return v;
}

// A NaN result is one NaN, the same on both engines: an operation with NaN
// operands gives the first NaN operand's bits (quiet), the value below on
// the stack first; abs clears the sign; a copy keeps the NaN. The NaNs come
// from a data file (p and q with payloads, b the default NaN), so no flag
// is raised and the run writes its stash file to the end. The state x
// starts as p and its derivative is q: the RK4 stages give x + K h, x first.
TEST(Engines, NaNsAreTheSameBitsOnBothEngines) {
  constexpr uint32_t p = 0xFFC00001u;  // sign set, payload 1
  constexpr uint32_t q = 0x7FC00002u;  // sign clear, payload 2
  constexpr uint32_t b = 0xFFC00000u;  // the default NaN
  constexpr uint32_t no_sign = 0x7FFFFFFFu;
  const char* const program =
      "10 connect 'NANS' as input -3|input #-3, p, q, b, x|disconnect -3\n"
      "20 a=1|TMAX=1|NN=3|DT=0.1|irule 3\n30 drun\n40 STOP\n50 DYNAMIC\n60 d/dt x=q\n"
      "70 c=abs(b)*b\n80 c2=abs(b)+b\n90 e=p*q\n100 f=q*p\n110 g=q+p*a\n120 h=a*p\n"
      "130 k=(a+p)*(q+a)\n140 m=q-abs(p)\n150 w=abs(p)/q\n160 u=q\n170 v=sqrt(p)\n"
      "180 stash x,c,c2,e,f,g,h,k,m,w,u,v\n";
  const uint32_t expected[] = {p, b & no_sign, b & no_sign, p, q, q, p, p, q, p & no_sign, q, p};
  const Files files = {{"NANS.DAT", data_file({p, q, b, p})}};
  const Outcome native = run_on(program, true, files);
  const Outcome portable = run_on(program, false, files);
  for (const Outcome* o : {&native, &portable}) {
    SCOPED_TRACE(o == &native ? "native" : "portable");
    EXPECT_EQ(o->screen.find("Error"), std::string::npos) << o->screen;
    constexpr std::size_t kRecord = 1 + std::size(expected);
    ASSERT_EQ(o->stash.size(), 4 * kRecord * 3);  // t and the list at 3 points
    for (std::size_t point = 0; point < 3; ++point)
      for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(bits_at(o->stash, point * kRecord + 1 + i), expected[i])
            << "point " << point << ", item " << i;
  }
  EXPECT_TRUE(native.stash == portable.stash);
  EXPECT_EQ(std::memcmp(native.slots.data(), portable.slots.data(), sizeof native.slots), 0);
}

// The flags of the arithmetic of a run are tested however the run ends, so
// an invalid operation or a division by zero is error 3 at the run's line,
// not at the next line the program evaluates (line 25).
TEST(Engines, ArithmeticOfARunIsReportedAtItsLine) {
  const struct {
    const char* name;
    const char* program;
    Files files;
  } cases[] = {
      {"a term condition met in the output pass",
       "10 a=0|TMAX=1|NN=5|DT=0.1\n20 drun\n25 print 1\n30 STOP\n40 DYNAMIC\n"
       "50 b=a/a\n60 c=abs(b)*b\n70 term 1\n80 stash c\n",
       {}},
      {"a term condition met in a step",
       "10 x=0|TMAX=1|NN=3|DT=0.1|irule 2\n20 drun\n25 print 1\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=1\n60 y=1/swtch(0.25-t)\n70 term t-0.25\n80 stash x,y\n",
       {}},
      {"the recover data ended after a division by zero in a step",
       "10 connect 'REC' as input -9|x=0|TMAX=1|NN=3|DT=0.1|irule 2\n20 drun\n25 print 1\n"
       "30 STOP\n40 DYNAMIC\n50 d/dt x=1\n60 y=1/swtch(0.25-t)\n70 recover r\n80 stash x,y\n",
       {{"REC.DAT", data_file({0x00000000u, 0x00000000u, 0x3F000000u, 0x00000000u})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool native : {true, false}) {
      const Outcome o = run_on(c.program, native, c.files);
      EXPECT_NE(o.screen.find("Error 3 at Line 20:"), std::string::npos) << o.screen;
      EXPECT_EQ(o.screen.find("Line 25"), std::string::npos) << o.screen;
    }
  }
}

// A step below the resolution of t (t + DT == t in the double precision of
// the rules: at t = 1E+06 a double is 1.16E-10 apart) would never reach the
// next point, and the run would spin until a key: error 87 at the start of
// the run, before any output, or at the first step that cannot advance.
TEST(Engines, AStepThatCannotAdvanceTIsAnError) {
  const struct {
    const char* name;
    const char* program;
    std::size_t records;  // stash records written before the error
  } cases[] = {
      {"rk4",
       "10 t=1E+06|x=0|TMAX=1|NN=3|DT=1E-12|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=1\n60 stash x\n",
       0},
      {"euler",
       "10 t=1E+06|x=0|TMAX=1|NN=3|DT=1E-12|irule 2\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=1\n60 stash x\n",
       0},
      {"variable rk4",
       "10 t=1E+06|x=0|TMAX=1|NN=3|DT=1E-12|irule 4\n20 drun\n30 STOP\n"
       "40 DYNAMIC\n50 d/dt x=1\n60 stash x\n",
       0},
      {"a step the model makes too small",
       "10 t=1E+06|x=0|TMAX=1|NN=3|DT=0.1|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=1\n60 DT=1E-12\n70 stash x\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool native : {true, false}) {
      const Outcome o = run_on(c.program, native);
      EXPECT_NE(o.screen.find("Error 87 at Line 20: specify TMAX and check DT"), std::string::npos)
          << o.screen;
      EXPECT_EQ(o.stash.size(), 8 * c.records);
    }
  }
}

// e^x below about -709.78 is 0 (an underflow, not reported), not an overflow
// of 1 / e^-x: d/dt x = e^(-100 t) - x from x = 0 is (e^-t - e^(-100 t)) / 99.
TEST(Engines, ExpOfALargeNegativeArgumentIsZero) {
  const char* const program =
      "10 tau=0.01|x=0|TMAX=10|DT=0.001|NN=11|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n"
      "50 v=exp(0-710)\n60 w=exp(0-1E+30)\n70 d/dt x=exp(0-t/tau)-x\n80 stash v,w,x\n";
  for (const bool native : {true, false}) {
    SCOPED_TRACE(native ? "native" : "portable");
    const Outcome o = run_on(program, native);
    EXPECT_EQ(o.screen.find("Error"), std::string::npos) << o.screen;
    ASSERT_EQ(o.stash.size(), 4u * 4u * 11u);
    for (std::size_t point = 0; point < 11; ++point) {
      EXPECT_EQ(bits_at(o.stash, 4 * point + 1), 0u) << point;
      EXPECT_EQ(bits_at(o.stash, 4 * point + 2), 0u) << point;
    }
    // The last point is the first t at or beyond TMAX.
    const double t = static_cast<double>(real_at(o.stash, 40));
    EXPECT_GE(t, 10.0);
    EXPECT_LT(t, 10.01);
    const double x = (std::exp(-t) - std::exp(-100.0 * t)) / 99.0;
    EXPECT_NEAR(real_at(o.stash, 43), x, 1e-4 * x);
  }
}

#if defined(__linux__)
// The permissions of the mapping that holds `address`, as the kernel lists
// them ("r-xp"), or "" when no mapping holds it.
std::string mapping_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &from, &to, perms) == 3 &&
        at >= from && at < to)
      return perms;
  }
  return "";
}

// The machine code is executable and not writable while the segment is
// compiled, and unmapped when the segment is discarded or the workspace ends.
TEST(Engines, MachineCodeIsExecutableNotWritableAndGoesWithTheSegment) {
  if (!VESKAL_MACHINE_CODE)
    GTEST_SKIP() << "this build makes no machine code: configured without xbyak (libxbyak-dev) or "
                    "for another processor than x86-64; the configure summary says which";
  const std::string program =
      "10 x=1|TMAX=1|DT=0.1|NN=2|irule 3\n20 drun\n30 STOP\n40 DYNAMIC\n50 d/dt x=-x\n";
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  const void* code = nullptr;
  {
    test::Session s;
    s.run(program + "run\n");
    code = native_code_address(*s.ws);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(mapping_of(code).substr(0, 3), "r-x");
    s.run("60 y=x\n");  // a program change discards the compiled segment
    EXPECT_EQ(native_code_address(*s.ws), nullptr);
    EXPECT_EQ(mapping_of(code), "");
    s.run("run\n");
    code = native_code_address(*s.ws);
    ASSERT_NE(code, nullptr);
  }
  EXPECT_EQ(mapping_of(code), "");
}
#endif

}  // namespace
}  // namespace veskal
