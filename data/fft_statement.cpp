#include "data/fft_statement.h"

#include <cmath>
#include <utility>

#include "core/characters.h"
#include "core/error.h"
#include "core/symbol_table.h"
#include "language/evaluator.h"
#include "language/numbers.h"
#include "language/vector_statements.h"

namespace veskal {

namespace {

constexpr float kPi = 3.14159265358979f;  // the nearest REAL

// Elements 1..n of a REAL array; checked once, so the loops index freely.
struct Samples {
  float* p;
  float& operator[](int i) const { return p[i - 1]; }  // 1-based, as the samples are numbered
};

void expect_comma(Workspace& ws) {
  if (ws.ch() != ',') raise(kArgumentMismatch);
  ++ws.pos;
}

// `,` and the name of a one-dimensional REAL array of at least n elements.
Samples fft_array(Workspace& ws, int n) {
  expect_comma(ws);
  SymbolEntry* e = nullptr;
  try {
    e = lookup_whole_array(ws);
  } catch (const VeskalError& err) {
    // A scalar or function name where an array is wanted.
    if (err.code != kSymbolUsedAsArray) throw;
    raise(kBadFftArray);
  }
  if (!e) raise(kNotDimensioned);
  if (e->kind != kind::kRealArray || array_dimensions(ws, *e) != 1 ||
      array_dimension(ws, *e, 1) < n)
    raise(kBadFftArray);
  const int base = array_element_slot(ws, *e, 0);
  real_slot(ws, base + n - 1);  // the last sample lies in the store
  return Samples{&real_slot(ws, base)};
}

// t = a*b - c*d (or + with `plus`), the products exact in double and the
// result rounded to single precision once.
float cross(float a, float b, float c, float d, bool plus) {
  const double ab = static_cast<double>(a) * static_cast<double>(b);
  const double cd = static_cast<double>(c) * static_cast<double>(d);
  return static_cast<float>(plus ? ab + cd : ab - cd);
}

// The complex transform of X + iY in place: bit reversal, then butterflies
// whose twiddle factors are computed afresh for each k (no recurrence, so
// no error accumulates along a stage). `inverse` turns the angle and
// divides by n.
void transform(const Samples& x, const Samples& y, int n, bool inverse) {
  for (int i = 1, j = 1; i <= n; ++i) {
    if (j > i) {
      std::swap(x[i], x[j]);
      std::swap(y[i], y[j]);
    }
    int m = n / 2;
    while (j > m) {
      j -= m;
      m = (m + 1) / 2;
    }
    j += m;
  }
  const float theta = inverse ? kPi : -kPi;
  for (int m = 1; m < n; m *= 2) {
    for (int k = 0; k < m; ++k) {
      const float a = static_cast<float>(static_cast<double>(k) * static_cast<double>(theta) / m);
      const float wr = static_cast<float>(std::cos(static_cast<double>(a)));
      const float wi = static_cast<float>(std::sin(static_cast<double>(a)));
      for (int i = k + 1; i <= n; i += 2 * m) {
        const int j = i + m;
        const float tr = cross(x[j], wr, y[j], wi, false);
        const float ti = cross(y[j], wr, x[j], wi, true);
        x[j] = x[i] - tr;
        y[j] = y[i] - ti;
        x[i] = x[i] + tr;
        y[i] = y[i] + ti;
      }
    }
  }
  if (!inverse) return;
  const float count = static_cast<float>(n);
  for (int i = 1; i <= n; ++i) {
    x[i] = x[i] / count;
    y[i] = y[i] / count;
  }
}

// The halves of the pair k, n+2-k of Z = transform of x + iy: the
// transform of x there is a + ic, that of y is b + id.
struct Halves {
  float a, b, c, d;
};
Halves halves(const Samples& x, const Samples& y, int k, int nk) {
  return Halves{(x[k] + x[nk]) * 0.5f, (y[k] + y[nk]) * 0.5f, (y[k] - y[nk]) * 0.5f,
                (x[nk] - x[k]) * 0.5f};
}

// The mirrored element is written first, so that at k = n/2+1, where both
// are the same, the element keeps c, d and h themselves (0, not -0).
void separate(const Samples& x, const Samples& y, const Samples& u, const Samples& v, int n) {
  u[1] = 0.0f;
  v[1] = 0.0f;
  for (int k = 2; k <= n / 2 + 1; ++k) {
    const int nk = n + 2 - k;
    const Halves h = halves(x, y, k, nk);
    x[nk] = h.a;
    x[k] = h.a;
    y[nk] = h.b;
    y[k] = h.b;
    u[nk] = -h.c;
    u[k] = h.c;
    v[nk] = -h.d;
    v[k] = h.d;
  }
}

void convolve(const Samples& x, const Samples& y, int n) {
  x[1] = x[1] * y[1];
  y[1] = 0.0f;
  for (int k = 2; k <= n / 2 + 1; ++k) {
    const int nk = n + 2 - k;
    const Halves h = halves(x, y, k, nk);
    const float g = cross(h.a, h.b, h.c, h.d, false);
    const float im = cross(h.a, h.d, h.c, h.b, true);
    x[nk] = g;
    x[k] = g;
    y[nk] = -im;
    y[k] = im;
  }
  transform(x, y, n, true);
}

}  // namespace

void fft_statement(Workspace& ws) {
  const uint8_t mode = ws.ch();
  if (is_terminator(mode)) raise(kArgumentMismatch);
  ++ws.pos;
  expect_comma(ws);
  const double size = round_half_even(static_cast<double>(eval_real(ws)));
  int n = 0;
  for (int allowed : {32, 64, 128, 256, 512, 1024})
    if (size == allowed) n = allowed;
  if (n == 0) raise(kBadFftSize);
  const Samples x = fft_array(ws, n);
  const Samples y = fft_array(ws, n);
  Samples u{nullptr}, v{nullptr};
  if (mode == 'R') {
    u = fft_array(ws, n);
    v = fft_array(ws, n);
  }
  transform(x, y, n, mode == 'I');
  switch (mode) {
    case 'F':
    case 'I':
      return;
    case 'R':
      separate(x, y, u, v, n);
      return;
    case 'C':
      convolve(x, y, n);
      return;
    default:
      raise(kIllegalInJobControl);
  }
}

}  // namespace veskal
