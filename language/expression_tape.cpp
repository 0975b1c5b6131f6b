// The kept expressions and conditions: a small compiler that reads the text
// the way the evaluator does and writes down the operations it would carry
// out, and the loop that carries them out on a stack of its own.
#include "language/expression_tape.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cstring>
#include <memory>

#include "core/builtin_functions.h"
#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/symbol_table.h"
#include "language/builtins.h"
#include "language/condition_parts.h"
#include "language/evaluator.h"
#include "language/expression_driver.h"
#include "language/real_arithmetic.h"

namespace veskal {

namespace {

// The right operand of an operator or a comparison is the value on top of
// the stack, or when it was loaded just before, a number (N), a REAL
// scalar (R) or an INTEGER scalar (I) read by the operation itself.
// clang-format off
#define VESKAL_TAPE_OPERATORS(X) X(Add, +) X(Subtract, -) X(Multiply, *) X(Divide, /)
#define VESKAL_TAPE_COMPARISONS(X) \
  X(NotEqual, kNotEqual) X(LessEqual, kLessEqual) X(GreaterEqual, kGreaterEqual) \
  X(Equal, kEqual) X(Less, kLess) X(Greater, kGreater)
#define VESKAL_TAPE_CODES(name, oper) k##name, k##name##N, k##name##R, k##name##I,
enum Op : uint8_t {
  kEnd,
  kNumber,
  kReal,     // a REAL scalar's value
  kInteger,  // an INTEGER scalar's value
  VESKAL_TAPE_OPERATORS(VESKAL_TAPE_CODES)
  kPower,
  kTest,     // the flag test at the end of an expression or an argument
  kQuiet,    // a built-in function without a library call, of the value on top
  kLibrary,  // a built-in function that calls the mathematics library
  // The comparisons, in the order of Comparison: the two values on top
  // compared, the relation's result.
  VESKAL_TAPE_COMPARISONS(VESKAL_TAPE_CODES)
  kAndThen,  // the second relation only when the first holds
  kOrElse,   // the second relation only when the first does not hold
};
#undef VESKAL_TAPE_CODES
// clang-format on

constexpr uint8_t comparison_code(Comparison c) {
  return static_cast<uint8_t>(kNotEqual + 4 * static_cast<int>(c));
}
static_assert(comparison_code(Comparison::kGreater) == kGreater);

// The form of operation `code` (an operator or a comparison) that reads its
// right operand as the load `load` would have.
constexpr uint8_t with_operand(uint8_t code, uint8_t load) {
  return static_cast<uint8_t>(code + (load == kNumber ? 1 : load == kReal ? 2 : 3));
}

constexpr int kMaxDepth = 32;    // values on the stack of a kept expression
constexpr int kMaxPending = 64;  // pending operators and level markers while compiling
constexpr int kMaxCompiledOps = 256;
constexpr int kMaxLiteral = 20;  // characters: no decimal literal this long overflows
constexpr int16_t kFirstBackoff = 64;
constexpr int16_t kLastBackoff = 16384;

enum class BuiltinKind { kNone, kQuiet, kLibrary };

// The built-in functions kept: those whose value depends on the argument
// alone. The others read the clock or the random state, or take complex or
// two arguments. The quiet ones raise a reported flag only with an operand
// or a result that is not finite.
constexpr BuiltinKind builtin_kind(int code) {
  switch (code) {
    case fn::kAbs:
    case fn::kSqrt:
    case fn::kTrnc:
    case fn::kLim:
    case fn::kSgn:
    case fn::kSat:
    case fn::kDeadz:
    case fn::kDeadc:
    case fn::kSwtch:
    case fn::kPeek:
    case fn::kRound:
      return BuiltinKind::kQuiet;
    case fn::kLn:
    case fn::kSin:
    case fn::kCos:
    case fn::kExp:
    case fn::kAtan:
    case fn::kLog:
    case fn::kTan:
    case fn::kSinh:
    case fn::kCosh:
    case fn::kAcos:
    case fn::kAsin:
    case fn::kTanh:
      return BuiltinKind::kLibrary;
    default:
      return BuiltinKind::kNone;
  }
}

constexpr Op operator_code(char op) {
  switch (op) {
    case '+':
      return kAdd;
    case '-':
      return kSubtract;
    case '*':
      return kMultiply;
    case '/':
      return kDivide;
    default:
      return kPower;
  }
}

bool starts_lone(uint8_t c) {
  return is_digit(c) || c == '.' || is_letter(c);
}

uint64_t text_word_at(const Workspace& ws, int p) {
  uint64_t word;
  std::memcpy(&word, ws.text.data() + p, sizeof word);
  return word;
}

LookupState lookup_state(const LookupMemo* m) {
  LookupState state;
  if (m) {
    state.kept = true;
    state.name = m->name;
    state.hash = m->hash;
    state.wanted = m->wanted;
  }
  return state;
}

// Reads an expression or a condition from the text as the evaluator reads
// it, without moving the text position, and writes down the operations.
// Fails (false) on anything it does not keep: the evaluator then reads the
// text itself. The names must have been looked up at their positions
// before: their entries come from what the lookups remembered.
class Compiler {
 public:
  explicit Compiler(Workspace& ws) : ws_(ws) {}

  bool expression(int& p) {
    std::array<char, kMaxPending> pending;
    int top = 0;
    int open = 0;
    if (!push(pending, top, kLevelMarker)) return false;
    bool group_start = true;
    for (;;) {
      if (group_start) {
        if (ws_.at(p) == '-') {
          if (!number(0.0f) || !push(pending, top, '-')) return false;
          ++p;
        } else if (ws_.at(p) == '+') {
          ++p;
        }
      }
      if (ws_.at(p) == '(') {
        ++open;
        ++p;
        if (!push(pending, top, kLevelMarker)) return false;
        group_start = true;
        continue;
      }
      group_start = false;
      if (!operand(p)) return false;
      for (;;) {
        const uint8_t c = ws_.at(p);
        const uint8_t left = kLeftPower[c];
        while (kRightPower[static_cast<uint8_t>(pending[static_cast<std::size_t>(top - 1)])] >
               left) {
          --depth_;
          if (!emit_fused(operator_code(pending[static_cast<std::size_t>(--top)]))) return false;
        }
        if (left != 0) {
          if (!push(pending, top, static_cast<char>(c))) return false;
          ++p;
          break;
        }
        --top;  // the group's level marker
        if (c == ')' && open > 0) {
          --open;
          ++p;
          continue;
        }
        if (open > 0) return false;
        return emit(kTest);
      }
    }
  }

  // Two expressions and a comparison. The right side follows the left
  // side's test: a lone number or scalar there makes no test of its own.
  bool relation(int& p) {
    if (at_keyword(ws_, p, kw::kEof) || ws_.at(p) == '&' || !expression(p)) return false;
    Comparison c{};
    const int length = comparison_at(ws_, p, c);
    if (length == 0) return false;
    p += length;
    const int before = count_;
    const uint8_t first = ws_.at(p);
    if (!expression(p)) return false;
    if (count_ - before == 2 && starts_lone(first)) --count_;
    depth_ -= 2;
    return emit_fused(comparison_code(c));
  }

  // One relation, or two joined by `and` or `or`; `after_first` is where
  // the first ends.
  bool condition(int& p, int& after_first, const LookupMemo*& first_lookup) {
    if (!relation(p)) return false;
    after_first = p;
    first_lookup = last_;
    const bool conjunction = at_keyword(ws_, p, kw::kAnd);
    if (!conjunction && !at_keyword(ws_, p, kw::kOr)) return true;
    if (!emit(conjunction ? kAndThen : kOrElse)) return false;
    p += 2;
    return relation(p);
  }

  const TapeOp* ops() const { return ops_.data(); }
  int count() const { return count_; }
  int values() const { return values_; }
  int operators() const { return operators_; }
  const LookupMemo* last_lookup() const { return last_; }

 private:
  bool emit(uint8_t code, float value = 0.0f, SymbolEntry* entry = nullptr, int detail = 0) {
    if (count_ >= kMaxCompiledOps - 1) return false;
    TapeOp& op = ops_[static_cast<std::size_t>(count_++)];
    op.code = code;
    op.value = value;
    op.entry = entry;
    op.detail = static_cast<int8_t>(detail);
    return true;
  }
  // An operator or a comparison; its right operand is read by the
  // operation itself when it was loaded just before.
  bool emit_fused(uint8_t code) {
    if (code != kPower && count_ > 0) {
      TapeOp& last = ops_[static_cast<std::size_t>(count_ - 1)];
      if (last.code == kNumber || last.code == kReal || last.code == kInteger) {
        last.code = with_operand(code, last.code);
        return true;
      }
    }
    return emit(code);
  }
  bool pushed_value() {
    ++values_;
    return ++depth_ <= kMaxDepth;
  }
  bool number(float value) { return pushed_value() && emit(kNumber, value); }
  bool push(std::array<char, kMaxPending>& pending, int& top, char op) {
    if (top >= kMaxPending) return false;
    pending[static_cast<std::size_t>(top++)] = op;
    ++operators_;
    return true;
  }

  // A number, a REAL or INTEGER scalar, or a kept built-in function's call.
  bool operand(int& p) {
    const uint8_t c = ws_.at(p);
    if (is_digit(c) || c == '.') return literal(p);
    if (!is_letter(c)) return false;
    const LookupMemo* m = remembered_lookup(ws_, p);
    if (!m || !m->entry) return false;
    SymbolEntry* e = m->entry;
    last_ = m;
    p += m->length;
    if (m->wanted == WantedKind::kScalar) {
      if (e->kind == kind::kReal) return pushed_value() && emit(kReal, 0.0f, e);
      if (e->kind == kind::kInteger) return pushed_value() && emit(kInteger, 0.0f, e);
      return false;
    }
    if (m->wanted != WantedKind::kFunction || e->kind != kind::kFunction || ws_.at(p) != '(')
      return false;
    const BuiltinKind k = builtin_kind(e->value_index);
    if (k == BuiltinKind::kNone) return false;
    ++p;
    if (!expression(p) || ws_.at(p) != ')') return false;
    ++p;
    return emit(k == BuiltinKind::kQuiet ? kQuiet : kLibrary, 0.0f, e, e->value_index);
  }

  // A decimal literal without exponent, read by the evaluator's own reader:
  // such a literal raises no reported flag.
  bool literal(int& p) {
    int q = p;
    while (is_digit(ws_.at(q))) ++q;
    if (ws_.at(q) == '.') {
      ++q;
      while (is_digit(ws_.at(q))) ++q;
    }
    if (ws_.at(q) == 'E' || q - p > kMaxLiteral) return false;
    const int saved = ws_.pos;
    ws_.pos = p;
    const float value = number_literal(ws_);
    ws_.pos = saved;
    p = q;
    return number(value);
  }

  Workspace& ws_;
  std::array<TapeOp, kMaxCompiledOps> ops_;  // the first count_ are written
  int count_ = 0;
  int depth_ = 0;
  int values_ = 0;
  int operators_ = 0;
  const LookupMemo* last_ = nullptr;
};

[[gnu::always_inline]] inline bool same_text(const Workspace& ws, const ExpressionTapes& t,
                                             const ExpressionTape& tape, int from) {
  const uint64_t* kept = &t.words[static_cast<std::size_t>(tape.first_word)];
  const int last = tape.words - 1;
  for (int i = 0; i < last; ++i)
    if (text_word_at(ws, from + 8 * i) != kept[i]) return false;
  return (text_word_at(ws, from + 8 * last) & tape.last_mask) == kept[last];
}

// The tape kept at `from` in `table`, to be run (kDone) while the text and
// the symbols are what they were. One that is not compiled is left to the
// evaluator whatever the text says now, until its uses run out.
using TapeTable = std::array<uint16_t, kTextSize> ExpressionTapes::*;
[[gnu::always_inline]] inline Kept find_tape(Workspace& ws, TapeTable table, int from,
                                             ExpressionTape*& found) {
  if (!ws.tapes || !ws.keep_expressions || ws.whole_array_context != 0) return Kept::kKeep;
  ExpressionTapes& t = *ws.tapes;
  const int index = (t.*table)[static_cast<std::size_t>(from)];
  if (index == 0) return Kept::kKeep;
  ExpressionTape& tape = t.tapes[static_cast<std::size_t>(index - 1)];
  if (!tape.compiled) return --tape.uses_left > 0 ? Kept::kEvaluate : Kept::kKeep;
  if (tape.generation != ws.symbol_generation || !same_text(ws, t, tape, from)) return Kept::kKeep;
  found = &tape;
  return Kept::kDone;
}

bool nonfinite(float v) {
  return (std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0x7F800000u;
}

// The built-in function's value of x in x; false when it fails.
[[gnu::noinline]] bool builtin_value(Workspace& ws, int code, float& x) {
  try {
    x = apply_builtin(ws, code, x);
    return true;
  } catch (const VeskalError&) {
    return false;
  }
}

void leave_lookups(Workspace& ws, const LookupState& state) {
  if (!state.kept) return;
  ws.name_buffer = state.name;
  ws.last_hash = state.hash;
  ws.wanted_kind = state.wanted;
}

enum class Outcome { kDone, kDoneShort, kStopped };

// The value of a REAL or INTEGER scalar's load; false when its name is
// inactive (the evaluator raises the error) or its slot lies outside the
// store.
[[gnu::always_inline]] inline bool real_value(const Workspace& ws, const TapeOp& op, float& v) {
  const SymbolEntry* e = op.entry;
  const int s = e->value_index;
  if (!(e->active & 1) || s < 0 || s >= kRealSlots) return false;
  v = ws.real_store[static_cast<std::size_t>(s)];
  return true;
}
[[gnu::always_inline]] inline bool integer_value(const Workspace& ws, const TapeOp& op, float& v) {
  const SymbolEntry* e = op.entry;
  const int s = e->value_index;
  if (!(e->active & 1) || s < 0 || s >= kIntegerSlots) return false;
  v = static_cast<float>(ws.integer_store[static_cast<std::size_t>(s)]);
  return true;
}

// Carries out the tape: its value, or for a condition its result. The
// first flag test is always made; a later one is left out while every value
// since the last test that was made is finite (see the header).
[[gnu::noinline]] Outcome run_tape(Workspace& ws, const ExpressionTape& tape, float& value,
                                   bool& result) {
  if (ws.real_top - tape.real_need <= ws.next_real + 1 ||
      ws.operator_top + tape.operator_need >= kOperatorStackSize)
    return Outcome::kStopped;
  std::array<float, kMaxDepth + 1> stack;
  float* top = stack.data() - 1;
  bool tested = false;
  bool dirty = false;  // a value since the last test made was not finite
  Outcome outcome = Outcome::kStopped;
  float r;
  for (const TapeOp* op = &ws.tapes->ops[static_cast<std::size_t>(tape.first_op)];; ++op) {
    switch (op->code) {
      case kNumber:
        *++top = op->value;
        continue;
      case kReal:
        if (!real_value(ws, *op, r)) break;
        *++top = r;
        dirty |= nonfinite(r);
        continue;
      case kInteger:
        if (!integer_value(ws, *op, r)) break;
        *++top = r;
        continue;
// Each operator and comparison with its right operand on the stack or
// read by the operation; the operand read is ready at name_ready.
#define VESKAL_TAPE_OPERANDS(name)         \
  case k##name##N:                         \
    r = op->value;                         \
    goto name##_ready;                     \
  case k##name##R:                         \
    if (!real_value(ws, *op, r)) break;    \
    dirty |= nonfinite(r);                 \
    goto name##_ready;                     \
  case k##name##I:                         \
    if (!integer_value(ws, *op, r)) break; \
    goto name##_ready;                     \
  case k##name:                            \
    r = *top--;
#define VESKAL_TAPE_OPERATOR(name, oper)                     \
  VESKAL_TAPE_OPERANDS(name)                                 \
  name##_ready : if (k##name == kDivide && r == 0.0f) break; \
  top[0] = top[0] oper r;                                    \
  dirty |= nonfinite(top[0]);                                \
  continue;
#define VESKAL_TAPE_COMPARISON(name, comparison)                    \
  VESKAL_TAPE_OPERANDS(name)                                        \
  name##_ready : result = holds(Comparison::comparison, *top--, r); \
  continue;
        VESKAL_TAPE_OPERATORS(VESKAL_TAPE_OPERATOR)
        VESKAL_TAPE_COMPARISONS(VESKAL_TAPE_COMPARISON)
#undef VESKAL_TAPE_COMPARISON
#undef VESKAL_TAPE_OPERATOR
#undef VESKAL_TAPE_OPERANDS
      case kPower:
        if (top[0] != 2.0f && !(top[-1] > 0.0f)) break;
        --top;
        top[0] = combine('^', top[0], top[1]);
        dirty = true;  // through the library
        continue;
      case kTest:
        if (tested && !dirty) continue;
        if (std::fetestexcept(kReportedFlags) != 0) break;
        tested = true;
        dirty = false;
        continue;
      case kQuiet:
        if (!(op->entry->active & 1) || !builtin_value(ws, op->detail, *top)) break;
        dirty |= nonfinite(*top);
        continue;
      case kLibrary:
        if (!(op->entry->active & 1) || !builtin_value(ws, op->detail, *top)) break;
        dirty = true;
        continue;
      case kAndThen:
        if (result) continue;
        outcome = Outcome::kDoneShort;
        break;
      case kOrElse:
        if (!result) continue;
        outcome = Outcome::kDoneShort;
        break;
      case kEnd:
        value = stack[0];
        outcome = Outcome::kDone;
        break;
      default:
        __builtin_unreachable();
    }
    break;
  }
  // Stopped: the evaluator reads it again and meets what stopped this. The
  // flags raised since the last test that passed go, so that it raises
  // them again on the way to the same place.
  if (outcome == Outcome::kStopped && tested) std::feclearexcept(kReportedFlags);
  return outcome;
}

// Room for a new tape of `ops` operations and `words` text words; when the
// store is full everything kept goes.
ExpressionTape* new_tape(ExpressionTapes& t, int ops, int words) {
  if (t.tape_count >= kMaxTapes || t.op_count + ops > kMaxTapeOps ||
      t.word_count + words > kMaxTapeWords) {
    t.expression_at.fill(0);
    t.condition_at.fill(0);
    t.tape_count = 0;
    t.op_count = 0;
    t.word_count = 0;
  }
  ExpressionTape* tape = &t.tapes[static_cast<std::size_t>(t.tape_count++)];
  *tape = ExpressionTape{};
  tape->first_op = t.op_count;
  t.op_count += ops;
  tape->first_word = t.word_count;
  tape->words = static_cast<int16_t>(words);
  t.word_count += words;
  return tape;
}

// Keeps what `compiler` made of the text from `from` (`characters` of it
// compared on later uses, the end `length` after `from`), or when it made
// nothing, that the evaluator reads it.
void keep(Workspace& ws, std::array<uint16_t, kTextSize>& table, int from, int length,
          int characters, uint64_t generation, const Compiler* compiler) {
  ExpressionTapes& t = *ws.tapes;
  const int words = (characters + 7) / 8;
  if (!compiler) {
    const int index = table[static_cast<std::size_t>(from)];
    if (index != 0) {
      ExpressionTape& old = t.tapes[static_cast<std::size_t>(index - 1)];
      if (!old.compiled && old.generation == generation && old.words == words &&
          same_text(ws, t, old, from)) {
        old.backoff = static_cast<int16_t>(std::min(old.backoff * 2, int{kLastBackoff}));
        old.uses_left = old.backoff;
        return;
      }
    }
  }
  const int ops = compiler ? compiler->count() + 1 : 0;
  ExpressionTape* tape = new_tape(t, ops, words);
  tape->generation = generation;
  tape->length = static_cast<int16_t>(length);
  uint64_t* kept = &t.words[static_cast<std::size_t>(tape->first_word)];
  for (int i = 0; i < words; ++i) kept[i] = text_word_at(ws, from + 8 * i);
  std::array<uint8_t, 8> mask{};
  for (int i = 0; i < characters - 8 * (words - 1); ++i) mask[static_cast<std::size_t>(i)] = 0xFF;
  std::memcpy(&tape->last_mask, mask.data(), sizeof tape->last_mask);
  kept[words - 1] &= tape->last_mask;
  table[static_cast<std::size_t>(from)] = static_cast<uint16_t>(t.tape_count);
  if (!compiler) {
    tape->uses_left = kFirstBackoff;
    tape->backoff = kFirstBackoff;
    return;
  }
  tape->compiled = true;
  TapeOp* out = &t.ops[static_cast<std::size_t>(tape->first_op)];
  std::copy(compiler->ops(), compiler->ops() + compiler->count(), out);
  out[compiler->count()] = TapeOp{};  // kEnd
  tape->real_need = static_cast<int16_t>(compiler->values() + 2);
  tape->operator_need = static_cast<int16_t>(compiler->operators() + 2);
  tape->lookups = lookup_state(compiler->last_lookup());
}

// Whether the text from `from` to `end` and `extra` characters beyond can
// be kept and compared.
bool keepable(Workspace& ws, int from, int end, int extra, uint64_t generation) {
  if (!ws.keep_expressions || generation != ws.symbol_generation || ws.whole_array_context != 0)
    return false;
  if (from < 0 || end < from || end - from > 1024) return false;
  const int characters = end - from + 1 + extra;
  if (from + 8 * ((characters + 7) / 8) > kTextSize) return false;
  if (!ws.tapes) ws.tapes = std::make_unique<ExpressionTapes>();
  return true;
}

}  // namespace

Kept run_kept_expression(Workspace& ws, float& value, bool after_test) {
  const int from = ws.pos;
  ExpressionTape* tape = nullptr;
  const Kept found = find_tape(ws, &ExpressionTapes::expression_at, from, tape);
  if (found != Kept::kDone) return found;
  if (tape->call) {
    // The call runs as the evaluator runs it, after the lookup of its name.
    if (!(tape->call->active & 1)) return Kept::kEvaluate;
    leave_lookups(ws, tape->lookups);
    ws.pos = from + tape->call_name;
    value = first_function_call(ws, *tape->call);
    return Kept::kDone;
  }
  if (tape->lone) {
    // A number or a scalar, and the flag test unless the caller's has just
    // passed.
    const TapeOp& op = ws.tapes->ops[static_cast<std::size_t>(tape->first_op)];
    if (op.code == kNumber)
      value = op.value;
    else if (!(op.code == kReal ? real_value(ws, op, value) : integer_value(ws, op, value)))
      return Kept::kEvaluate;
    if (!after_test && std::fetestexcept(kReportedFlags) != 0) return Kept::kEvaluate;
  } else {
    bool result = false;
    if (run_tape(ws, *tape, value, result) == Outcome::kStopped) return Kept::kEvaluate;
  }
  ws.pos = from + tape->length;
  leave_lookups(ws, tape->lookups);
  return Kept::kDone;
}

// The FUNCTION whose call is the whole expression from `from` to `end`, as
// the evaluator's first operand; nullptr when it is something else.
const LookupMemo* lone_call(const Workspace& ws, int from, int end) {
  const LookupMemo* m = remembered_lookup(ws, from);
  if (!m || !m->entry || m->wanted != WantedKind::kFunction) return nullptr;
  const SymbolEntry& f = *m->entry;
  if (f.kind != kind::kFunction || f.value_index <= 0 || ws.at(f.value_index) == '&')
    return nullptr;
  int p = from + m->length;
  if (ws.at(p) != '(') return nullptr;
  // The arguments are expressions: their parentheses pair.
  int open = 0;
  for (; p < end; ++p) {
    if (ws.at(p) == '(') ++open;
    if (ws.at(p) == ')' && --open == 0) break;
  }
  return p + 1 == end ? m : nullptr;
}

void keep_expression(Workspace& ws, int from, uint64_t generation) {
  const int end = ws.pos;
  if (!keepable(ws, from, end, 0, generation)) return;
  if (const LookupMemo* m = lone_call(ws, from, end)) {
    Compiler nothing(ws);
    keep(ws, ws.tapes->expression_at, from, end - from, end - from + 1, generation, &nothing);
    ExpressionTape& tape = ws.tapes->tapes[static_cast<std::size_t>(ws.tapes->tape_count - 1)];
    tape.call = m->entry;
    tape.call_name = m->length;
    tape.lookups = lookup_state(m);
    return;
  }
  Compiler compiler(ws);
  int p = from;
  const bool compiled = ws.at(from) != '&' && compiler.expression(p) && p == end;
  keep(ws, ws.tapes->expression_at, from, end - from, end - from + 1, generation,
       compiled ? &compiler : nullptr);
  if (!compiled) return;
  ExpressionTape& tape = ws.tapes->tapes[static_cast<std::size_t>(ws.tapes->tape_count - 1)];
  tape.lone = compiler.count() == 2 && starts_lone(ws.at(from));
}

Kept run_kept_condition(Workspace& ws) {
  const int from = ws.pos;
  ExpressionTape* tape = nullptr;
  const Kept found = find_tape(ws, &ExpressionTapes::condition_at, from, tape);
  if (found != Kept::kDone) return found;
  float value = 0.0f;
  bool result = false;
  const Outcome outcome = run_tape(ws, *tape, value, result);
  if (outcome == Outcome::kStopped) return Kept::kEvaluate;
  ws.condition_result = result ? 1 : 0;
  ws.pos = from + tape->length;
  const bool whole = outcome == Outcome::kDone;
  leave_lookups(ws, whole ? tape->lookups : tape->short_lookups);
  return Kept::kDone;
}

void keep_condition(Workspace& ws, int from, uint64_t generation) {
  const int end = ws.pos;
  // The character after the end too: `then` is `~` and its code.
  if (!keepable(ws, from, end, 1, generation)) return;
  Compiler compiler(ws);
  int p = from;
  int after_first = from;
  const LookupMemo* first_lookup = nullptr;
  const bool compiled = compiler.condition(p, after_first, first_lookup) &&
                        condition_rest_end(ws, p) == end &&
                        condition_rest_end(ws, after_first) == end;
  keep(ws, ws.tapes->condition_at, from, end - from, end - from + 2, generation,
       compiled ? &compiler : nullptr);
  if (!compiled) return;
  ExpressionTape& tape = ws.tapes->tapes[static_cast<std::size_t>(ws.tapes->tape_count - 1)];
  tape.short_lookups = lookup_state(first_lookup);
}

}  // namespace veskal
