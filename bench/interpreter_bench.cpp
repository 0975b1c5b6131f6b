// Speed of the interpreter's hot paths, each beside a reference: the same
// arithmetic written directly in C++, which is what interpretation costs
// against.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/dispatcher.h"
#include "core/error.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "language/evaluator.h"
#include "platform/memory_console.h"

namespace veskal {
namespace {

class QuietClock : public SystemServices {
 public:
  DateTime now() override { return {}; }
  bool run_command(const std::string&) override { return false; }
};

struct Bench {
  MemoryConsole console;
  QuietClock clock;
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>(console, clock);
  Bench() {
    ws->text[kFixedLineFeed] = kLineFeed;
    reset_symbols(*ws);
    ws->real_top = kRealSlots;
    connect_console_channels(*ws);
  }
  void line(std::string_view text, uint8_t code = 80) {
    ws->text[kLineStart] = code;
    std::size_t p = kLineStart + 1;
    for (char c : text) ws->text[p++] = static_cast<uint8_t>(c);
    ws->text[p] = kLineFeed;
    ws->pos = kLineStart + 1;
  }
};

void BM_Expression(benchmark::State& state) {
  Bench b;
  b.line(
      "a=1.5|\x50"
      "b=2.5|\x50"
      "x=0.3|\x50"
      "c=4");  // 80: the assignment code
  execute_line(*b.ws);
  b.line("a*b+sin(x)^2-c/3");
  for (auto _ : state) {
    b.ws->pos = kLineStart + 1;
    benchmark::DoNotOptimize(eval_real(*b.ws));
  }
}
BENCHMARK(BM_Expression);

void BM_ExpressionReference(benchmark::State& state) {
  volatile float a = 1.5f, b = 2.5f, x = 0.3f, c = 4.0f;
  for (auto _ : state) {
    float s = std::sin(x);
    benchmark::DoNotOptimize(a * b + s * s - c / 3.0f);
  }
}
BENCHMARK(BM_ExpressionReference);

// A command-line loop of 1000 iterations: FOR, an assignment, NEXT.
void BM_ForLoop(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    // s=0 | for i=1 to 1000 | s=s+i*i | next, as stored: statement codes
    // 80 (assignment), 16 (for), 18 (next), and `to` as ~ and code 41.
    b.line(
        "s=0|\x10"
        "i=1~\x29"
        "1000|\x50"
        "s=s+i*i|\x12");
    b.console.clear_output();
    execute_line(*b.ws);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ForLoop);

void BM_ForLoopReference(benchmark::State& state) {
  for (auto _ : state) {
    volatile float s = 0.0f;
    for (int i = 1; i <= 1000; ++i) s = s + static_cast<float>(i) * static_cast<float>(i);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ForLoopReference);

}  // namespace
}  // namespace veskal

BENCHMARK_MAIN();
