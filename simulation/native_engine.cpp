// The native engine: the operation records translated into x86-64 machine
// code, straight-line, once per compilation. It computes exactly what the
// portable engine computes, in the same order and precision: values in
// double precision, rounded to single precision when stored.
//
// Operand stack position i lives in register xmm<i> for the first
// kRegisters positions and in its home, the double at rsp + 8 i, beyond
// them; xmm14 and xmm15 are scratch. The REAL store is addressed from rbx,
// the evaluation's SegmentRun from r12. A run-time routine is a C++ call
// with the registers in their homes (every xmm register is the callee's to
// change); its status comes back in eax, and any status but 0 leaves the
// segment at once with that status.
//
// The segment's code is a subroutine with its own frame. Two entries call
// it: the evaluation's, and the RK4 loop's, which carries out the
// stepper's fixed-step loop of the classical rule over an interval, four
// calls of it a step, made from the rule's table (rule_tables.h): the
// stage updates of every state unrolled, exactly the table's operations,
// precisions and order, which the stepper carries out for the portable
// engine, the flags read and the end tested per evaluation, and no
// register spilled around the calls; between the steps the stepper's test
// that a step advances t, its interval test and, every kStepsPerKeyPoll
// steps, its look at the keyboard (a call of C++). It returns at the first
// evaluation that ends with an error or a `term` condition met, at a step
// that cannot advance t, at the interval's end, and at a key (Rk4Loop).
// Where the registers allow, the loop calls a copy of the segment of its
// own that takes the states and gives back the derivatives in registers
// (kCacheTop).
//
// The code area is mapped writable while it is emitted, then read and
// execute only; it is unmapped with the object that holds it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "simulation/emitter.h"
#include "simulation/engines.h"
#include "simulation/integration.h"
#include "simulation/rule_tables.h"
#include "simulation/runtime_routines.h"
#include "simulation/slots.h"
#include "simulation/stepper.h"

#if VESKAL_MACHINE_CODE  // set by the build: xbyak found, for x86-64
#define VESKAL_NATIVE_X86 1
#include <xbyak/xbyak.h>
#endif

namespace veskal {

#ifdef VESKAL_NATIVE_X86

namespace {

// What the RK4 loop reads and keeps over an interval: the stepper's frame
// (the precise state, t, the counted steps) and its count of steps to the
// next look at the keyboard; `exit` says why it returned, `thrown` what the
// look at the keyboard threw.
enum class Rk4Exit : int32_t {
  kEvaluation,     // an evaluation's error or `term` condition: its status
  kCannotAdvance,  // a step that cannot advance t (error 87)
  kIntervalDone,   // t is at the communication point
  kKey,            // a key is waiting, or the look at the keyboard threw
};
struct Rk4Loop {
  double* x;
  double* t;
  float* half_step;
  double point;
  float counted_dt;
  int32_t counted_steps;
  int32_t polls;
  Rk4Exit exit;
  Workspace* ws;
  std::exception_ptr thrown;
};
// The loop's look at the keyboard, called from the machine code: 1 when a
// key is waiting. No exception passes through the machine code's frames:
// one is kept for the caller.
int look_at_keyboard(Rk4Loop* loop) noexcept {
  try {
    return loop->ws->console.key_waiting() ? 1 : 0;
  } catch (...) {
    loop->thrown = std::current_exception();
    return 1;
  }
}
using Rk4Steps = int (*)(SegmentRun* run, Rk4Loop* loop);

constexpr int kRegisters = 14;
// The homes of the operand stack; with the two registers pushed on entry
// the frame keeps the stack 16-byte aligned at every call.
constexpr int kFrameBytes = 8 * (kOperandStackDepth + 1);
static_assert(kFrameBytes % 16 == 8);
// Room for the machine code of one record, a routine call with every
// register saved and restored being the longest.
constexpr std::size_t kBytesPerRecord = 256;
constexpr std::size_t kFixedBytes = 4096;
// Room for the four stage updates of one state in the RK4 step.
constexpr std::size_t kBytesPerState = 512;
// The RK4 step's updates are scalar, one state after the other; beyond this
// many states the C++ rule's vectorised stage loops cost less (counted: at
// 100 states the step took 290 instructions an evaluation more, at 3 states
// 27 fewer), so the step is made for small models only.
constexpr int kMostStepStates = kMostMachineStepStates;
// The RK4 step calls its own copy of the segment, which takes each state's
// value (as a load of its slot would give it) in a register and leaves each
// derivative (as stored into its slot) in another, counted down from this
// one: the stage updates and the segment then hand values over in registers
// instead of through the store, which on this rule's chain of dependent
// evaluations is most of the time. The copy is made when the registers fit
// above the operand stack's and above the step's own scratch registers.
constexpr int kCacheTop = 13;
constexpr int kStepScratch = 5;

class X86Segment final : public NativeCode, private Xbyak::CodeGenerator {
 public:
  using Entry = NativeEntry;

  explicit X86Segment(std::size_t bytes) : Xbyak::CodeGenerator(bytes, Xbyak::DontSetProtectRWE) {}

  // Emits the code for the segment in the workspace and makes it
  // executable; false when the segment holds what this engine cannot take.
  bool translate(Workspace& ws);
  Entry entry() const { return entry_; }
  Rk4Steps rk4_steps() const { return rk4_steps_; }
  int states() const { return states_; }

 private:
  static bool in_register(int position) { return position < kRegisters; }
  Xbyak::Address home(int position) { return qword[rsp + 8 * position]; }
  Xbyak::Address real(int slot) { return dword[rbx + 4 * slot]; }

  // a := a op b for the two values on the top of a stack `depth` deep.
  template <typename Operation>
  void binary(int depth, Operation operation) {
    const int a = depth - 2;
    const int b = depth - 1;
    if (in_register(b)) {
      operation(Xbyak::Xmm(a), Xbyak::Xmm(b));
    } else if (in_register(a)) {
      operation(Xbyak::Xmm(a), home(b));
    } else {
      movsd(xmm15, home(a));
      operation(xmm15, home(b));
      movsd(home(a), xmm15);
    }
  }
  void widen(const Xbyak::Xmm& to, int slot);
  bool operand_in_register(int depth, int slot, Op next);
  bool single_precision_statement(const CodeRecord* c);
  bool copy_statement(const CodeRecord* c);
  void took_load(int kept, std::size_t load);
  void stored(int slot, const Xbyak::Xmm& value, std::size_t store);
  void load(int depth, int slot);
  void store_pop(int depth, int slot);
  // The deepest the operand stack goes in the segment; -1 when the records
  // hold what this engine cannot take.
  static int deepest(const Workspace& ws);
  // The segment's code: false when it holds what this engine cannot take.
  bool emit_body(Workspace& ws);
  // Registers of the step's own copy of the segment (see kCacheTop).
  bool cached() const { return cache_states_ > 0; }
  Xbyak::Xmm state_register(int k) const { return Xbyak::Xmm(kCacheTop - (k - 1)); }
  Xbyak::Xmm derivative_register(int k) const {
    return Xbyak::Xmm(kCacheTop - cache_states_ - (k - 1));
  }
  bool state_slot(int slot) const { return slot >= 1 && slot <= cache_states_; }
  bool derivative_slot(int slot) const {
    return slot > sim::kDerivativeOffset && slot <= sim::kDerivativeOffset + cache_states_;
  }
  void forget_cache();
  // The loads kept in registers of the pool for a later load of the same
  // slot (see emit_body).
  int kept_register(int slot) const;
  int pool_register(std::size_t next) const;
  void keep_load(int slot, const Xbyak::Xmm& value);
  void keep_stored(int slot, const Xbyak::Xmm& value, std::size_t store);
  void drop_load(int slot);
  void next_loads(const Workspace& ws);
  void absolute(int depth);
  void square_root(int depth);
  void call_routine(Op op, CodeRecord* record, int depth, const Xbyak::Label& leave);
  void emit_entry(const Xbyak::Label& body);
  // The machine step of a rule table and its parts (see emit_machine_step).
  template <typename Rule>
  void emit_machine_step(const Xbyak::Label& body, int n, bool cache);
  template <typename... Part>
  void parts(rule::Parts<Part...>, const Xbyak::Label& body, const Xbyak::Label& done);
  template <typename... Sets>
  void part(rule::Each<Sets...>, const Xbyak::Label& body, const Xbyak::Label& done);
  template <typename Step>
  void part(rule::Advance<Step>, const Xbyak::Label& body, const Xbyak::Label& done);
  void part(rule::Evaluate, const Xbyak::Label& body, const Xbyak::Label& done);
  template <typename Value>
  void assign(rule::Set<rule::S, Value>, int k);
  template <typename Value>
  void assign(rule::Set<rule::X, Value>, int k);
  template <int I, typename Value>
  void assign(rule::Set<rule::K<I>, Value>, int k);
  template <typename E>
  void value(E e, int r, int k);
  template <typename E, typename Use>
  void with_operand(E e, int r, int k, Use use);
  template <typename T, int N>
  void operation(rule::C<T, N>, int r, int k);
  template <typename A, typename B>
  void operation(rule::Sum<A, B>, int r, int k);
  template <typename A, typename B>
  void operation(rule::Difference<A, B>, int r, int k);
  template <typename A, typename B>
  void operation(rule::Product<A, B>, int r, int k);
  template <typename A>
  void operation(rule::Wide<A>, int r, int k);
  template <typename A>
  void operation(rule::Narrow<A>, int r, int k);
  template <int I>
  Xbyak::Address stage(rule::K<I>, int k);
  // The operands that have a place of their own in the step.
  static void leaf(rule::D);
  static void leaf(rule::X);
  template <int I>
  static void leaf(rule::K<I>);
  static void leaf(rule::H);
  static void leaf(rule::Half);
  static void leaf(rule::Sixth);
  template <typename... Part>
  static constexpr int evaluations(rule::Parts<Part...>) {
    return (0 + ... + int{std::is_same_v<Part, rule::Evaluate>});
  }
  // The machine step's frame: h, h/2, h/6, then the stage arrays.
  static constexpr int kHAt = 0;
  static constexpr int kHalfAt = 4;
  static constexpr int kSixthAt = 8;
  static constexpr int kStageAt = 16;
  static constexpr int kStepStageArrays = 3;
  void evaluation(const Xbyak::Label& body, const Xbyak::Label& done);

  // While the step's copy of the segment is emitted: the number of states
  // whose values are passed in registers, and which of those registers
  // hold their slot's present value.
  int cache_states_ = 0;
  bool state_valid_[kMostStepStates + 1] = {};
  bool derivative_valid_[kMostStepStates + 1] = {};

  // The pool of registers above the operand stack's (and below the step
  // copy's state and derivative registers): which slot's value, as a load
  // gives it, each holds, and the record that loads it next; kNever for a
  // free register. next_load_[i] is the record that loads record i's slot
  // (a load's or a store-pop's) again with no store to it and no routine
  // call between, or kNever.
  static constexpr std::size_t kNever = SIZE_MAX;
  struct Kept {
    int slot = -1;
    std::size_t next = kNever;
    std::size_t stored = kNever;  // the store-pop it holds the value of
  };
  std::array<Kept, 16> pool_{};
  int pool_from_ = 0;
  int pool_to_ = 0;
  std::vector<std::size_t> next_load_;
  std::vector<std::size_t> next_store_;  // the first store-pop after record i
  std::size_t last_store_ = kNever;      // the store-pop emitted last
  std::size_t record_ = 0;
  // The slot whose value, as a load gives it, each operand stack register
  // still holds since that load, or -1.
  std::array<int, kRegisters> holds_{};
  int holder(int slot) const;
  void written(int position);

  Entry entry_ = nullptr;
  Rk4Steps rk4_steps_ = nullptr;
  int states_ = 0;
  std::size_t step_offset_ = 0;
  // While the machine step is emitted: its state count, whether the
  // derivatives are in the registers the step's copy of the segment leaves
  // them in, and the evaluations still to come in the step.
  int step_states_ = 0;
  bool derivatives_in_registers_ = false;
  int evaluations_left_ = 0;
  int x_in_xmm0_ = 0;  // the state whose X xmm0 holds as stored, or 0
};

// A conversion into a register merges into its upper half, which makes it
// wait for whatever last wrote that register; every conversion here first
// writes the whole register (a load, or the zeroing idiom), so that the
// segment's statements do not queue up behind each other.
void X86Segment::widen(const Xbyak::Xmm& to, int slot) {
  movss(to, real(slot));
  cvtss2sd(to, to);
}

void X86Segment::load(int depth, int slot) {
  const Xbyak::Xmm to = in_register(depth) ? Xbyak::Xmm(depth) : xmm15;
  written(depth);
  if (const int p = holder(slot); p >= 0) {
    if (in_register(depth)) {
      movapd(to, Xbyak::Xmm(p));
      holds_[static_cast<std::size_t>(depth)] = slot;
    } else {
      movsd(home(depth), Xbyak::Xmm(p));
    }
    if (const int kept = kept_register(slot); kept >= 0) took_load(kept, record_);
    return;
  }
  if (in_register(depth)) holds_[static_cast<std::size_t>(depth)] = slot;
  if (cached() && state_slot(slot) && state_valid_[slot]) {
    if (in_register(depth)) {
      movapd(to, state_register(slot));
    } else {
      movsd(home(depth), state_register(slot));
    }
    return;
  }
  if (const int kept = kept_register(slot); kept >= 0) {
    if (in_register(depth)) {
      movapd(to, Xbyak::Xmm(kept));
    } else {
      movsd(home(depth), Xbyak::Xmm(kept));
    }
    took_load(kept, record_);
    return;
  }
  if (cached() && derivative_slot(slot) && derivative_valid_[slot - sim::kDerivativeOffset]) {
    xorps(to, to);
    cvtss2sd(to, derivative_register(slot - sim::kDerivativeOffset));
  } else {
    widen(to, slot);
  }
  if (!in_register(depth)) movsd(home(depth), to);
  keep_load(slot, to);
}

// `y = a op b` for two slots a and b and one of + - * /: the double
// precision result rounded to single precision is the single precision
// result itself (a double holds more than twice a float's digits, so the
// two roundings give the one), and the flags the run tests come out the
// same; the operation is done on the floats, read from the store also where
// the pool holds a or b (the float operand costs no conversion), unless the
// statement before stored it: on a chain of statements each of which takes
// the one before, the register is the shorter way. Not where a or b is a
// state or derivative the step's copy of the segment holds in a register.
// True when the four records have been emitted so.
bool X86Segment::single_precision_statement(const CodeRecord* c) {
  if (static_cast<Op>(c[1].op) != Op::kLoad) return false;
  const Op op = static_cast<Op>(c[2].op);
  if (op != Op::kAdd && op != Op::kSubtract && op != Op::kMultiply && op != Op::kDivide)
    return false;
  if (static_cast<Op>(c[3].op) != Op::kStorePop) return false;
  for (const int slot : {int{c[0].slot}, int{c[1].slot}}) {
    if (const int kept = kept_register(slot);
        kept >= 0 && last_store_ != kNever &&
        pool_[static_cast<std::size_t>(kept)].stored == last_store_)
      return false;
    if (cached() && state_slot(slot) && state_valid_[slot]) return false;
    if (cached() && derivative_slot(slot) && derivative_valid_[slot - sim::kDerivativeOffset])
      return false;
  }
  movss(xmm15, real(c[0].slot));
  switch (op) {
    case Op::kAdd:
      addss(xmm15, real(c[1].slot));
      break;
    case Op::kSubtract:
      subss(xmm15, real(c[1].slot));
      break;
    case Op::kMultiply:
      mulss(xmm15, real(c[1].slot));
      break;
    default:
      divss(xmm15, real(c[1].slot));
      break;
  }
  for (std::size_t i = 0; i < 2; ++i)
    if (const int kept = kept_register(c[i].slot); kept >= 0) took_load(kept, record_ + i);
  stored(c[3].slot, xmm15, record_ + 3);
  return true;
}

// A load whose value is in a register already and which the next record
// takes as its second operand: the operation reads that register. True
// when the load and the operation have been emitted so.
bool X86Segment::operand_in_register(int depth, int slot, Op next) {
  if (depth < 1 || !in_register(depth - 1)) return false;
  int from = holder(slot);
  const int kept = kept_register(slot);
  if (from < 0) from = kept;
  if (from < 0 && cached() && state_slot(slot) && state_valid_[slot])
    from = state_register(slot).getIdx();
  if (from < 0) return false;
  const Xbyak::Xmm a(depth - 1);
  const Xbyak::Xmm b(from);
  switch (next) {
    case Op::kAdd:
      addsd(a, b);
      break;
    case Op::kSubtract:
      subsd(a, b);
      break;
    case Op::kMultiply:
      mulsd(a, b);
      break;
    case Op::kDivide:
      divsd(a, b);
      break;
    default:
      return false;
  }
  written(depth - 1);
  if (kept >= 0) took_load(kept, record_);
  return true;
}

// The pool register `kept` has served record `load`: it waits for the
// slot's next load, or is free.
void X86Segment::took_load(int kept, std::size_t load) {
  Kept& k = pool_[static_cast<std::size_t>(kept)];
  k.next = next_load_[load];
  if (k.next == kNever) k = Kept{};
}

// `y = a`: the float through the operand stack, as the portable engine
// copies it (a signalling NaN comes out quiet, with the invalid flag).
bool X86Segment::copy_statement(const CodeRecord* c) {
  if (static_cast<Op>(c[1].op) != Op::kStorePop) return false;
  movss(xmm15, real(c[0].slot));
  cvtss2sd(xmm15, xmm15);
  cvtsd2ss(xmm15, xmm15);
  if (const int kept = kept_register(c[0].slot); kept >= 0) took_load(kept, record_);
  stored(c[1].slot, xmm15, record_ + 1);
  return true;
}

int X86Segment::kept_register(int slot) const {
  for (int r = pool_from_; r < pool_to_; ++r)
    if (pool_[static_cast<std::size_t>(r)].slot == slot) return r;
  return -1;
}

// The pool register for a value loaded next by record `next`: a free one,
// or the one whose next load is farthest away, when that is farther still;
// -1 when none.
int X86Segment::pool_register(std::size_t next) const {
  int chosen = -1;
  std::size_t farthest = next;
  for (int r = pool_from_; r < pool_to_; ++r) {
    const Kept& k = pool_[static_cast<std::size_t>(r)];
    if (k.slot < 0) return r;
    if (k.next > farthest) {
      farthest = k.next;
      chosen = r;
    }
  }
  return chosen;
}

// Kept when the slot is loaded again.
void X86Segment::keep_load(int slot, const Xbyak::Xmm& value) {
  const std::size_t next = next_load_[record_];
  // Loaded again within the statement: the stack register holds it still.
  if (next == kNever || next < next_store_[record_]) return;
  const int chosen = pool_register(next);
  if (chosen < 0) return;
  pool_[static_cast<std::size_t>(chosen)] = Kept{slot, next};
  movapd(Xbyak::Xmm(chosen), value);
}

// A value just stored by record `store`, rounded already in `value`, kept
// when the slot is loaded again: widened as a load widens the float it
// reads, so that the register holds what that load would give, bit for bit
// (the rounding gave a quiet NaN, so the widening raises no flag either).
void X86Segment::keep_stored(int slot, const Xbyak::Xmm& value, std::size_t store) {
  const std::size_t next = next_load_[store];
  if (next == kNever) return;
  const int chosen = pool_register(next);
  if (chosen < 0) return;
  pool_[static_cast<std::size_t>(chosen)] = Kept{slot, next, store};
  const Xbyak::Xmm to(chosen);
  xorps(to, to);
  cvtss2sd(to, value);
}

void X86Segment::drop_load(int slot) {
  if (const int kept = kept_register(slot); kept >= 0)
    pool_[static_cast<std::size_t>(kept)] = Kept{};
}

void X86Segment::next_loads(const Workspace& ws) {
  next_store_.assign(ws.code.size(), kNever);
  std::size_t store = kNever;
  for (std::size_t i = ws.code.size(); i-- > 0;) {
    next_store_[i] = store;
    if (static_cast<Op>(ws.code[i].op) == Op::kStorePop) store = i;
  }
  next_load_.assign(ws.code.size(), kNever);
  std::vector<std::size_t> last(kRealSlots, kNever);
  for (std::size_t i = 0; i < ws.code.size(); ++i) {
    const CodeRecord& c = ws.code[i];
    const Op op = static_cast<Op>(c.op);
    if (op == Op::kEnd) return;
    const auto slot = static_cast<std::size_t>(c.slot);
    if ((op == Op::kLoad || op == Op::kStorePop) && slot >= last.size()) continue;
    if (op == Op::kLoad) {
      if (last[slot] != kNever) next_load_[last[slot]] = i;
      last[slot] = i;
    } else if (op == Op::kStorePop) {
      last[slot] = i;  // the stored value is what the next load gives
    } else if (routine_for(op) != nullptr) {
      std::fill(last.begin(), last.end(), kNever);
      i += static_cast<std::size_t>(inline_records(op));
    }
  }
}

// The popped value's register is free: it is rounded in place.
void X86Segment::store_pop(int depth, int slot) {
  const int top = depth - 1;
  Xbyak::Xmm value = xmm14;
  if (in_register(top)) {
    value = Xbyak::Xmm(top);
  } else {
    movsd(value, home(top));
  }
  cvtsd2ss(value, value);
  stored(slot, value, record_);
}

// The slot's new value, rounded already, in `value`, stored by record
// `store`.
void X86Segment::stored(int slot, const Xbyak::Xmm& value, std::size_t store) {
  movss(real(slot), value);
  last_store_ = store;
  drop_load(slot);
  for (int& h : holds_)
    if (h == slot) h = -1;
  if (!cached() || (!state_slot(slot) && !derivative_slot(slot))) {
    keep_stored(slot, value, store);
    return;
  }
  if (state_slot(slot)) {
    xorps(state_register(slot), state_register(slot));
    cvtss2sd(state_register(slot), value);
    state_valid_[slot] = true;
  } else if (derivative_slot(slot)) {
    movaps(derivative_register(slot - sim::kDerivativeOffset), value);
    derivative_valid_[slot - sim::kDerivativeOffset] = true;
  }
}

// A routine may change any register and any slot.
void X86Segment::forget_cache() {
  for (int k = 0; k <= kMostStepStates; ++k) state_valid_[k] = derivative_valid_[k] = false;
  pool_.fill(Kept{});
  last_store_ = kNever;
  holds_.fill(-1);
}

int X86Segment::holder(int slot) const {
  for (int p = 0; p < kRegisters; ++p)
    if (holds_[static_cast<std::size_t>(p)] == slot) return p;
  return -1;
}

void X86Segment::written(int position) {
  if (position >= 0 && in_register(position)) holds_[static_cast<std::size_t>(position)] = -1;
}

// The sign bit cleared, as fabs does.
void X86Segment::absolute(int depth) {
  const int top = depth - 1;
  mov(rax, 0x7FFFFFFFFFFFFFFFull);
  if (in_register(top)) {
    movq(xmm14, rax);
    andpd(Xbyak::Xmm(top), xmm14);
  } else {
    and_(home(top), rax);
  }
}

void X86Segment::square_root(int depth) {
  const int top = depth - 1;
  if (in_register(top)) {
    sqrtsd(Xbyak::Xmm(top), Xbyak::Xmm(top));
  } else {
    movsd(xmm15, home(top));
    sqrtsd(xmm15, xmm15);
    movsd(home(top), xmm15);
  }
}

void X86Segment::call_routine(Op op, CodeRecord* record, int depth, const Xbyak::Label& leave) {
  for (int i = 0; i < depth && in_register(i); ++i) movsd(home(i), Xbyak::Xmm(i));
  mov(rdi, r12);
  lea(rsi, ptr[rsp + 8 * (depth - routine_operands(op))]);
  mov(rdx, reinterpret_cast<std::size_t>(record));
  mov(rax, reinterpret_cast<std::size_t>(routine_for(op)));
  call(rax);
  test(eax, eax);
  jnz(leave, T_NEAR);
  const int after = depth + op_info(op).stack;
  for (int i = 0; i < after && in_register(i); ++i) movsd(Xbyak::Xmm(i), home(i));
  forget_cache();
}

// The evaluation's entry: rbx and r12 set up, the segment called.
void X86Segment::emit_entry(const Xbyak::Label& body) {
  push(rbx);
  push(r12);
  push(r13);
  mov(r12, rdi);
  mov(rbx, ptr[rdi + offsetof(SegmentRun, r)]);
  call(body);
  pop(r13);
  pop(r12);
  pop(rbx);
  ret();
}

// One evaluation inside the step: t published, the flags read as
// restart_segment reads them, the segment called, and the step left with
// its status when that status is an error or a `term` condition was met.
void X86Segment::evaluation(const Xbyak::Label& body, const Xbyak::Label& done) {
  movsd(xmm0, qword[r14]);
  cvtsd2ss(xmm0, xmm0);
  movss(real(slot::kT), xmm0);
  mov(eax, real(sim::kOutputPass));
  not_(eax);
  shr(eax, 31);
  mov(byte[r12 + offsetof(SegmentRun, output_pass)], al);
  mov(eax, real(sim::kStepStart));
  not_(eax);
  shr(eax, 31);
  mov(byte[r12 + offsetof(SegmentRun, step_start)], al);
  mov(byte[r12 + offsetof(SegmentRun, term)], 0);
  call(body);
  test(eax, eax);
  jg(done, T_NEAR);
  cmp(byte[r12 + offsetof(SegmentRun, term)], 0);
  jne(done, T_NEAR);
}

// The machine loop of a rule table (rule_tables.h), for at most
// kMostStepStates states: Rk4Steps, the stepper's fixed-step loop with the
// step inside, the table's loops unrolled state by state.
// Each formula is computed in the scratch registers xmm0.. up, its first
// operand in the lower register, so that every operation takes its
// operands in the table's order (an operation on two NaNs gives the first,
// as defined_nan does) and in the table's precision. The frame holds h,
// h/2, h/6 and the stage arrays. r13 holds the precise state, r14 t's
// address, r15 the loop's Rk4Loop. The comparisons are those the compiler
// makes of the stepper's (comiss for an ordered test, ucomiss for !=), so
// that a NaN raises the same flags.
template <typename Rule>
void X86Segment::emit_machine_step(const Xbyak::Label& body, int n, bool cache) {
  static_assert(!Rule::kVariable && Rule::kStageArrays <= kStepStageArrays);
  static_assert(std::is_same_v<typename Rule::Check, rule::Half>);
  step_offset_ = getSize();
  step_states_ = n;
  const int locals = (kStageAt + Rule::kStageArrays * 4 * (n + 1) + 15) / 16 * 16;
  const auto at = [this](std::size_t offset) { return r15 + static_cast<int>(offset); };
  Xbyak::Label top;
  Xbyak::Label done;
  Xbyak::Label out;
  Xbyak::Label cannot_advance;
  Xbyak::Label interval_done;
  Xbyak::Label key;
  Xbyak::Label next_evaluation;
  push(rbx);
  push(r12);
  push(r13);
  push(r14);
  push(r15);
  sub(rsp, locals);
  mov(r12, rdi);
  mov(rbx, ptr[rdi + offsetof(SegmentRun, r)]);
  mov(r15, rsi);
  mov(r13, ptr[at(offsetof(Rk4Loop, x))]);
  mov(r14, ptr[at(offsetof(Rk4Loop, t))]);
  // With the step's own copy of the segment, the states go to it in
  // registers and the derivatives come back in registers (kCacheTop); the
  // first step takes the derivatives its caller's evaluation stored.
  cache_states_ = cache ? n : 0;
  for (int k = 1; k <= cache_states_; ++k)
    movss(derivative_register(k), real(sim::kDerivativeOffset + k));
  align(16);
  L(top);
  derivatives_in_registers_ = cached();
  x_in_xmm0_ = 0;
  // h, half = h * 0.5f, sixth = h / 6.
  movss(xmm0, real(slot::kDT));
  movss(dword[rsp + kHAt], xmm0);
  mov(eax, std::bit_cast<uint32_t>(0.5f));
  movd(xmm2, eax);
  movss(xmm1, xmm0);
  mulss(xmm1, xmm2);
  movss(dword[rsp + kHalfAt], xmm1);
  cvtss2sd(xmm3, xmm0);
  mov(rax, std::bit_cast<uint64_t>(6.0));
  movq(xmm4, rax);
  divsd(xmm3, xmm4);
  movsd(qword[rsp + kSixthAt], xmm3);
  // The step advances t (t + double(half) > t), or t is at the point.
  {
    Xbyak::Label advances;
    cvtss2sd(xmm2, xmm1);
    movsd(xmm0, qword[r14]);
    addsd(xmm2, xmm0);
    comisd(xmm2, xmm0);
    ja(advances, T_NEAR);
    movss(xmm0, real(slot::kT));
    comiss(xmm0, real(sim::kNextCommunicationTime));
    jb(cannot_advance, T_NEAR);  // below, or unordered
    L(advances);
  }
  if constexpr (Rule::kMarksStep) {
    mov(real(sim::kStepStart), 0xBF800000);  // -1
    mov(rax, ptr[at(offsetof(Rk4Loop, half_step))]);
    movss(xmm1, dword[rsp + kHalfAt]);
    movss(dword[rax], xmm1);
  }
  // The evaluations of the step and the one after it, which starts the next.
  evaluations_left_ =
      evaluations(typename Rule::Stages{}) + evaluations(typename Rule::Update{}) + 1;
  parts(typename Rule::Stages{}, body, done);
  parts(typename Rule::Update{}, body, done);
  // The interval test (Frame::interval_done): the step-start flag set; the
  // counted steps, which a DT changed by the model gives up; t published.
  mov(real(sim::kStepStart), std::bit_cast<uint32_t>(1.0f));
  {
    Xbyak::Label uncounted;
    Xbyak::Label other_dt;
    Xbyak::Label same_dt;
    Xbyak::Label more;
    Xbyak::Label count_poll;
    mov(eax, dword[at(offsetof(Rk4Loop, counted_steps))]);
    test(eax, eax);
    jle(uncounted, T_NEAR);
    movss(xmm0, real(slot::kDT));
    ucomiss(xmm0, dword[at(offsetof(Rk4Loop, counted_dt))]);
    jp(other_dt, T_NEAR);  // a NaN is not the same
    je(same_dt, T_NEAR);
    L(other_dt);
    mov(dword[at(offsetof(Rk4Loop, counted_steps))], 0);
    jmp(uncounted, T_NEAR);
    L(same_dt);
    sub(eax, 1);
    mov(dword[at(offsetof(Rk4Loop, counted_steps))], eax);
    jnz(more, T_NEAR);
    movsd(xmm0, qword[at(offsetof(Rk4Loop, point))]);
    movsd(qword[r14], xmm0);
    cvtsd2ss(xmm0, xmm0);
    movss(real(slot::kT), xmm0);
    jmp(interval_done, T_NEAR);
    L(uncounted);
    movsd(xmm0, qword[r14]);
    cvtsd2ss(xmm0, xmm0);
    movss(real(slot::kT), xmm0);
    subss(xmm0, real(sim::kNextCommunicationTime));
    xorps(xmm1, xmm1);
    comiss(xmm0, xmm1);
    jae(interval_done, T_NEAR);
    jmp(count_poll, T_NEAR);
    L(more);
    movsd(xmm0, qword[r14]);
    cvtsd2ss(xmm0, xmm0);
    movss(real(slot::kT), xmm0);
    // Every kStepsPerKeyPoll steps the keyboard is looked at (Frame::poll).
    L(count_poll);
    sub(dword[at(offsetof(Rk4Loop, polls))], 1);
    jg(next_evaluation, T_NEAR);
    mov(dword[at(offsetof(Rk4Loop, polls))], kStepsPerKeyPoll);
    mov(rdi, r15);
    mov(rax, reinterpret_cast<std::uintptr_t>(&look_at_keyboard));
    call(rax);
    test(eax, eax);
    jnz(key, T_NEAR);
    // The call may have changed every xmm register: the states, published,
    // go to the step's copy of the segment in their registers again.
    for (int k = 1; k <= cache_states_; ++k) {
      movss(state_register(k), real(k));
      cvtss2sd(state_register(k), state_register(k));
    }
  }
  L(next_evaluation);
  evaluation(body, done);
  jmp(top, T_NEAR);
  cache_states_ = 0;
  derivatives_in_registers_ = false;
  L(cannot_advance);
  mov(dword[at(offsetof(Rk4Loop, exit))], static_cast<int32_t>(Rk4Exit::kCannotAdvance));
  jmp(out, T_NEAR);
  L(interval_done);
  mov(dword[at(offsetof(Rk4Loop, exit))], static_cast<int32_t>(Rk4Exit::kIntervalDone));
  jmp(out, T_NEAR);
  L(key);
  mov(dword[at(offsetof(Rk4Loop, exit))], static_cast<int32_t>(Rk4Exit::kKey));
  jmp(out, T_NEAR);
  L(done);
  mov(dword[at(offsetof(Rk4Loop, exit))], static_cast<int32_t>(Rk4Exit::kEvaluation));
  L(out);
  add(rsp, locals);
  pop(r15);
  pop(r14);
  pop(r13);
  pop(r12);
  pop(rbx);
  ret();
}

// The operand that `e` is for state k: its place where it has one (a slot,
// the precise state, the frame, or the register of a derivative that the
// step's copy of the segment gave back), else its value computed into
// xmm<r>; `use` takes it.
template <typename E, typename Use>
void X86Segment::with_operand(E e, int r, int k, Use use) {
  if constexpr (std::is_same_v<E, rule::D>) {
    if (derivatives_in_registers_)
      use(derivative_register(k));
    else
      use(real(sim::kDerivativeOffset + k));
  } else if constexpr (std::is_same_v<E, rule::X>) {
    if (x_in_xmm0_ == k && r == 0)
      use(xmm0);  // loaded into xmm0, which holds it already
    else
      use(qword[r13 + 8 * k]);
  } else if constexpr (std::is_same_v<E, rule::H>) {
    use(dword[rsp + kHAt]);
  } else if constexpr (std::is_same_v<E, rule::Half>) {
    use(dword[rsp + kHalfAt]);
  } else if constexpr (std::is_same_v<E, rule::Sixth>) {
    use(qword[rsp + kSixthAt]);
  } else if constexpr (requires { stage(e, k); }) {
    use(stage(e, k));
  } else {
    value(e, r, k);
    use(Xbyak::Xmm(r));
  }
}

template <int I>
Xbyak::Address X86Segment::stage(rule::K<I>, int k) {
  return dword[rsp + kStageAt + 4 * ((I - 1) * (step_states_ + 1) + k)];
}

// The value of formula `e` for state k into xmm<r>.
template <typename E>
void X86Segment::value(E e, int r, int k) {
  if (r >= kStepScratch) throw std::length_error("a formula of the rule needs more registers");
  const Xbyak::Xmm to(r);
  if constexpr (requires { leaf(e); }) {
    with_operand(e, r, k, [&](const Xbyak::Operand& o) {
      if (o.isXMM() && o.getIdx() == r) return;  // there already
      if constexpr (std::is_same_v<rule::type_of<E>, float>)
        o.isXMM() ? movaps(to, o) : movss(to, o);
      else
        o.isXMM() ? movapd(to, o) : movsd(to, o);
    });
  } else {
    operation(e, r, k);
  }
}

template <typename T, int N>
void X86Segment::operation(rule::C<T, N>, int r, int) {
  constexpr T v = static_cast<T>(N);
  if constexpr (std::is_same_v<T, float>) {
    mov(eax, std::bit_cast<uint32_t>(v));
    movd(Xbyak::Xmm(r), eax);
  } else {
    mov(rax, std::bit_cast<uint64_t>(v));
    movq(Xbyak::Xmm(r), rax);
  }
}
template <typename A, typename B>
void X86Segment::operation(rule::Sum<A, B>, int r, int k) {
  value(A{}, r, k);
  with_operand(B{}, r + 1, k, [&](const Xbyak::Operand& o) {
    if constexpr (std::is_same_v<rule::type_of<A>, float>)
      addss(Xbyak::Xmm(r), o);
    else
      addsd(Xbyak::Xmm(r), o);
  });
}
template <typename A, typename B>
void X86Segment::operation(rule::Difference<A, B>, int r, int k) {
  value(A{}, r, k);
  with_operand(B{}, r + 1, k, [&](const Xbyak::Operand& o) {
    if constexpr (std::is_same_v<rule::type_of<A>, float>)
      subss(Xbyak::Xmm(r), o);
    else
      subsd(Xbyak::Xmm(r), o);
  });
}
template <typename A, typename B>
void X86Segment::operation(rule::Product<A, B>, int r, int k) {
  value(A{}, r, k);
  with_operand(B{}, r + 1, k, [&](const Xbyak::Operand& o) {
    if constexpr (std::is_same_v<rule::type_of<A>, float>)
      mulss(Xbyak::Xmm(r), o);
    else
      mulsd(Xbyak::Xmm(r), o);
  });
}
// The conversions convert in place the register the value was loaded into,
// so that they wait for nothing older.
template <typename A>
void X86Segment::operation(rule::Wide<A>, int r, int k) {
  value(A{}, r, k);
  cvtss2sd(Xbyak::Xmm(r), Xbyak::Xmm(r));
}
template <typename A>
void X86Segment::operation(rule::Narrow<A>, int r, int k) {
  value(A{}, r, k);
  cvtsd2ss(Xbyak::Xmm(r), Xbyak::Xmm(r));
}

// One assignment of a loop for state k.
template <typename Value>
void X86Segment::assign(rule::Set<rule::S, Value>, int k) {
  value(Value{}, 0, k);
  x_in_xmm0_ = 0;
  movss(real(k), xmm0);
  // The step's copy of the segment takes the state in its register.
  if (cached() && evaluations_left_ > 0) {
    xorps(state_register(k), state_register(k));
    cvtss2sd(state_register(k), xmm0);
  }
}
template <typename Value>
void X86Segment::assign(rule::Set<rule::X, Value>, int k) {
  value(Value{}, 0, k);
  movsd(qword[r13 + 8 * k], xmm0);
  // A formula of the state that follows reads X from xmm0.
  x_in_xmm0_ = k;
}
template <int I, typename Value>
void X86Segment::assign(rule::Set<rule::K<I>, Value>, int k) {
  value(Value{}, 0, k);
  x_in_xmm0_ = 0;
  movss(stage(rule::K<I>{}, k), xmm0);
}

template <typename... Sets>
void X86Segment::part(rule::Each<Sets...>, const Xbyak::Label&, const Xbyak::Label&) {
  for (int k = 1; k <= step_states_; ++k) (assign(Sets{}, k), ...);
  x_in_xmm0_ = 0;
}
// t + double(step), t first, as the stepper adds it.
template <typename Step>
void X86Segment::part(rule::Advance<Step>, const Xbyak::Label&, const Xbyak::Label&) {
  movsd(xmm0, qword[r14]);
  value(rule::Wide<Step>{}, 1, 0);
  addsd(xmm0, xmm1);
  movsd(qword[r14], xmm0);
}
void X86Segment::part(rule::Evaluate, const Xbyak::Label& body, const Xbyak::Label& done) {
  evaluation(body, done);
  --evaluations_left_;
  derivatives_in_registers_ = cached();
}
template <typename... Part>
void X86Segment::parts(rule::Parts<Part...>, const Xbyak::Label& body, const Xbyak::Label& done) {
  (part(Part{}, body, done), ...);
}

int X86Segment::deepest(const Workspace& ws) {
  int depth = 0;
  int most = 0;
  for (const CodeRecord* c = ws.code.data();; ++c) {
    const Op op = static_cast<Op>(c->op);
    if (op == Op::kEnd) return most;
    if (!carried_out_by_engine(op)) {
      if (routine_for(op) == nullptr) return -1;
      c += inline_records(op);
    }
    depth += op_info(op).stack;
    if (depth < 0 || depth > kOperandStackDepth) return -1;
    most = std::max(most, depth);
  }
}

bool X86Segment::translate(Workspace& ws) {
  const int depth = deepest(ws);
  if (depth < 0) return false;
  states_ = ws.state_count;
  const bool step = states_ <= kMostStepStates;
  const bool cache =
      step && states_ > 0 &&
      kCacheTop + 1 - 2 * states_ >= std::max(std::min(depth, kRegisters), kStepScratch);
  Xbyak::Label body;
  Xbyak::Label step_body;
  emit_entry(body);
  if (step) emit_machine_step<rule::Rk4>(cache ? step_body : body, states_, cache);
  next_loads(ws);
  align(16);
  L(body);
  pool_from_ = std::min(depth, kRegisters);
  pool_to_ = kCacheTop + 1;
  forget_cache();
  if (!emit_body(ws)) return false;
  if (cache) {
    align(16);
    L(step_body);
    cache_states_ = states_;
    pool_to_ = kCacheTop + 1 - 2 * states_;
    forget_cache();
    for (int k = 1; k <= states_; ++k) state_valid_[k] = true;
    const bool made = emit_body(ws);
    cache_states_ = 0;
    if (!made) return false;
  }
  setProtectModeRE();
  entry_ = getCode<Entry>();
  if (step)
    rk4_steps_ =
        reinterpret_cast<Rk4Steps>(reinterpret_cast<std::uintptr_t>(getCode()) + step_offset_);
  return true;
}

bool X86Segment::emit_body(Workspace& ws) {
  using Xbyak::Operand;
  using Xbyak::Xmm;
  Xbyak::Label leave;
  sub(rsp, kFrameBytes);
  int depth = 0;
  for (CodeRecord* c = ws.code.data();; ++c) {
    const Op op = static_cast<Op>(c->op);
    record_ = static_cast<std::size_t>(c - ws.code.data());
    switch (op) {
      case Op::kEnd:
        if (cached()) {
          // Every derivative in its register, also after an exit.
          Xbyak::Label out;
          for (int k = 1; k <= cache_states_; ++k)
            if (!derivative_valid_[k])
              movss(derivative_register(k), real(sim::kDerivativeOffset + k));
          xor_(eax, eax);
          jmp(out);
          L(leave);
          for (int k = 1; k <= cache_states_; ++k)
            movss(derivative_register(k), real(sim::kDerivativeOffset + k));
          L(out);
        } else {
          xor_(eax, eax);
          L(leave);
        }
        add(rsp, kFrameBytes);
        ret();
        return true;
      case Op::kPushZero:
        if (in_register(depth)) {
          xorpd(Xmm(depth), Xmm(depth));
        } else {
          mov(home(depth), 0);
        }
        break;
      case Op::kLoad:
        if (single_precision_statement(c)) {
          c += 3;  // the whole statement, the stack as before it
          continue;
        }
        if (copy_statement(c)) {
          c += 1;
          continue;
        }
        if (operand_in_register(depth, c->slot, static_cast<Op>(c[1].op))) {
          ++c;  // the operation that took it, the stack as before the load
          continue;
        }
        load(depth, c->slot);
        break;
      case Op::kStorePop:
        store_pop(depth, c->slot);
        break;
      case Op::kAdd:
        binary(depth, [this](const Xmm& a, const Operand& b) { addsd(a, b); });
        break;
      case Op::kSubtract:
        binary(depth, [this](const Xmm& a, const Operand& b) { subsd(a, b); });
        break;
      case Op::kMultiply:
        binary(depth, [this](const Xmm& a, const Operand& b) { mulsd(a, b); });
        break;
      case Op::kDivide:
        binary(depth, [this](const Xmm& a, const Operand& b) { divsd(a, b); });
        break;
      case Op::kAbs:
        absolute(depth);
        break;
      case Op::kSqrt:
        square_root(depth);
        break;
      case Op::kSlotItem:
      case Op::kArrayItem:
        break;  // read by the routine in front of them
      default:
        if (routine_for(op) == nullptr) return false;
        call_routine(op, c, depth, leave);
        c += inline_records(op);
        break;
    }
    if (op != Op::kLoad) {
      // The result's register, and the popped one a store rounds in place.
      written(depth + op_info(op).stack - 1);
      if (op == Op::kStorePop) written(depth - 1);
    }
    depth += op_info(op).stack;
    if (depth < 0 || depth > kOperandStackDepth) return false;
  }
}

std::size_t records_in_segment(const Workspace& ws) {
  std::size_t n = 1;
  while (n < ws.code.size() && ws.code[n - 1].op != static_cast<uint8_t>(Op::kEnd)) ++n;
  return n;
}

}  // namespace

void prepare_native_segment(Workspace& ws) {
  ws.native_code.reset();
  if (!ws.native_engine) return;
  try {
    auto segment = std::make_unique<X86Segment>(
        kFixedBytes + 2 * kBytesPerRecord * records_in_segment(ws) +
        kBytesPerState * static_cast<std::size_t>(std::min(ws.state_count, kMostStepStates)));
    if (segment->translate(ws)) ws.native_code = std::move(segment);
  } catch (const std::exception&) {
    // No room for the code, or no mapping: the portable engine runs it.
  }
}

NativeEntry native_entry(const Workspace& ws) {
  if (!ws.native_code || !ws.native_engine) return nullptr;
  return static_cast<const X86Segment&>(*ws.native_code).entry();
}

const void* native_code_address(const Workspace& ws) {
  return reinterpret_cast<const void*>(native_entry(ws));
}

bool native_rk4_steps(const Workspace& ws) {
  if (!native_entry(ws)) return false;
  const auto& segment = static_cast<const X86Segment&>(*ws.native_code);
  return segment.states() == ws.state_count && segment.rk4_steps() != nullptr;
}

// The machine loop over the interval, and what ended it raised.
void native_rk4_interval(Workspace& ws, SegmentRun& run, const IntervalEnd& end) {
  const auto& segment = static_cast<const X86Segment&>(*ws.native_code);
  PreciseState& p = ws.precise;
  Rk4Loop loop{p.x.data(), &p.t,      &p.half_step,     end.point,
               end.dt,     end.steps, kStepsPerKeyPoll, Rk4Exit::kEvaluation,
               &ws,        nullptr};
  const int status = segment.rk4_steps()(&run, &loop);
  switch (loop.exit) {
    case Rk4Exit::kEvaluation:
      // An error or a `term` condition: end_segment raises it.
      end_segment(run, status);
      return;
    case Rk4Exit::kCannotAdvance:
      raise(kSpecifyTmax);
    case Rk4Exit::kIntervalDone:
      return;
    case Rk4Exit::kKey:
      if (loop.thrown) std::rethrow_exception(loop.thrown);
      raise(kStopRunKey);
  }
}

void run_native_segment(Workspace& ws) {
  SegmentRun run = start_segment(ws);
  end_segment(run, native_entry(ws)(&run));
}

#else

void prepare_native_segment(Workspace& ws) {
  ws.native_code.reset();
}

NativeEntry native_entry(const Workspace&) {
  return nullptr;
}

const void* native_code_address(const Workspace&) {
  return nullptr;
}

bool native_rk4_steps(const Workspace&) {
  return false;
}

// Not called: there is no machine step. The stepper's own loop.
void native_rk4_interval(Workspace& ws, SegmentRun&, const IntervalEnd& end) {
  auto evaluate = [&ws] { run_portable_segment(ws); };
  rules::rk4(ws, evaluate, end);
}

void run_native_segment(Workspace& ws) {
  run_portable_segment(ws);
}

#endif

}  // namespace veskal
