// One state behind a chain of STATEMENTS algebraic statements, each using
// the one before: a1 = x*c + 1, a_i = a_(i-1)*c + x, d/dt x = 1 - a_n*c,
// c = 0.5, x(0) = 0; RK4, DT 1e-4, STEPS steps. Build with
// -DSTATEMENTS=n -DSTEPS=m, and -DPLAIN for the plain double program
// (rk4_plain.h); otherwise VESKAL's arithmetic (rk4_same_arithmetic.h):
// every a_i is a model variable, computed in double from its float
// operands and rounded to float where it is stored.
#ifdef PLAIN
#include "rk4_plain.h"

int main() {
  double s[1] = {0.0};
  rk4_plain<1>(s, 1e-4, STEPS, [](const double* v, double* d) {
    const double c = 0.5, x = v[0];
    double a = x * c + 1;
    for (int i = 2; i <= STATEMENTS; ++i) a = a * c + x;
    d[0] = 1 - a * c;
  });
  std::printf("%g\n", s[0]);
}
#else
#include "rk4_same_arithmetic.h"

int main() {
  float s[1] = {0.0f};
  rk4_same_arithmetic<1>(s, veskal_literal("0.0001"), STEPS, [](const float* v, float* d) {
    const double c = veskal_literal("0.5"), x = v[0];
    float a = static_cast<float>(x * c + 1.0);
    for (int i = 2; i <= STATEMENTS; ++i) a = static_cast<float>(static_cast<double>(a) * c + x);
    d[0] = static_cast<float>(1.0 - static_cast<double>(a) * c);
  });
  print3(s[0], s[0], s[0]);
}
#endif
