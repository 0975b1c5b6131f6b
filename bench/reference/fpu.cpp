// The FPU-beta chain of 50 unit masses with fixed ends (100 states),
// x_i(0) = 5 sin(pi i / 51), v_i(0) = 0, beta 1; RK4, DT 1e-3, 10^5 steps:
// 400 000 evaluations, with VESKAL's arithmetic (rk4_same_arithmetic.h).
// The spring extensions d_i and forces f_i = d_i + d_i^3 are model
// variables, so each is rounded to float where it is stored, as the
// program's DYNAMIC assignments are; each statement computes in double
// from float operands (the end spring's -x50 as 0 - x50). The states are
// laid out x1..x50 then v1..v50 (the program numbers them in the order of
// its d/dt statements, x1, v1, x2, ...; the arithmetic is the same).
#include <cmath>

#include "rk4_same_arithmetic.h"

constexpr int N = 50;

int main() {
  float s[2 * N] = {};
  // 5*sin(PI*i/51) as the program's interpreter computes it: single
  // precision throughout, PI its REAL 3.141593, sin in double rounded.
  for (int i = 1; i <= N; ++i) {
    const float arg = 3.141593f * static_cast<float>(i) / static_cast<float>(N + 1);
    s[i - 1] = 5.0f * static_cast<float>(std::sin(static_cast<double>(arg)));
  }
  rk4_same_arithmetic<2 * N>(s, veskal_literal("0.001"), 100000, [](const float* v, float* d) {
    const float* x = v;
    const float* vel = v + N;
    float e[N + 1], f[N + 1];
    e[0] = x[0];
    for (int i = 1; i < N; ++i)
      e[i] = static_cast<float>(static_cast<double>(x[i]) - static_cast<double>(x[i - 1]));
    e[N] = static_cast<float>(0.0 - static_cast<double>(x[N - 1]));
    for (int i = 0; i <= N; ++i) {
      const double a = e[i];
      f[i] = static_cast<float>(a + a * a * a);
    }
    for (int i = 0; i < N; ++i) {
      d[i] = vel[i];
      d[N + i] = static_cast<float>(static_cast<double>(f[i + 1]) - static_cast<double>(f[i]));
    }
  });
  print3(s[0], s[24], s[N + 24]);
}
