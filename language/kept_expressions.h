// The expressions the evaluator keeps: what it has made of the REAL
// expression or the condition at each text position, the tapes' operations
// and the text they were made from, and their machine code. The workspace
// holds them as its opaque `tapes`; `kept_tapes` gives them their type.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/workspace.h"

namespace veskal {

// What the evaluator has made of the REAL expression or the condition that
// starts at one text position: its operations in the order the evaluator
// carries them out, kept while the symbol generation and the text (with the
// character that ended it) stay the same. One the evaluator reads no
// shorter way is kept as such for a number of uses, so that it is not
// examined again each time. The operation codes and their meaning live with
// the evaluator.
struct TapeOp {
  uint8_t code = 0;
  int8_t detail = 0;   // a built-in function's code, a comparison
  float value = 0.0f;  // a number
  SymbolEntry* entry = nullptr;
};
// The state of the name lookups that an evaluation leaves behind.
struct LookupState {
  bool kept = false;  // false: the evaluation looked up no name
  Name name{};
  int16_t hash = 0;
  WantedKind wanted = WantedKind::kScalar;
};
// The machine code made from a tape. It checks first that the text, the
// symbols and the room are still those it was made for, then carries the
// tape out; what it returns is a tape::Exit (language/tape_operations.h).
using TapeEntry = int (*)();
struct ExpressionTape {
  TapeEntry entry = nullptr;  // none: the operations are carried out one by one
  uint64_t generation = 0;
  int32_t first_op = 0;
  int32_t first_word = 0;  // the text, from the first character
  int16_t length = 0;      // characters read, the ending one apart
  int16_t words = 0;
  uint64_t last_mask = 0;       // the bytes of the last word that count
  bool compiled = false;        // false: the evaluator reads it its own way
  bool lone = false;            // an expression that is a single number or scalar
  SymbolEntry* call = nullptr;  // the FUNCTION of an expression that is its call alone
  int16_t call_name = 0;        // the length of its name
  int16_t uses_left = 0;        // of one that is not compiled, before it is tried again
  int16_t backoff = 0;          // the uses it was given the last time
  int16_t real_need = 0;        // REAL slots and operator places the evaluator
  int16_t operator_need = 0;    // would use at most
  LookupState lookups;          // after the whole of it
  LookupState short_lookups;    // after a condition's first relation alone
};
inline constexpr int kMaxTapes = 4096;
inline constexpr int kMaxTapeOps = 32768;
inline constexpr int kMaxTapeWords = 16384;
struct ExpressionTapes final : KeptExpressions {
  // Tape index + 1 at each position, 0 for none: expressions and conditions.
  std::array<uint16_t, kTextSize> expression_at{};
  std::array<uint16_t, kTextSize> condition_at{};
  std::array<ExpressionTape, kMaxTapes> tapes{};
  std::array<TapeOp, kMaxTapeOps> ops{};
  std::array<uint64_t, kMaxTapeWords> words{};
  int tape_count = 0;
  int op_count = 0;
  int word_count = 0;
  std::unique_ptr<NativeCode> machine_code;  // where the tapes' machine code is
  float value = 0.0f;                        // what the machine code gives
  uint8_t result = 0;
};

// The kept expressions of the workspace; null before the first is kept.
inline ExpressionTapes* kept_tapes(Workspace& ws) {
  return static_cast<ExpressionTapes*>(ws.tapes.get());
}
inline const ExpressionTapes* kept_tapes(const Workspace& ws) {
  return static_cast<const ExpressionTapes*>(ws.tapes.get());
}

}  // namespace veskal
