// Program files and listings: the input (after its first byte) becomes a
// .PRC image read by `old`, a listing read by `load`, or DOVIZO.LST read at
// start-up; the program it gives is then listed, run, saved and listed to
// a file. First bytes from 3 on also make the image one that `chain` runs,
// and give the listing a twin, G.SRC, so that a listing that loads (`/load
// 'G'`, `/load 'F'`) reaches a load of itself, through the other or not.
// Devices are there by name (ZERO, NULL: see enter_clean_scratch_folder).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace veskal::fuzz;
  if (size < 1 || size > 20000 || !enter_clean_scratch_folder()) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::string_view kAfter = "list\nrun\nsave 'G'\nlist 'H'\nbye\n";
  BoundedConsole console(kPollBudget);
  int startup_argument = 0;
  if (data[0] >= 3) write_file("G.SRC", file);
  switch (data[0] < 3 ? data[0] : data[0] % 4) {
    case 0:
      write_file("F.PRC", file);
      console.type("old 'F'\n");
      break;
    case 1:
      write_file("F.SRC", file);
      console.type("load 'F'\n");
      break;
    case 2:
      write_file("DOVIZO.LST", file);
      startup_argument = 1;
      break;
    default:
      write_file("F.PRC", file);
      console.type("chain 'F'\n");
      break;
  }
  console.type(kAfter);
  run_session(console, startup_argument);
  return 0;
}
