// Text and data channel input: the input (after its first byte) is the
// file that a program reads with `input #n` into REAL, INTEGER and COMPLEX
// scalars and a whole array, until the end of the file. Bit 0 of the first
// byte chooses text or data, bits 1 and 2 the channel's state: the file on
// channel 3 (-4); the file on the console's channel 0, read by `input`
// with prompts; the console disconnected; a device that never ends (ZERO)
// in place of the file.
#include <cstddef>
#include <cstdint>
#include <string>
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

// The file on the console's channel 0 (text), or its channel 0 gone first
// (text and data): every form of `input` then meets a channel in that state.
constexpr std::string_view kConsoleReader =
    "10 COMPLEX z | INTEGER k | dimension A[3]\n"
    "20 disconnect 0 | connect 'IN' as input 0\n"
    "30 input a, z; A, k\n"
    "40 if eof 0 then STOP | proceed\n"
    "50 print a, z, k; A\n"
    "60 go to 30\n"
    "run\n";
constexpr std::string_view kDisconnectedReader =
    "10 disconnect 0\n20 input a\nrun\n10 disconnect 0\n20 input #0, a\nrun\n"
    "disconnect 0 | new\n10 disconnect 0 | disconnect 1\n20 input a\nrun\n";
constexpr std::string_view kDisconnectedDataReader =
    "10 disconnect -4 | connect 'IN' as input -4 | disconnect -4\n20 input #-4, a\nrun\n";

// The readers above with the file replaced by a device that never ends.
std::string on_device(std::string_view reader) {
  std::string text(reader);
  for (std::size_t p = text.find("'IN'"); p != std::string::npos; p = text.find("'IN'", p))
    text.replace(p, 4, "'ZERO'");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace veskal::fuzz;
  if (size < 1 || size > 20000 || !enter_clean_scratch_folder()) return 0;
  write_file("IN.DAT", std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const bool data_channel = (data[0] & 1) != 0;
  const std::string_view file_reader = data_channel ? kDataReader : kTextReader;
  std::string keys;
  switch ((data[0] >> 1) & 3) {
    case 0:
      keys = file_reader;
      break;
    case 1:
      keys = data_channel ? kDataReader : kConsoleReader;
      break;
    case 2:
      keys = data_channel ? kDisconnectedDataReader : kDisconnectedReader;
      break;
    default:
      keys = on_device(data_channel ? kDataReader : kConsoleReader);
      break;
  }
  BoundedConsole console(kPollBudget);
  console.type(keys);
  run_session(console, 0);
  return 0;
}
