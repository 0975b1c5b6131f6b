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
// The code area is mapped writable while it is emitted, then read and
// execute only; it is unmapped with the object that holds it.
#include <cstddef>
#include <exception>
#include <memory>

#include "simulation/emitter.h"
#include "simulation/engines.h"
#include "simulation/runtime_routines.h"

#if defined(__x86_64__) && __has_include(<xbyak/xbyak.h>)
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

class X86Segment final : public NativeCode, private Xbyak::CodeGenerator {
 public:
  using Entry = NativeEntry;

  explicit X86Segment(std::size_t bytes) : Xbyak::CodeGenerator(bytes, Xbyak::DontSetProtectRWE) {}

  // Emits the code for the segment in the workspace and makes it
  // executable; false when the segment holds what this engine cannot take.
  bool translate(Workspace& ws);
  Entry entry() const { return entry_; }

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
  void load(int depth, int slot);
  void store_pop(int depth, int slot);
  void absolute(int depth);
  void square_root(int depth);
  void call_routine(Op op, CodeRecord* record, int depth, const Xbyak::Label& leave);

  Entry entry_ = nullptr;
};

void X86Segment::load(int depth, int slot) {
  if (in_register(depth)) {
    cvtss2sd(Xbyak::Xmm(depth), real(slot));
  } else {
    cvtss2sd(xmm15, real(slot));
    movsd(home(depth), xmm15);
  }
}

void X86Segment::store_pop(int depth, int slot) {
  const int top = depth - 1;
  if (in_register(top)) {
    cvtsd2ss(xmm14, Xbyak::Xmm(top));
  } else {
    cvtsd2ss(xmm14, home(top));
  }
  movss(real(slot), xmm14);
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
    sqrtsd(xmm15, home(top));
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
}

bool X86Segment::translate(Workspace& ws) {
  using Xbyak::Operand;
  using Xbyak::Xmm;
  Xbyak::Label leave;
  push(rbx);
  push(r12);
  sub(rsp, kFrameBytes);
  mov(r12, rdi);
  mov(rbx, ptr[rdi + offsetof(SegmentRun, r)]);

  int depth = 0;
  for (CodeRecord* c = ws.code.data();; ++c) {
    const Op op = static_cast<Op>(c->op);
    switch (op) {
      case Op::kEnd:
        xor_(eax, eax);
        L(leave);
        add(rsp, kFrameBytes);
        pop(r12);
        pop(rbx);
        ret();
        setProtectModeRE();
        entry_ = getCode<Entry>();
        return true;
      case Op::kPushZero:
        if (in_register(depth)) {
          xorpd(Xmm(depth), Xmm(depth));
        } else {
          mov(home(depth), 0);
        }
        break;
      case Op::kLoad:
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
    auto segment =
        std::make_unique<X86Segment>(kFixedBytes + kBytesPerRecord * records_in_segment(ws));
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

void run_native_segment(Workspace& ws) {
  run_portable_segment(ws);
}

#endif

}  // namespace veskal
