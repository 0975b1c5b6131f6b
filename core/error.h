// The one failure type of the interpreter. A routine that fails throws it
// with its error code; the main loop catches it and hands it to the reporter.
#pragma once

#include <cstdint>

#include "core/error_codes.h"

namespace veskal {

// The numeric code as the user sees it: 1..300 errors, negative codes for
// errors found while a line was being entered, 301..306 program and run
// stops (core/error_codes.h names them all).
struct VeskalError {
  int code;
};

[[noreturn]] inline void raise(ErrorCode code) {
  throw VeskalError{code};
}

// Error `code` found while a line was being read and stored: reported
// without locating it in the running program.
[[noreturn]] inline void raise_on_entry(ErrorCode code) {
  throw VeskalError{-code};
}

}  // namespace veskal
