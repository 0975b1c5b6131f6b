// DYNAMIC segments: each line of the input becomes a line of the segment of
// a program that sets up a run, runs it with `drun` and prints the states.
// The program first reads NaNs of either sign and with payloads, and an
// infinity, from a data file into p, q, r, s and o, so that the segment has
// them as operands. The run goes through every engine of the table below,
// each in a fresh session on the same input; the results (the screen, the
// REAL store and the stash file, both as stored bits: a NaN must be the same
// NaN) must be the same, a difference is a finding. Where this machine has
// no native engine both entries run the portable one. An input whose first
// line is `irule N` chooses the rule.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"

namespace {

using namespace veskal;
using namespace veskal::fuzz;

struct Result {
  std::string screen;
  std::array<float, kRealSlots> reals{};
  std::string stash;  // the bytes of the stash file, if the run wrote one
};

// The operands read at the start (little-endian REAL bits): a quiet NaN,
// the default NaN (sign set), two NaNs with payloads, one of them negative,
// and an infinity.
constexpr std::array<uint32_t, 5> kOperandBits = {0x7FC00000u, 0xFFC00000u, 0x7FD23456u,
                                                  0xFFC12345u, 0x7F800000u};

std::string operand_file() {
  std::string bytes;
  for (uint32_t b : kOperandBits)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((b >> (8 * i)) & 0xFFu));
  return bytes;
}

std::string file_bytes(const char* name) {
  std::string bytes;
  if (FILE* f = std::fopen(name, "rb")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

struct Engine {
  const char* name;
  bool native;  // the workspace's choice of engine
};
constexpr std::array kEngines = {Engine{"portable", false}, Engine{"native", true}};

// An input whose first line is `irule N` runs its segment with that rule;
// the others with the rule a session starts with.
std::string program_of(std::string_view model) {
  std::string rule;
  if (model.substr(0, 6) == "irule ") {
    const std::size_t end = model.find('\n');
    rule = "|" + std::string(model.substr(0, std::min(end, std::size_t{12})));
    model.remove_prefix(end == std::string_view::npos ? model.size() : end + 1);
  }
  std::string keys =
      "5 connect 'NANS' as input -3|input #-3, p, q, r, s, o|disconnect -3\n"
      "10 x=1|y=0|t=0|TMAX=1|DT=0.05|NN=5" +
      rule +
      "\n"
      "20 drun\n"
      "30 print x, y, t\n"
      "40 STOP\n"
      "50 DYNAMIC\n";
  int number = 60;
  while (!model.empty() && number < 2000) {
    const std::size_t end = model.find('\n');
    const std::string_view line = model.substr(0, end);
    keys += std::to_string(number) + " " + std::string(line) + "\n";
    number += 10;
    if (end == std::string_view::npos) break;
    model.remove_prefix(end + 1);
  }
  return keys + "run\n";
}

Result run_with(const Engine& engine, const std::string& program) {
  Result r;
  if (!enter_clean_scratch_folder()) std::abort();
  write_file("NANS.DAT", operand_file());
  BoundedConsole console(kPollBudget);
  console.type(program);
  run_session(
      console, 0, [&](Workspace& ws) { ws.native_engine = engine.native; },
      [&](const Workspace& ws) {
        r.reals = ws.real_store;
        const ScreenBuffer& screen = ws.console.screen();
        for (int row = 0; row < ScreenBuffer::kRows; ++row)
          for (int column = 0; column < ScreenBuffer::kColumns; ++column)
            r.screen.push_back(static_cast<char>(screen.char_at(row, column)));
      });
  r.stash = file_bytes("DOVIZO.TIM");
  return r;
}

bool same_reals(const Result& a, const Result& b) {
  // Bit for bit: a NaN is the same NaN.
  return std::memcmp(a.reals.data(), b.reals.data(), sizeof(float) * a.reals.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string program =
      program_of(std::string_view(reinterpret_cast<const char*>(data), size));
  const Result first = run_with(kEngines[0], program);
  for (std::size_t i = 1; i < kEngines.size(); ++i) {
    const Result other = run_with(kEngines[i], program);
    if (other.screen != first.screen || !same_reals(other, first) || other.stash != first.stash) {
      std::fprintf(stderr, "the %s engine differs from the %s engine\n", kEngines[i].name,
                   kEngines[0].name);
      std::abort();
    }
  }
  return 0;
}
