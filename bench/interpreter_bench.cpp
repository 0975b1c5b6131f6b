// Speed of the interpreter's hot paths, each beside a reference: the same
// arithmetic written directly in C++, which is what interpretation costs
// against.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/symbol_table.h"
#include "language/evaluator.h"
#include "platform/memory_console.h"
#include "session/session.h"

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
  Bench() { prepare_workspace(*ws); }
  // Types `line` and its Enter and runs it as the main loop does.
  void typed(std::string_view line) {
    console.clear_output();
    console.type(line);
    console.type("\n");
    run_one_line(*ws);
  }
  // Puts expression text where the evaluator reads a command line's operand.
  void expression(std::string_view text) {
    ws->text[kLineStart] = 80;  // the assignment code
    std::size_t p = kLineStart + 1;
    for (char c : text) ws->text[p++] = static_cast<uint8_t>(c);
    ws->text[p] = kLineFeed;
    ws->pos = kLineStart + 1;
  }
  // The value of the REAL variable `name`, or NaN when there is none.
  float value(std::string_view name) {
    const SymbolEntry* e = find_symbol(*ws, name);
    return e ? real_slot(*ws, e->value_index) : std::nanf("");
  }
};

void BM_Expression(benchmark::State& state) {
  Bench b;
  b.typed("a=1.5 | b=2.5 | x=0.3 | c=4");
  if (b.value("c") != 4.0f) state.SkipWithError("the assignments failed");
  b.expression("a*b+sin(x)^2-c/3");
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

// A command-line loop of 1000 iterations: FOR, an assignment, NEXT, typed
// and run as the main loop runs it.
void BM_ForLoop(benchmark::State& state) {
  Bench b;
  for (auto _ : state) b.typed("s=0 | for i=1 to 1000 | s=s+i*i | next");
  float s = 0.0f;
  for (int i = 1; i <= 1000; ++i) s = s + static_cast<float>(i) * static_cast<float>(i);
  if (b.value("s") != s) state.SkipWithError("the loop did not run to its end");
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
