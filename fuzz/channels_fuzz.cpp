// Text and data channel input: the input (after its first byte) is the
// file that a program reads with `input #n` into REAL, INTEGER and COMPLEX
// scalars and a whole array, until the end of the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

namespace {

constexpr std::string_view kTextReader =
    "10 COMPLEX z | INTEGER k | dimension A[3]\n"
    "20 connect 'IN' as input 3\n"
    "30 input #3, a, z; A, k\n"
    "40 if eof 3 then STOP | proceed\n"
    "50 print a, z, k; A\n"
    "60 go to 30\n"
    "run\n";
constexpr std::string_view kDataReader =
    "10 COMPLEX z | INTEGER k | dimension A[3]\n"
    "20 connect 'IN' as input -4\n"
    "30 input #-4, a, z, A, k\n"
    "40 if eof -4 then STOP | proceed\n"
    "50 print a, z, k; A\n"
    "60 go to 30\n"
    "run\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace veskal::fuzz;
  if (size < 1 || size > 20000 || !enter_clean_scratch_folder()) return 0;
  write_file("IN.DAT", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  BoundedConsole console(kPollBudget);
  console.type(data[0] & 1 ? kDataReader : kTextReader);
  run_session(console, 0);
  return 0;
}
