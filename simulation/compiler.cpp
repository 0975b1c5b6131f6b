// The DYNAMIC segment compiler. A declaration pass moves the state
// variables into slots 1..100; a code pass turns each statement into
// operations through the emitter. Names are resolved and array subscripts
// evaluated once, now; MACROs (`invoke`) and user FUNCTIONs are expanded in
// line, so the compiled segment refers to REAL slots only.
#include "simulation/compiler.h"

#include <cstdint>
#include <string_view>

#include "core/builtin_functions.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "language/control_flow.h"
#include "language/evaluator.h"
#include "language/expression_driver.h"
#include "language/routines.h"
#include "simulation/engines.h"
#include "simulation/segment.h"
#include "simulation/segment_lists.h"
#include "simulation/slots.h"

namespace veskal {

namespace {

bool is_digit(uint8_t c) {
  return c >= '0' && c <= '9';
}
bool is_terminator(uint8_t c) {
  return c == '|' || c == kLineFeed;
}

// ---------------------------------------------------------------- expressions

// The operation of each built-in function the segment accepts.
struct CompiledBuiltin {
  int code;
  Op op;
};
constexpr CompiledBuiltin kCompiledBuiltins[] = {
    {fn::kLn, Op::kLn},       {fn::kSin, Op::kSin},     {fn::kCos, Op::kCos},
    {fn::kExp, Op::kExp},     {fn::kAbs, Op::kAbs},     {fn::kSqrt, Op::kSqrt},
    {fn::kLim, Op::kLim},     {fn::kSgn, Op::kSgn},     {fn::kRan, Op::kRan},
    {fn::kSat, Op::kSat},     {fn::kDeadz, Op::kDeadz}, {fn::kDeadc, Op::kDeadc},
    {fn::kAtan, Op::kAtan},   {fn::kSwtch, Op::kSwtch}, {fn::kRound, Op::kRound},
    {fn::kAtan2, Op::kAtan2},
};

void emit_operator(Emitter& em, char op) {
  switch (op) {
    case '+':
      em.op(Op::kAdd);
      break;
    case '-':
      em.op(Op::kSubtract);
      break;
    case '*':
      em.op(Op::kMultiply);
      break;
    case '/':
      em.op(Op::kDivide);
      break;
    default:
      em.op(Op::kPower);
      break;
  }
}

// A number, built in single precision as the interpreter builds it (each
// step rounded once), kept in an anonymous REAL slot of its own.
void compile_number(Workspace& ws, Emitter& em) {
  const float value = number_literal(ws);
  if (ws.next_real >= ws.real_top) raise(kOutOfRealStorage);
  const int slot = ws.next_real++;
  real_slot(ws, slot) = value;
  em.load(slot);
}

// While a FUNCTION is expanded it is busy, and its dummies are bound; on
// every way out it is callable again and its dummies inactive.
class Expansion {
 public:
  explicit Expansion(SymbolEntry& f) : f_(f) { f_.active = 0; }
  Expansion(const Expansion&) = delete;
  Expansion& operator=(const Expansion&) = delete;
  ~Expansion() {
    f_.active = 1;
    for (SymbolEntry* d = f_.dummy_link; d; d = d->dummy_link) d->active = 0;
  }

 private:
  SymbolEntry& f_;
};

// A user FUNCTION: each argument is stored into its dummy, then the body
// is compiled where it is defined.
void expand_function(Workspace& ws, Emitter& em, SymbolEntry& f) {
  Expansion expansion(f);
  ++ws.pos;  // the `(`
  SymbolEntry* dummy = f.dummy_link;
  while (dummy && ws.ch() != ')') {
    if (dummy->kind != kind::kReal) raise(kDynamicRealOnly);
    compile_expr(ws, em);
    em.store_pop(dummy->value_index);
    if (ws.ch() == ',') ++ws.pos;
    dummy->active = 1;
    dummy = dummy->dummy_link;
  }
  if (dummy || ws.ch() != ')') raise(kArgumentMismatch);
  const int resume = ws.pos;
  ws.pos = f.value_index;
  compile_expr(ws, em);
  ws.pos = resume + 1;  // after the `)`
}

void compile_builtin(Workspace& ws, Emitter& em, int code) {
  if (code <= -150) raise(kIllegalRecursion);
  const CompiledBuiltin* builtin = nullptr;
  for (const CompiledBuiltin& b : kCompiledBuiltins)
    if (b.code == code) builtin = &b;
  if (!builtin) raise(kNotDefined);
  ++ws.builtin_depth;
  ++ws.pos;  // the `(`
  compile_expr(ws, em);
  if (code == fn::kAtan2) {
    if (ws.ch() != ',') raise(kArgumentDelimiter);
    ++ws.pos;
    compile_expr(ws, em);
  }
  em.op(builtin->op);
  if (ws.ch() != ')') raise(kParenthesis);
  ++ws.pos;
  --ws.builtin_depth;
}

void compile_operand(Workspace& ws, Emitter& em) {
  const uint8_t c = ws.ch();
  if (is_digit(c) || c == '.') {
    compile_number(ws, em);
    return;
  }
  SymbolEntry* e = lookup_symbol(ws);
  if (!e) raise(ws.ch() == '[' ? kNotDimensioned : kNotDefined);
  switch (e->kind) {
    case kind::kReal:
      em.load(e->value_index);
      return;
    case kind::kRealArray:
      em.load(array_element_slot(ws, *e, element_offset(ws, *e)));
      return;
    case kind::kFunction:
      if (e->value_index > 0)
        expand_function(ws, em, *e);
      else
        compile_builtin(ws, em, e->value_index);
      return;
    default:
      raise(kDynamicRealOnly);
  }
}

// ---------------------------------------------------------------- statements

// Where the segment starts and how it ends.
struct Segment {
  int before_first = 0;  // the line feed in front of its first line
  int resume = 0;        // where the interpreter goes on after `drun`
  bool keep = true;      // false when a line operand chose it
};

// Moves from a statement's terminator to the next statement's code byte;
// false at the program end.
bool next_statement(Workspace& ws) {
  if (ws.ch() == '|') {
    ++ws.pos;
    return true;
  }
  const ProgramRecord next = record_at(ws, ws.pos + 1);
  if (next.position >= ws.program_end || next.length <= 0) return false;
  ws.pos = next.statements();
  return true;
}

// From the text after a statement's code to its terminator.
void skip_statement(Workspace& ws, int code) {
  if (code == kw::kComment) {
    while (ws.ch() != kLineFeed) ++ws.pos;
    return;
  }
  while (!is_terminator(ws.ch())) {
    const uint8_t c = ws.ch();
    ++ws.pos;
    if (c == '\'' || c == '"') {
      while (ws.ch() != c && ws.ch() != kLineFeed) ++ws.pos;
      if (ws.ch() == c) ++ws.pos;
    }
  }
}

// ------------------------------------------------------- declaration pass

// The name at the text position becomes state variable k (the next one).
void declare_state(Workspace& ws) {
  if (ws.state_count + 1 > kMaxStateVariables) raise(kTooManyStates);
  const int k = ++ws.state_count;
  SymbolEntry* e = lookup_symbol(ws);
  if (!e) {
    if (ws.wanted_kind != WantedKind::kScalar) raise(kIllegalVariableType);
    new_entry(ws, kind::kReal, static_cast<int16_t>(k));
    real_slot(ws, k) = 0.0f;
    return;
  }
  if (e->kind != kind::kReal) raise(kDynamicRealOnly);
  if (e->value_index <= kMaxStateVariables) raise(kStateRedefined);
  real_slot(ws, k) = real_slot(ws, e->value_index);
  e->value_index = static_cast<int16_t>(k);
}

// `invoke M(a, b; c)` declares a and b: the names before the first `;`.
void declare_invoke_list(Workspace& ws) {
  while (ws.ch() != '(') {
    if (is_terminator(ws.ch())) raise(kParenthesis);
    ++ws.pos;
  }
  ++ws.pos;
  if (ws.ch() == ';') return;
  for (;;) {
    declare_state(ws);
    const uint8_t c = ws.ch();
    if (c == ';' || c == ')') return;
    if (c != ',') raise(kIllegalTermination);
    ++ws.pos;
  }
}

void declaration_pass(Workspace& ws, const Segment& segment) {
  ws.state_count = 0;
  ws.pos = segment.before_first;
  while (next_statement(ws)) {
    const int code = ws.at(ws.pos);
    ++ws.pos;
    if (code == kw::kStop || code == kw::kLabel) return;
    if (code == kw::kDerivative) {
      declare_state(ws);
    } else if (code == kw::kInvoke) {
      declare_invoke_list(ws);
    }
    skip_statement(ws, code);
  }
}

// -------------------------------------------------------------- code pass

// What one list or operation statement accepts.
struct ItemRules {
  std::string_view layout;  // operation statements: the inline operand layout
  bool operation = false;
  bool equals_allowed = false;  // one separator may be `=`
  bool create = false;          // a missing name before `=` becomes a REAL
  bool elements = true;         // array elements allowed (not in stash/recover)
};

struct Item {
  int slot = 0;
  int count = 0;  // elements of a whole array, 0 for a slot
};

// A whole one-dimensional REAL array where the statement accepts one.
Item whole_array(Workspace& ws, int start) {
  ws.pos = start;
  struct WholeArray {
    Workspace& ws;
    explicit WholeArray(Workspace& w) : ws(w) { ++ws.whole_array_context; }
    ~WholeArray() { --ws.whole_array_context; }
  } context(ws);
  SymbolEntry* e = nullptr;
  try {
    e = lookup_symbol(ws);
  } catch (const VeskalError& err) {
    if (err.code != kSymbolUsedAsArray) throw;
  }
  if (!e || e->kind != kind::kRealArray) raise(kUndefinedMatrixSymbol);
  if (array_dimensions(ws, *e) != 1) raise(kIllegalVariableType);
  return {array_element_slot(ws, *e, 0), array_element_count(ws, *e)};
}

Item read_item(Workspace& ws, const ItemRules& rules, int index, bool after_equals) {
  const int start = ws.pos;
  const bool array_here = rules.operation &&
                          static_cast<std::size_t>(index) < rules.layout.size() &&
                          rules.layout[static_cast<std::size_t>(index)] == 'A';
  SymbolEntry* e = nullptr;
  try {
    e = lookup_symbol(ws);
  } catch (const VeskalError& err) {
    if (err.code != kSymbolUsedAsArray || !array_here) throw;
    return whole_array(ws, start);
  }
  if (ws.wanted_kind == WantedKind::kFunction) raise(kIllegalVariableType);
  if (!e) {
    if (!rules.create || after_equals) raise(ws.ch() == '[' ? kNotDimensioned : kNotDefined);
    e = create_real_scalar(ws);
  }
  if (e->kind == kind::kReal) return {e->value_index, 0};
  if (e->kind == kind::kRealArray) {
    if (!rules.elements) raise(kStashElement);
    return {array_element_slot(ws, *e, element_offset(ws, *e)), 0};
  }
  raise(kDynamicRealOnly);
}

// Reads the items of a list statement into `list` (closed by a 0).
template <std::size_t N>
void read_list(Workspace& ws, const ItemRules& rules, std::array<int16_t, N>& list) {
  list.fill(0);
  std::size_t n = 0;
  bool after_equals = false;
  for (;;) {
    const Item item = read_item(ws, rules, static_cast<int>(n), after_equals);
    if (n + 1 >= N) raise(kListTooLong);
    list[n++] = static_cast<int16_t>(item.slot);
    const uint8_t c = ws.ch();
    if (c == ',' || (c == '=' && rules.equals_allowed && !after_equals)) {
      after_equals = after_equals || c == '=';
      ++ws.pos;
      continue;
    }
    return;
  }
}

// An operation statement: the routine's operation, then its inline operands.
void compile_operation(Workspace& ws, Emitter& em, Op op) {
  const std::string_view layout = op_info(op).operands;
  const ItemRules rules{layout, true, true, true, true};
  em.op(op);
  int units = 0;
  bool matches = true;
  bool after_equals = false;
  for (int index = 0;; ++index) {
    const Item item = read_item(ws, rules, index, after_equals);
    const char expected = static_cast<std::size_t>(index) < layout.size()
                              ? layout[static_cast<std::size_t>(index)]
                              : 0;
    if (item.count > 0) {
      em.array_item(item.count, item.slot);
      units += 4;
      matches = matches && expected == 'A';
    } else {
      em.slot_item(item.slot);
      units += 1;
      matches = matches && expected == 'S';
    }
    const uint8_t c = ws.ch();
    if (c == ',' || (c == '=' && !after_equals)) {
      after_equals = after_equals || c == '=';
      ++ws.pos;
      continue;
    }
    break;
  }
  if (units != operand_units(layout) || !matches) raise(kArgumentMismatch);
}

void compile_assignment(Workspace& ws, Emitter& em) {
  SymbolEntry* e = lookup_symbol(ws);
  if (ws.wanted_kind == WantedKind::kFunction) raise(kIllegalVariableType);
  if (!e) e = create_real_scalar(ws);
  int target = 0;
  if (e->kind == kind::kReal) {
    if (e->value_index <= kMaxStateVariables) raise(kStateRedefined);
    target = e->value_index;
  } else if (e->kind == kind::kRealArray) {
    target = array_element_slot(ws, *e, element_offset(ws, *e));
  } else {
    raise(kIllegalVariableType);
  }
  if (ws.ch() != '=') raise(kMissingEquals);
  ++ws.pos;
  compile_expr(ws, em);
  em.store_pop(target);
}

void compile_derivative(Workspace& ws, Emitter& em) {
  SymbolEntry* e = lookup_symbol(ws);
  if (!e) raise(kNotDefined);
  if (e->kind != kind::kReal) raise(kDynamicRealOnly);
  // Only a state variable has a derivative slot.
  if (e->value_index < sim::kFirstState || e->value_index > ws.state_count)
    raise(kIllegalVariableType);
  const int target = e->value_index + sim::kDerivativeOffset;
  if (ws.ch() != '=') raise(kMissingEquals);
  ++ws.pos;
  compile_expr(ws, em);
  em.store_pop(target);
}

void end_of_macro(Workspace& ws) {
  const Frame* f = top_frame(ws);
  // A MACRO's kind is -100 plus its input count, so at most -5.
  if (!f || f->kind != FrameKind::kCall || !f->entry || f->entry->kind > -5)
    raise(kReturnWithoutCall);
  return_from_routine(ws);
}

// One statement of the code pass; false at the end of the segment.
bool compile_statement(Workspace& ws, Emitter& em, int code) {
  SegmentLists& lists = segment_lists(ws);
  switch (code) {
    case kw::kStop:
    case kw::kLabel:
      return false;
    case kw::kAssign:
      compile_assignment(ws, em);
      break;
    case kw::kDerivative:
      compile_derivative(ws, em);
      break;
    case kw::kTerm:
      compile_expr(ws, em);
      em.op(Op::kTermTest);
      break;
    case kw::kComment:
      while (ws.ch() != kLineFeed) ++ws.pos;
      break;
    case kw::kInvoke:
      call_routine(ws, CallMode::kInvoke);
      break;
    case kw::kEnd:
      end_of_macro(ws);
      break;
    case kw::kOut:
      em.op(Op::kOut);
      break;
    case kw::kSample:
      if (lists.sample_seen) raise(kMultipleLists);
      lists.sample_seen = true;
      compile_operation(ws, em, Op::kSample);
      break;
    case kw::kComp:
      compile_operation(ws, em, Op::kComp);
      break;
    case kw::kTrkhld:
      compile_operation(ws, em, Op::kTrkhld);
      break;
    case kw::kStore:
      compile_operation(ws, em, Op::kStore);
      break;
    case kw::kGet:
      compile_operation(ws, em, Op::kGet);
      break;
    case kw::kTdelay:
      compile_operation(ws, em, Op::kTdelay);
      break;
    case kw::kDelay:
      compile_operation(ws, em, Op::kDelay);
      break;
    case kw::kFunc:
      compile_operation(ws, em, Op::kFunc);
      break;
    case kw::kDispt:
    case kw::kDispxy:
    case kw::kType:
      if (lists.display_position != 0) raise(kMultipleLists);
      lists.display_kind = code == kw::kDispt
                               ? DisplayKind::kTime
                               : (code == kw::kDispxy ? DisplayKind::kXY : DisplayKind::kType);
      lists.display_position = ws.pos;
      read_list(ws, ItemRules{{}, false, false, false, true}, lists.display);
      break;
    case kw::kStash:
      if (lists.stash_position != 0) raise(kMultipleLists);
      lists.stash_position = ws.pos;
      read_list(ws, ItemRules{{}, false, false, false, false}, lists.stash);
      break;
    case kw::kRecover:
      if (lists.recover_position != 0) raise(kMultipleLists);
      lists.recover_position = ws.pos;
      read_list(ws, ItemRules{{}, false, true, true, false}, lists.recover);
      break;
    default:
      raise(kIllegalInDynamic);
  }
  return true;
}

void code_pass(Workspace& ws, Emitter& em, const Segment& segment) {
  ws.pos = segment.before_first;
  bool first = true;
  for (;;) {
    // After each line a waiting key stops the compilation.
    if (ws.ch() == kLineFeed && !first && ws.console.key_waiting()) raise(kStopEnd);
    first = false;
    if (!next_statement(ws)) return;
    const int code = ws.at(ws.pos);
    ++ws.pos;
    if (!compile_statement(ws, em, code)) return;
    if (!is_terminator(ws.ch())) raise(kIllegalTermination);
  }
}

// The `drun` operand: which segment to compile, or none (the compiled one
// is used). Leaves the text position at the end of the statement.
bool choose_segment(Workspace& ws, Segment& segment) {
  if (ws.ch() == '*') {
    segment_lists(ws).no_stash = false;
    ++ws.pos;
  } else {
    segment_lists(ws).no_stash = true;
  }
  if (!is_terminator(ws.ch())) {
    if (!ws.running) raise(kNoCompileInCommandMode);
    const int target = go_to_target(ws);
    segment.resume = ws.pos;
    segment.before_first = target;
    segment.keep = false;
    return true;
  }
  if (ws.code_bytes != 0) return false;
  if (!ws.running) raise(kNoCompileInCommandMode);
  if (ws.dynamic_line == 0) raise(kNoDynamicSegment);
  segment.resume = ws.pos;
  const int current = record_containing(ws, ws.pos);
  if (current < 0) raise(kNoDynamicSegment);
  for (ProgramRecord r = record_at(ws, record_at(ws, current).next());
       r.position < ws.program_end && r.length > 0; r = record_at(ws, r.next())) {
    if (ws.at(r.statements()) == kw::kDynamic) {
      segment.before_first = r.line_feed();
      return true;
    }
  }
  raise(kNoDynamicSegment);
}

// On any failure no compiled segment remains and nothing is displayed.
class CompilationGuard {
 public:
  explicit CompilationGuard(Workspace& ws) : ws_(ws) {}
  CompilationGuard(const CompilationGuard&) = delete;
  CompilationGuard& operator=(const CompilationGuard&) = delete;
  ~CompilationGuard() {
    if (done_) return;
    discard_segment(ws_);
    segment_lists(ws_).display_position = 0;
  }
  void complete() { done_ = true; }

 private:
  Workspace& ws_;
  bool done_ = false;
};

}  // namespace

void compile_expr(Workspace& ws, Emitter& em) {
  int open = 0;
  push_operator(ws, kLevelMarker);
  bool level_start = true;
  for (;;) {
    if (level_start) {
      level_start = false;
      if (ws.ch() == '-') {
        em.op(Op::kPushZero);
        push_operator(ws, '-');
        ++ws.pos;
      } else if (ws.ch() == '+') {
        ++ws.pos;
      }
    }
    if (ws.ch() == '(') {
      ++open;
      ++ws.pos;
      push_operator(ws, kLevelMarker);
      level_start = true;
      continue;
    }
    compile_operand(ws, em);
    // After an operand: an operator, a closing parenthesis, or the end.
    for (;;) {
      const uint8_t c = ws.ch();
      // The interpreter's binding powers decide what is emitted first.
      const uint8_t left = kLeftPower[c];
      while (kRightPower[static_cast<uint8_t>(top_operator(ws))] > left)
        emit_operator(em, pop_operator(ws));
      if (left == 0) {
        pop_operator(ws);  // the level marker
        if (c == ')' && open > 0) {
          ++ws.pos;
          --open;
          continue;
        }
        if (open != 0) raise(kParenthesis);
        return;
      }
      push_operator(ws, static_cast<char>(c));
      ++ws.pos;
      break;
    }
  }
}

void compile_segment(Workspace& ws) {
  Segment segment;
  if (!choose_segment(ws, segment)) return;
  CompilationGuard guard(ws);
  ws.code_bytes = 0;
  declaration_pass(ws, segment);

  if (ws.state_count == 0) ws.irule = 0;
  real_slot(ws, sim::kStateCount) = static_cast<float>(ws.state_count);
  ws.real_top = kRealSlots;
  reset_evaluator(ws);
  SegmentLists& lists = segment_lists(ws);
  lists.display_position = 0;
  lists.stash_position = 0;
  lists.recover_position = 0;
  lists.sample_seen = false;
  Emitter em(ws);
  code_pass(ws, em, segment);

  real_slot(ws, sim::kFreshStart) = 1.0f;
  const int length = em.finish();
  prepare_native_segment(ws);
  ws.code_bytes = segment.keep ? length : 0;
  ws.pos = segment.resume;
  guard.complete();
}

}  // namespace veskal
