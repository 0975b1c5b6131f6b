// The plain RK4 loop over a double state, the model in double as well:
// the hand-written reference bench/models.py has always compared against
// (built there with g++ -O2), for the models that bench/models.py does not
// carry. Every value is double; the compiler may contract and vectorise
// as its options allow.
#pragma once

#include <cstdio>

template <int N, typename Model>
void rk4_plain(double* s, double h, long steps, Model f) {
  double k1[N], k2[N], k3[N], k4[N], t[N];
  for (long step = 0; step < steps; ++step) {
    f(s, k1);
    for (int i = 0; i < N; ++i) t[i] = s[i] + h / 2 * k1[i];
    f(t, k2);
    for (int i = 0; i < N; ++i) t[i] = s[i] + h / 2 * k2[i];
    f(t, k3);
    for (int i = 0; i < N; ++i) t[i] = s[i] + h * k3[i];
    f(t, k4);
    for (int i = 0; i < N; ++i) s[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  }
}
