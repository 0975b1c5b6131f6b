// A linear chain of STATES first-order lags driven by a unit input:
// d/dt x1 = 1 - x1, d/dt x_i = x_(i-1) - x_i, x_i(0) = i/(STATES+1) (they
// rise towards 1 and no value comes near the subnormal range); RK4,
// DT 1e-5, STEPS steps. Build with -DSTATES=n -DSTEPS=m, and -DPLAIN for the plain
// double program (rk4_plain.h); otherwise VESKAL's arithmetic
// (rk4_same_arithmetic.h): each difference of two float states computed
// in double and rounded to the float derivative.
#ifdef PLAIN
#include "rk4_plain.h"

int main() {
  double s[STATES];
  for (int i = 0; i < STATES; ++i) s[i] = (i + 1.0) / (STATES + 1);
  rk4_plain<STATES>(s, 1e-5, STEPS, [](const double* v, double* d) {
    d[0] = 1 - v[0];
    for (int i = 1; i < STATES; ++i) d[i] = v[i - 1] - v[i];
  });
  std::printf("%g %g %g\n", s[0], s[(STATES - 1) / 2], s[STATES - 1]);
}
#else
#include "rk4_same_arithmetic.h"

int main() {
  float s[STATES];
  for (int i = 0; i < STATES; ++i)
    s[i] = static_cast<float>(i + 1) / static_cast<float>(STATES + 1);
  rk4_same_arithmetic<STATES>(s, veskal_literal("0.00001"), STEPS, [](const float* v, float* d) {
    d[0] = static_cast<float>(1.0 - static_cast<double>(v[0]));
    for (int i = 1; i < STATES; ++i)
      d[i] = static_cast<float>(static_cast<double>(v[i - 1]) - static_cast<double>(v[i]));
  });
  print3(s[0], s[(STATES - 1) / 2], s[STATES - 1]);
}
#endif
