// Console lines, numbered and command lines alike, typed into a whole
// session: the line input, the screen editor, the function keys and every
// statement that runs without a child process.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace veskal::fuzz;
  if (size > 8192 || !enter_clean_scratch_folder()) return 0;
  BoundedConsole console(kPollBudget);
  type_keys(console, std::string_view(reinterpret_cast<const char*>(data), size));
  run_session(console, 0);
  return 0;
}
