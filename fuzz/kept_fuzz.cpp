// Console lines typed into three sessions: one keeps the expressions and
// conditions it reads with their machine code, one keeps them without it,
// the third reads each of them afresh every time. All must write the same
// output and end with the same values in the stores, bit for bit; a
// difference aborts.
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

// A bounded console that keeps what it writes.
class RecordingConsole : public BoundedConsole {
 public:
  RecordingConsole() : BoundedConsole(kPollBudget) {}
  std::string written;

 protected:
  void on_output(std::string_view text) override {
    if (written.size() < (std::size_t{1} << 20)) written.append(text);
  }
};

struct Ending {
  std::string written;
  std::string stores;
};

Ending session(std::string_view keys, bool keep, bool machine_code) {
  Ending ending;
  if (!enter_clean_scratch_folder()) return ending;
  RecordingConsole console;
  type_keys(console, keys);
  run_session(
      console, 0,
      [keep, machine_code](Workspace& ws) {
        ws.keep_expressions = keep;
        ws.native_engine = machine_code;
      },
      [&ending](const Workspace& ws) {
        // The REAL slots in use. The free ones above hold what operands
        // the evaluator pushed there on its way, which nothing reads.
        ending.stores.assign(reinterpret_cast<const char*>(ws.real_store.data()),
                             static_cast<std::size_t>(ws.next_real) * sizeof(float));
        ending.stores.append(reinterpret_cast<const char*>(ws.integer_store.data()),
                             sizeof ws.integer_store);
      });
  ending.written = std::move(console.written);
  return ending;
}

}  // namespace

namespace {

void compare(const Ending& kept, const Ending& afresh, const char* how) {
  if (kept.written != afresh.written) {
    std::fprintf(stderr, "kept %s:\n%s\n--- afresh:\n%s\n", how, kept.written.c_str(),
                 afresh.written.c_str());
    std::abort();
  }
  if (kept.stores != afresh.stores) {
    std::size_t at = 0;
    while (at < kept.stores.size() && at < afresh.stores.size() &&
           kept.stores[at] == afresh.stores[at])
      ++at;
    std::fprintf(stderr, "kept %s: the stores differ from byte %zu of %zu and %zu\n", how, at,
                 kept.stores.size(), afresh.stores.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string_view keys(reinterpret_cast<const char*>(data), size);
  const Ending afresh = session(keys, false, true);
  compare(session(keys, true, true), afresh, "with machine code");
  compare(session(keys, true, false), afresh, "without machine code");
  return 0;
}
