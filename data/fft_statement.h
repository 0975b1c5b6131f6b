// `FFT`: the discrete Fourier transform of sampled data held in REAL
// arrays, in place, in single precision.
#pragma once

#include "core/workspace.h"

namespace veskal {

// `FFT F, n, X, Y` (forward), `FFT I, n, X, Y` (inverse, divided by n),
// `FFT R, n, X, Y, U, V` (two real transforms at once) and `FFT C, n, X, Y`
// (circular convolution into X). Every operand is checked before any
// arithmetic; another mode letter transforms forward, then fails (300).
void fft_statement(Workspace& ws);

}  // namespace veskal
