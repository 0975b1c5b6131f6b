// Lorenz (sigma 10, rho 28, beta 8/3, x = y = z = 1), RK4, DT 1e-4,
// 10^6 steps: 4 million evaluations, with VESKAL's arithmetic
// (rk4_same_arithmetic.h). The three statements read x, y and z in single
// precision, compute in double (the constants are single-precision
// literals, exact here; 8/3 is the double quotient of the two) and round
// each derivative to float.
#include "rk4_same_arithmetic.h"

int main() {
  float s[3] = {1.0f, 1.0f, 1.0f};
  rk4_same_arithmetic<3>(s, veskal_literal("0.0001"), 1000000, [](const float* v, float* d) {
    const double x = v[0], y = v[1], z = v[2];
    d[0] = static_cast<float>(10.0 * (y - x));
    d[1] = static_cast<float>(x * (28.0 - z) - y);
    d[2] = static_cast<float>(x * y - 8.0 / 3.0 * z);
  });
  print3(s[0], s[1], s[2]);
}
