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
#include "language/tape_machine_code.h"
#include "language/tape_operations.h"

namespace veskal {

using namespace tape;  // NOLINT: the operation codes

namespace {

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

// The built-in functions kept: those whose value depends on the argument
// alone. The others read the clock or the random state, or take complex or
// two arguments.
constexpr bool pure_builtin(int code) {
  switch (code) {
    case fn::kTim:
    case fn::kRan:
    case fn::kRe:
    case fn::kIm:
    case fn::kCabs:
    case fn::kArg:
    case fn::kExpj:
    case fn::kConjug:
    case fn::kAtan2:
      return false;
    default:
      return code >= -kBuiltinCount && code <= -1;
  }
}

constexpr TapeOpCode operator_code(char op) {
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
    if (!pure_builtin(e->value_index)) return false;
    ++p;
    if (!expression(p) || ws_.at(p) != ')') return false;
    ++p;
    return emit(kBuiltin, 0.0f, e, e->value_index);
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

// Carries out the tape: its value, or for a condition its result. The
// first flag test is always made; a later one is left out while every value
// since the last test that was made is finite (see the header).
}  // namespace

Outcome run_tape_operations(Workspace& ws, const ExpressionTape& tape, float& value, bool& result) {
  if (ws.real_top - tape.real_need <= ws.next_real + 1 ||
      ws.operator_top + tape.operator_need >= kOperatorStackSize)
    return Outcome::kStopped;
  std::array<float, kMaxDepth + 1> stack;
  float* top = stack.data() - 1;
  bool tested = false;
  Outcome outcome = Outcome::kStopped;
  float r;
  for (const TapeOp* op = &kept_tapes(ws)->ops[static_cast<std::size_t>(tape.first_op)];; ++op) {
    switch (op->code) {
      case kNumber:
        *++top = op->value;
        continue;
      case kReal:
        if (!real_value(ws, *op, r)) break;
        *++top = r;
        continue;
      case kInteger:
        if (!integer_value(ws, *op, r)) break;
        *++top = r;
        continue;
// Each operator and comparison with its right operand on the stack or
// read by the operation; the operand read is ready at name_ready.
// clang-format off
#define VESKAL_TAPE_OPERANDS(name)         \
  case k##name##N:                         \
    r = op->value;                         \
    goto name##_ready;                     \
  case k##name##R:                         \
    if (!real_value(ws, *op, r)) break;    \
    goto name##_ready;                     \
  case k##name##I:                         \
    if (!integer_value(ws, *op, r)) break; \
    goto name##_ready;                     \
  case k##name:                            \
    r = *top--;                            \
  name##_ready:
#define VESKAL_TAPE_OPERATOR(name, oper)        \
  VESKAL_TAPE_OPERANDS(name)                    \
    if (k##name == kDivide && r == 0.0f) break; \
    top[0] = top[0] oper r;                     \
    continue;
#define VESKAL_TAPE_COMPARISON(name, comparison)         \
  VESKAL_TAPE_OPERANDS(name)                             \
    result = holds(Comparison::comparison, *top--, r);   \
    continue;
        VESKAL_TAPE_OPERATORS(VESKAL_TAPE_OPERATOR)
        VESKAL_TAPE_COMPARISONS(VESKAL_TAPE_COMPARISON)
#undef VESKAL_TAPE_COMPARISON
#undef VESKAL_TAPE_OPERATOR
#undef VESKAL_TAPE_OPERANDS
        // clang-format on
      case kPower:
        if (!power_value(top[-1], top[0])) break;
        --top;
        continue;
      case kTest:
        if (std::fetestexcept(kReportedFlags) != 0) break;
        tested = true;
        continue;
      case kSettle:
        if (std::fetestexcept(kReportedFlags) != 0) break;
        continue;
      case kBuiltin:
        if (!(op->entry->active & 1) || !builtin_value(ws, op->detail, *top)) break;
        continue;
      case kAndThen:
      case kOrElse:
        if (result == (op->code == kAndThen)) continue;
        // The first relation decides: the tests put off so far are made.
        if (op->detail != 0 && std::fetestexcept(kReportedFlags) != 0) break;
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

namespace {

// Everything kept goes, its machine code too.
void forget_tapes(ExpressionTapes& t) {
  t.expression_at.fill(0);
  t.condition_at.fill(0);
  t.tape_count = 0;
  t.op_count = 0;
  t.word_count = 0;
  clear_tape_code(t);
}

// Room for a new tape of `ops` operations and `words` text words; when the
// store is full everything kept goes.
ExpressionTape* new_tape(ExpressionTapes& t, int ops, int words) {
  if (t.tape_count >= kMaxTapes || t.op_count + ops > kMaxTapeOps ||
      t.word_count + words > kMaxTapeWords)
    forget_tapes(t);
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
ExpressionTape* keep(Workspace& ws, std::array<uint16_t, kTextSize>& table, int from, int length,
                     int characters, uint64_t generation, const Compiler* compiler) {
  ExpressionTapes& t = *kept_tapes(ws);
  const int words = (characters + 7) / 8;
  if (!compiler) {
    const int index = table[static_cast<std::size_t>(from)];
    if (index != 0) {
      ExpressionTape& old = t.tapes[static_cast<std::size_t>(index - 1)];
      if (!old.compiled && old.generation == generation && old.words == words &&
          same_text(ws, t, old, from)) {
        old.backoff = static_cast<int16_t>(std::min(old.backoff * 2, int{kLastBackoff}));
        old.uses_left = old.backoff;
        return nullptr;
      }
    }
  }
  const int ops = compiler ? compiler->count() + 2 : 0;
  ExpressionTape* tape = new_tape(t, ops, words);
  tape->generation = generation;
  tape->length = static_cast<int16_t>(length);
  uint64_t* kept = &t.words[static_cast<std::size_t>(tape->first_word)];
  for (int i = 0; i < words; ++i) kept[i] = text_word(ws, from + 8 * i);
  tape->last_mask = leading_bytes(characters - 8 * (words - 1));
  kept[words - 1] &= tape->last_mask;
  table[static_cast<std::size_t>(from)] = static_cast<uint16_t>(t.tape_count);
  if (!compiler) {
    tape->uses_left = kFirstBackoff;
    tape->backoff = kFirstBackoff;
    return tape;
  }
  tape->compiled = true;
  // The first flag test is made where the evaluator makes it; the later
  // ones are put off to the end of the run, or to where the first relation
  // decides a condition.
  TapeOp* out = &t.ops[static_cast<std::size_t>(tape->first_op)];
  bool first_test = true;
  bool owed = false;
  for (int i = 0; i < compiler->count(); ++i) {
    TapeOp op = compiler->ops()[i];
    if (op.code == kTest) {
      if (!first_test) {
        owed = true;
        continue;
      }
      first_test = false;
    }
    if (op.code == kAndThen || op.code == kOrElse) op.detail = owed ? 1 : 0;
    *out++ = op;
  }
  if (owed) *out++ = TapeOp{kSettle};
  *out = TapeOp{};  // kEnd
  tape->real_need = static_cast<int16_t>(compiler->values() + 2);
  tape->operator_need = static_cast<int16_t>(compiler->operators() + 2);
  tape->lookups = lookup_state(compiler->last_lookup());
  return tape;
}

// The machine code of a compiled tape kept at `from`, where there is an
// engine for it.
void make_machine_code(Workspace& ws, ExpressionTape& tape, int from, bool condition) {
  if (!ws.native_engine) return;
  bool full = false;
  tape.entry = make_tape_code(ws, *kept_tapes(ws), tape, from, condition, full);
  if (full) forget_tapes(*kept_tapes(ws));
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

bool builtin_value(Workspace& ws, int code, float& x) {
  try {
    x = apply_builtin(ws, code, x);
    return true;
  } catch (const VeskalError&) {
    return false;
  }
}

bool power_value(float& l, float r) {
  if (r != 2.0f && !(l > 0.0f)) return false;
  l = combine('^', l, r);
  return true;
}

namespace {

// The FUNCTION whose call is the whole expression from `from` to `end`, as
// the evaluator's first operand; nullptr when it is something else.
const LookupMemo* lone_call(const Workspace& ws, int from, int end) {
  const LookupMemo* m = remembered_lookup(ws, from);
  if (!m || !m->entry || m->wanted != WantedKind::kFunction || !body_ends_with_test(ws, *m->entry))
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

}  // namespace

void keep_expression(Workspace& ws, int from, uint64_t generation) {
  const int end = ws.pos;
  if (!keepable(ws, from, end, 0, generation)) return;
  if (const LookupMemo* m = lone_call(ws, from, end)) {
    Compiler nothing(ws);
    ExpressionTape* tape = keep(ws, kept_tapes(ws)->expression_at, from, end - from, end - from + 1,
                                generation, &nothing);
    if (!tape) return;
    tape->call = m->entry;
    tape->call_name = m->length;
    tape->lookups = lookup_state(m);
    make_machine_code(ws, *tape, from, false);
    return;
  }
  Compiler compiler(ws);
  int p = from;
  const bool compiled = ws.at(from) != '&' && compiler.expression(p) && p == end;
  ExpressionTape* tape = keep(ws, kept_tapes(ws)->expression_at, from, end - from, end - from + 1,
                              generation, compiled ? &compiler : nullptr);
  if (!compiled || !tape) return;
  tape->lone = compiler.count() == 2 && starts_lone(ws.at(from));
  make_machine_code(ws, *tape, from, false);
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
  ExpressionTape* tape = keep(ws, kept_tapes(ws)->condition_at, from, end - from, end - from + 2,
                              generation, compiled ? &compiler : nullptr);
  if (!compiled || !tape) return;
  tape->short_lookups = lookup_state(first_lookup);
  make_machine_code(ws, *tape, from, true);
}

}  // namespace veskal
