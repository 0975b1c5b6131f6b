// The classical RK4 rule as VESKAL's integration carries it out, written
// out by hand: the limit a compiled model can reach with the program's own
// arithmetic. Built with -O3 -march=native -ffp-contract=off (no fused
// multiply-add: the program never contracts a product and a sum).
//
// Single precision (float): the state slots the model reads (s), the
// derivatives it writes (d), the stage arrays k1 and k2, DT (h) and h/2,
// and each derivative's product with h/2 or h for a stage state.
// Double precision: the precise state x, h/6, each stage state's sum
// x + double(d * h/2) before it is rounded into its slot, and the update
// x + double((k2 + k1) + d) * h/6. The stage sums are the rule's:
// k2 = (k2 + d) * 2 in single precision, so that the update adds
// 2 (K2 + K3) + K1 + K4. The model's own statements (each model's file)
// read the float slots, compute in double and round each result to float
// where it is stored, as the engines do.
//
// Left out, as they are not arithmetic: the precise time (these models do
// not read t), the floating-point flag tests after each evaluation and the
// keyboard polls between steps.
#pragma once

#include <cstdio>

// A decimal literal without exponent as the program reads it: up to seven
// leading digits gathered exactly, then each further digit accumulated in
// single precision, each step rounded once (so "0.0001" need not be the
// nearest float to 1e-4).
inline float veskal_literal(const char* text) {
  int whole = 0, digits = 0;
  const char* p = text;
  while (digits < 7 && *p >= '0' && *p <= '9') {
    whole = whole * 10 + (*p++ - '0');
    ++digits;
  }
  float value = static_cast<float>(whole);
  while (*p >= '0' && *p <= '9')
    value = static_cast<float>(static_cast<double>(value) * 10.0 + (*p++ - '0'));
  if (*p == '.') {
    float place = 1.0f;
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      place = static_cast<float>(static_cast<double>(place) * 0.1);
      value =
          static_cast<float>(static_cast<double>(value) + (*p - '0') * static_cast<double>(place));
    }
  }
  return value;
}

template <int N, typename Model>
void rk4_same_arithmetic(float* s, float dt, long steps, Model model) {
  double x[N];
  float d[N], k1[N], k2[N];
  for (int k = 0; k < N; ++k) x[k] = s[k];
  const float h = dt;
  const float half = h * 0.5f;
  const double sixth = static_cast<double>(h) / 6.0;
  model(s, d);  // the evaluation that starts the first step
  for (long step = 0; step < steps; ++step) {
    for (int k = 0; k < N; ++k) {
      k1[k] = d[k];
      s[k] = static_cast<float>(x[k] + static_cast<double>(d[k] * half));
    }
    model(s, d);
    for (int k = 0; k < N; ++k) {
      k2[k] = d[k];
      s[k] = static_cast<float>(x[k] + static_cast<double>(d[k] * half));
    }
    model(s, d);
    for (int k = 0; k < N; ++k) {
      k2[k] = (k2[k] + d[k]) * 2.0f;
      s[k] = static_cast<float>(x[k] + static_cast<double>(d[k] * h));
    }
    model(s, d);
    for (int k = 0; k < N; ++k) {
      x[k] = x[k] + static_cast<double>((k2[k] + k1[k]) + d[k]) * sixth;
      s[k] = static_cast<float>(x[k]);
    }
    model(s, d);  // the evaluation that starts the next step
  }
}

// Three values as the program's `print` shows them.
inline void print3(float a, float b, float c) {
  std::printf("%.5E %.5E %.5E\n", a, b, c);
}
