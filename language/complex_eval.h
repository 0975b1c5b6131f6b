// Complex expressions: the grammar of REAL expressions without `^`, with
// COMPLEX operands and `[re,im]` literals.
#pragma once

#include "core/workspace.h"

namespace veskal {

struct Complex {
  float re = 0.0f;
  float im = 0.0f;
};

Complex eval_complex(Workspace& ws);

// A COMPLEX variable's value in the REAL store: the real part at `slot`, the
// imaginary part above it. Both slots are checked before anything is written.
inline Complex load_complex(Workspace& ws, int slot) {
  real_slot(ws, slot + 1);
  return {real_slot(ws, slot), real_slot(ws, slot + 1)};
}
inline void store_complex(Workspace& ws, int slot, Complex z) {
  real_slot(ws, slot + 1);
  real_slot(ws, slot) = z.re;
  real_slot(ws, slot + 1) = z.im;
}

}  // namespace veskal
