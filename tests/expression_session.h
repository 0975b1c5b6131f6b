// A session for the tests of expressions: a text set into the line area and
// evaluated as a REAL or a COMPLEX quantity, or the error code it raises.
#pragma once

#include <string_view>

#include "language/complex_eval.h"
#include "language/evaluator.h"
#include "tests/test_support.h"

namespace veskal::test {

struct ExpressionSession : Session {
  Workspace& w = *ws;
  ExpressionSession() { clear_fp_exceptions(); }  // no flag left over from elsewhere

  float real(std::string_view text) {
    set_line(text);
    return eval_real(w);
  }
  Complex complex(std::string_view text) {
    set_line(text);
    return eval_complex(w);
  }
  // The error code of evaluating `text` as a REAL, 0 when it succeeds.
  int error(std::string_view text) {
    set_line(text);
    return error_of([&] { eval_real(w); });
  }
  // The same as a COMPLEX quantity.
  int complex_error(std::string_view text) {
    set_line(text);
    return error_of([&] { eval_complex(w); });
  }
};

}  // namespace veskal::test
