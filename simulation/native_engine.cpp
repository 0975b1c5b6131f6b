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
// it: the evaluation's, and the RK4 step's, which carries out one whole
// step of the classical rule around four calls of it: the stage updates of
// every state unrolled, exactly the operations, precisions and order of the
// C++ rule (rules::rk4), the flags read and the end tested per evaluation,
// and no register spilled around the calls. It returns at the first
// evaluation that ends with an error or a `term` condition met. Where the
// registers allow, the step calls a copy of the segment of its own that
// takes the states and gives back the derivatives in registers (kCacheTop).
//
// The code area is mapped writable while it is emitted, then read and
// execute only; it is unmapped with the object that holds it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "simulation/emitter.h"
#include "simulation/engines.h"
#include "simulation/runtime_routines.h"

#if VESKAL_MACHINE_CODE  // set by the build: xbyak found, for x86-64
#define VESKAL_NATIVE_X86 1
#include <xbyak/xbyak.h>
#endif

namespace veskal {

#ifdef VESKAL_NATIVE_X86

namespace {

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
constexpr std::size_t kBytesPerState = 256;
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
  NativeRk4Step rk4_step() const { return rk4_step_; }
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
  void took_load(int kept);
  void stored(int slot, const Xbyak::Xmm& value);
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
  void keep_load(int slot, const Xbyak::Xmm& value);
  void drop_load(int slot);
  void next_loads(const Workspace& ws);
  void absolute(int depth);
  void square_root(int depth);
  void call_routine(Op op, CodeRecord* record, int depth, const Xbyak::Label& leave);
  void emit_entry(const Xbyak::Label& body);
  void emit_rk4_step(const Xbyak::Label& body, int n, bool cache);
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
  // again with no store to it and no routine call between, or kNever.
  static constexpr std::size_t kNever = SIZE_MAX;
  struct Kept {
    int slot = -1;
    std::size_t next = kNever;
  };
  std::array<Kept, 16> pool_{};
  int pool_from_ = 0;
  int pool_to_ = 0;
  std::vector<std::size_t> next_load_;
  std::vector<std::size_t> next_store_;  // the first store-pop after record i
  std::size_t record_ = 0;
  // The slot whose value, as a load gives it, each operand stack register
  // still holds since that load, or -1.
  std::array<int, kRegisters> holds_{};
  int holder(int slot) const;
  void written(int position);

  Entry entry_ = nullptr;
  NativeRk4Step rk4_step_ = nullptr;
  int states_ = 0;
  std::size_t rk4_step_offset_ = 0;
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
    if (const int kept = kept_register(slot); kept >= 0) took_load(kept);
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
    took_load(kept);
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
// same; the operation is done on the floats. Not where a or b is held in a
// register. True when the four records have been emitted so.
bool X86Segment::single_precision_statement(const CodeRecord* c) {
  if (static_cast<Op>(c[1].op) != Op::kLoad) return false;
  const Op op = static_cast<Op>(c[2].op);
  if (op != Op::kAdd && op != Op::kSubtract && op != Op::kMultiply && op != Op::kDivide)
    return false;
  if (static_cast<Op>(c[3].op) != Op::kStorePop) return false;
  for (const int slot : {int{c[0].slot}, int{c[1].slot}}) {
    if (kept_register(slot) >= 0) return false;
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
  stored(c[3].slot, xmm15);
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
  if (kept >= 0) took_load(kept);
  return true;
}

// The pool register `kept` has served the load being emitted: it waits
// for the slot's next load, or is free.
void X86Segment::took_load(int kept) {
  Kept& k = pool_[static_cast<std::size_t>(kept)];
  k.next = next_load_[record_];
  if (k.next == kNever) k = Kept{};
}

// `y = a`: the float through the operand stack, as the portable engine
// copies it (a signalling NaN comes out quiet, with the invalid flag).
bool X86Segment::copy_statement(const CodeRecord* c) {
  if (static_cast<Op>(c[1].op) != Op::kStorePop) return false;
  movss(xmm15, real(c[0].slot));
  cvtss2sd(xmm15, xmm15);
  cvtsd2ss(xmm15, xmm15);
  if (const int kept = kept_register(c[0].slot); kept >= 0) took_load(kept);
  stored(c[1].slot, xmm15);
  return true;
}

int X86Segment::kept_register(int slot) const {
  for (int r = pool_from_; r < pool_to_; ++r)
    if (pool_[static_cast<std::size_t>(r)].slot == slot) return r;
  return -1;
}

// Kept when the slot is loaded again, in a free register or in place of
// the one whose next load is farthest away, when that is farther still.
void X86Segment::keep_load(int slot, const Xbyak::Xmm& value) {
  const std::size_t next = next_load_[record_];
  // Loaded again within the statement: the stack register holds it still.
  if (next == kNever || next < next_store_[record_]) return;
  int chosen = -1;
  std::size_t farthest = next;
  for (int r = pool_from_; r < pool_to_; ++r) {
    const Kept& k = pool_[static_cast<std::size_t>(r)];
    if (k.slot < 0) {
      chosen = r;
      break;
    }
    if (k.next > farthest) {
      farthest = k.next;
      chosen = r;
    }
  }
  if (chosen < 0) return;
  pool_[static_cast<std::size_t>(chosen)] = Kept{slot, next};
  movapd(Xbyak::Xmm(chosen), value);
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
      last[slot] = kNever;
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
  stored(slot, value);
}

// The slot's new value, rounded already, in `value`.
void X86Segment::stored(int slot, const Xbyak::Xmm& value) {
  movss(real(slot), value);
  drop_load(slot);
  for (int& h : holds_)
    if (h == slot) h = -1;
  if (!cached()) return;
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

// The RK4 step, for at most kMostStepStates states: int (SegmentRun* run, double* x, double* t,
// float* half_step): the body of rules::rk4's loop up to its interval test. The frame holds h, h/2,
// h/6 and the stage sums K1 and K2.
void X86Segment::emit_rk4_step(const Xbyak::Label& body, int n, bool cache) {
  rk4_step_offset_ = getSize();
  const int h_at = 0;
  const int half_at = 4;
  const int sixth_at = 8;
  const int k1_at = 16;
  const int k2_at = k1_at + 4 * (n + 1);
  const int locals = (k2_at + 4 * (n + 1) + 15) / 16 * 16;  // keeps the calls aligned
  const auto sum1 = [&](int k) { return dword[rsp + k1_at + 4 * k]; };
  const auto sum2 = [&](int k) { return dword[rsp + k2_at + 4 * k]; };
  const auto x = [&](int k) { return qword[r13 + 8 * k]; };
  const auto d = [&](int k) { return real(sim::kDerivativeOffset + k); };
  Xbyak::Label done;
  push(rbx);
  push(r12);
  push(r13);
  push(r14);
  push(r15);
  sub(rsp, locals);
  mov(r12, rdi);
  mov(rbx, ptr[rdi + offsetof(SegmentRun, r)]);
  mov(r13, rsi);
  mov(r14, rdx);
  mov(r15, rcx);
  mov(real(sim::kStepStart), 0xBF800000);  // -1
  // h, half = h * 0.5f (also the workspace's half step), sixth = h / 6.
  movss(xmm0, real(slot::kDT));
  movss(dword[rsp + h_at], xmm0);
  mov(eax, 0x3F000000);  // 0.5f
  movd(xmm2, eax);
  movss(xmm1, xmm0);
  mulss(xmm1, xmm2);
  movss(dword[rsp + half_at], xmm1);
  movss(dword[r15], xmm1);
  cvtss2sd(xmm3, xmm0);
  mov(rax, 0x4018000000000000ull);  // 6.0
  movq(xmm4, rax);
  divsd(xmm3, xmm4);
  movsd(qword[rsp + sixth_at], xmm3);
  // With the step's own copy of the segment, the states go to it in
  // registers and the derivatives come back in registers (kCacheTop).
  cache_states_ = cache ? n : 0;
  const auto derivative = [&](int k, bool in_register) {
    if (in_register)
      movaps(xmm0, derivative_register(k));
    else
      movss(xmm0, d(k));
  };
  const auto publish = [&](int k) {
    movss(real(k), xmm0);
    if (cache) {
      xorps(state_register(k), state_register(k));
      cvtss2sd(state_register(k), xmm0);
    }
  };
  // xmm0 := X + xmm0 widened, X the first operand (the NaN of a sum of two
  // is the first one's).
  const auto plus_state = [&](int k) {
    cvtss2sd(xmm0, xmm0);
    movsd(xmm4, x(k));
    addsd(xmm4, xmm0);
    movapd(xmm0, xmm4);
  };
  // K := D; S := X + K * half, for K1 and then K2.
  const auto first = [&](auto keep, bool in_register) {
    movss(xmm1, dword[rsp + half_at]);
    for (int k = 1; k <= n; ++k) {
      derivative(k, in_register);
      movss(keep(k), xmm0);
      mulss(xmm0, xmm1);
      plus_state(k);
      cvtsd2ss(xmm0, xmm0);
      publish(k);
    }
  };
  const auto advance_t = [&] {
    movss(xmm0, dword[rsp + half_at]);
    cvtss2sd(xmm0, xmm0);
    addsd(xmm0, qword[r14]);
    movsd(qword[r14], xmm0);
  };
  first(sum1, false);
  advance_t();
  evaluation(body, done);
  first(sum2, cache);
  evaluation(body, done);
  // S := X + D * h; K2 := 2 (K2 + D).
  movss(xmm1, dword[rsp + h_at]);
  mov(eax, 0x40000000);  // 2.0f
  movd(xmm2, eax);
  for (int k = 1; k <= n; ++k) {
    derivative(k, cache);
    movss(xmm3, sum2(k));
    addss(xmm3, xmm0);
    mulss(xmm3, xmm2);
    movss(sum2(k), xmm3);
    mulss(xmm0, xmm1);
    plus_state(k);
    cvtsd2ss(xmm0, xmm0);
    publish(k);
  }
  advance_t();
  evaluation(body, done);
  // X := X + (K2 + K1 + D) sixth, published into S.
  movsd(xmm1, qword[rsp + sixth_at]);
  for (int k = 1; k <= n; ++k) {
    movss(xmm0, sum2(k));
    addss(xmm0, sum1(k));
    if (cache)
      addss(xmm0, derivative_register(k));
    else
      addss(xmm0, d(k));
    cvtss2sd(xmm0, xmm0);
    mulsd(xmm0, xmm1);
    movsd(xmm4, x(k));
    addsd(xmm4, xmm0);
    movsd(x(k), xmm4);
    cvtsd2ss(xmm0, xmm4);
    movss(real(k), xmm0);
  }
  cache_states_ = 0;
  xor_(eax, eax);
  L(done);
  add(rsp, locals);
  pop(r15);
  pop(r14);
  pop(r13);
  pop(r12);
  pop(rbx);
  ret();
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
  if (step) emit_rk4_step(cache ? step_body : body, states_, cache);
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
    rk4_step_ = reinterpret_cast<NativeRk4Step>(reinterpret_cast<std::uintptr_t>(getCode()) +
                                                rk4_step_offset_);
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

NativeRk4Step native_rk4_step(const Workspace& ws) {
  if (!native_entry(ws)) return nullptr;
  const auto& segment = static_cast<const X86Segment&>(*ws.native_code);
  return segment.states() == ws.state_count ? segment.rk4_step() : nullptr;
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

NativeRk4Step native_rk4_step(const Workspace&) {
  return nullptr;
}

void run_native_segment(Workspace& ws) {
  run_portable_segment(ws);
}

#endif

}  // namespace veskal
