// The one failure type of the interpreter. A routine that fails throws it
// with its error code; the main loop catches it and hands it to the reporter.
#pragma once

#include <cstdint>

namespace veskal {

// Error codes: 1..300 errors, negative codes for errors found while a line
// was being entered, 301..306 program and run stops.
struct VeskalError {
  int code;
};

[[noreturn]] inline void raise(int code) {
  throw VeskalError{code};
}

namespace err {
inline constexpr int kStopEnd = 301;  // end of program, DYNAMIC, key in a listing
inline constexpr int kStopKey = 302;  // STOP, key between lines, single step
}  // namespace err

}  // namespace veskal
