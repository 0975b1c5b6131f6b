// The tapes' machine code. Each tape becomes one function in a code area
// shared by all of them, which is writable only while a function is added
// and executable otherwise. The values of the stack live in xmm0..xmm7;
// every call (the flag test, a built-in function, `^`) saves the live ones
// in the frame and loads them again. What stops the loop that carries out
// the operations stops the machine code at the same operation, with the
// same code for the caller.
#include "language/tape_machine_code.h"

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "language/evaluator.h"
#include "language/tape_operations.h"

#if defined(__x86_64__) && __has_include(<xbyak/xbyak.h>)
#define VESKAL_TAPE_X86 1
#include <xbyak/xbyak.h>
#endif

namespace veskal {

using namespace tape;  // NOLINT: the operation codes

#ifdef VESKAL_TAPE_X86

namespace {

constexpr std::size_t kAreaBytes = std::size_t{1} << 20;
// More than the longest tape takes: 258 operations of at most some 130
// bytes (a flag test with eight values saved and loaded again).
constexpr std::size_t kMostTapeBytes = 64 * 1024;
constexpr int kStackRegisters = 8;
constexpr int kFrameBytes = 48;      // eight saved values, a built-in's argument, padding
constexpr int kArgumentOffset = 32;  // where a call's float argument goes

int flags_raised() {
  return std::fetestexcept(kReportedFlags);
}

class TapeArea final : public NativeCode, public Xbyak::CodeGenerator {
 public:
  TapeArea() : Xbyak::CodeGenerator(kAreaBytes, Xbyak::DontSetProtectRWE) { setProtectModeRE(); }

  bool has_room() const { return getSize() + kMostTapeBytes <= kAreaBytes; }
  TapeEntry emit(const TapeOp* ops);
  void clear() {
    setProtectModeRW();
    reset();
    setProtectModeRE();
  }

 private:
  // Writable while a function is added, executable again on every way out.
  class Writable {
   public:
    explicit Writable(TapeArea& a) : a_(a) { a_.setProtectModeRW(); }
    Writable(const Writable&) = delete;
    Writable& operator=(const Writable&) = delete;
    ~Writable() { a_.setProtectModeRE(); }

   private:
    TapeArea& a_;
  };

  static Xbyak::Xmm value(int k) { return Xbyak::Xmm(k); }
  void save(int from, int to) {
    for (int k = from; k < to; ++k) movss(dword[rsp + 4 * k], value(k));
  }
  void restore(int from, int to) {
    for (int k = from; k < to; ++k) movss(value(k), dword[rsp + 4 * k]);
  }
  void call_function(const void* f) {
    mov(rax, reinterpret_cast<std::uintptr_t>(f));
    call(rax);
  }
  // The flag test with `depth` values live; a flag raised stops it.
  void flag_test(int depth, const Xbyak::Label& stop) {
    save(0, depth);
    call_function(reinterpret_cast<const void*>(&flags_raised));
    test(eax, eax);
    jnz(stop, T_NEAR);
    restore(0, depth);
  }
  // The active bit of a name; an inactive one stops it.
  void active(const SymbolEntry* e, const Xbyak::Label& stop) {
    mov(rax, reinterpret_cast<std::uintptr_t>(e));
    test(byte[rax + offsetof(SymbolEntry, active)], 1);
    jz(stop, T_NEAR);
  }
  // A load, into `x`, of what the loop's load of the same form reads.
  void load(uint8_t form, const TapeOp& op, const Xbyak::Xmm& x, const Xbyak::Label& stop) {
    if (form == kNumber) {
      uint32_t bits;
      static_assert(sizeof bits == sizeof op.value);
      std::memcpy(&bits, &op.value, sizeof bits);
      mov(eax, bits);
      movd(x, eax);
      return;
    }
    active(op.entry, stop);
    movsx(ecx, word[rax + offsetof(SymbolEntry, value_index)]);
    if (form == kReal) {
      cmp(ecx, kRealSlots);
      jae(stop, T_NEAR);  // a negative index too
      movss(x, dword[rbx + rcx * 4]);
    } else {
      cmp(ecx, kIntegerSlots);
      jae(stop, T_NEAR);
      movsx(eax, word[r12 + rcx * 2]);
      pxor(x, x);
      cvtsi2ss(x, eax);
    }
  }
  void arithmetic(int name, const Xbyak::Xmm& l, const Xbyak::Xmm& r, const Xbyak::Label& stop) {
    switch (name) {
      case kAdd:
        addss(l, r);
        break;
      case kSubtract:
        subss(l, r);
        break;
      case kMultiply:
        mulss(l, r);
        break;
      default: {  // kDivide: a zero divisor stops it
        Xbyak::Label divide;
        xorps(xmm14, xmm14);
        ucomiss(r, xmm14);
        jp(divide);
        je(stop, T_NEAR);
        L(divide);
        divss(l, r);
        break;
      }
    }
  }
  // The comparison's result, with the instruction the loop's comparison
  // uses (the ordered ones signal on any NaN, equality on a signalling one).
  void comparison(int name, const Xbyak::Xmm& l, const Xbyak::Xmm& r) {
    const Xbyak::Address result = byte[r14];
    switch (name) {
      case kNotEqual:
        ucomiss(l, r);
        setp(al);
        setne(cl);
        or_(al, cl);
        mov(result, al);
        break;
      case kEqual:
        ucomiss(l, r);
        setnp(al);
        sete(cl);
        and_(al, cl);
        mov(result, al);
        break;
      case kLess:
        comiss(r, l);
        seta(result);
        break;
      case kLessEqual:
        comiss(r, l);
        setae(result);
        break;
      case kGreater:
        comiss(l, r);
        seta(result);
        break;
      default:  // kGreaterEqual
        comiss(l, r);
        setae(result);
        break;
    }
  }
};

// The deepest the stack goes; more than the registers hold: -1.
int deepest(const TapeOp* ops) {
  int depth = 0;
  int most = 0;
  for (const TapeOp* op = ops; op->code != kEnd; ++op) {
    const uint8_t c = op->code;
    if (c == kNumber || c == kReal || c == kInteger) {
      ++depth;
    } else if (c == kPower) {
      --depth;
    } else if (c >= kAdd && c <= kDivideI) {
      if ((c - kAdd) % 4 == 0) --depth;
    } else if (c >= kNotEqual && c <= kGreaterI) {
      depth -= (c - kNotEqual) % 4 == 0 ? 2 : 1;
    }
    if (depth > most) most = depth;
  }
  return most <= kStackRegisters ? most : -1;
}

TapeEntry TapeArea::emit(const TapeOp* ops) {
  Writable writable(*this);
  const std::size_t start = getSize();
  Xbyak::Label leave;
  Xbyak::Label stop_before_test;
  Xbyak::Label stop_after_test;
  bool tested = false;
  auto stop = [&]() -> const Xbyak::Label& { return tested ? stop_after_test : stop_before_test; };

  push(rbx);
  push(r12);
  push(r13);
  push(r14);
  push(r15);
  sub(rsp, kFrameBytes);
  mov(rbx, rdi);  // the REAL store
  mov(r12, rsi);  // the INTEGER store
  mov(r13, rdx);  // the value
  mov(r14, rcx);  // the result
  mov(r15, r8);   // the workspace

  int depth = 0;
  for (const TapeOp* op = ops;; ++op) {
    const uint8_t c = op->code;
    if (c == kEnd) {
      if (depth == 1) movss(dword[r13], xmm0);
      xor_(eax, eax);
      break;
    }
    if (c == kNumber || c == kReal || c == kInteger) {
      load(c, *op, value(depth), stop());
      ++depth;
    } else if (c >= kAdd && c <= kDivideI) {
      const int name = kAdd + (c - kAdd) / 4 * 4;
      const int form = (c - kAdd) % 4;
      if (form == 0) {
        arithmetic(name, value(depth - 2), value(depth - 1), stop());
        --depth;
      } else {
        load(static_cast<uint8_t>(kNumber + form - 1), *op, xmm15, stop());
        arithmetic(name, value(depth - 1), xmm15, stop());
      }
    } else if (c >= kNotEqual && c <= kGreaterI) {
      const int name = kNotEqual + (c - kNotEqual) / 4 * 4;
      const int form = (c - kNotEqual) % 4;
      if (form == 0) {
        comparison(name, value(depth - 2), value(depth - 1));
        depth -= 2;
      } else {
        load(static_cast<uint8_t>(kNumber + form - 1), *op, xmm15, stop());
        comparison(name, value(depth - 1), xmm15);
        --depth;
      }
    } else {
      switch (c) {
        case kPower:
          save(0, depth);
          movss(dword[rsp + kArgumentOffset], value(depth - 2));
          movss(xmm0, dword[rsp + 4 * (depth - 1)]);
          lea(rdi, ptr[rsp + kArgumentOffset]);
          call_function(reinterpret_cast<const void*>(&power_value));
          test(al, al);
          jz(stop(), T_NEAR);
          restore(0, depth - 2);
          movss(value(depth - 2), dword[rsp + kArgumentOffset]);
          --depth;
          break;
        case kTest:
          flag_test(depth, stop());
          tested = true;
          break;
        case kSettle:
          flag_test(depth, stop());
          break;
        case kBuiltin:
          active(op->entry, stop());
          save(0, depth - 1);
          movss(dword[rsp + kArgumentOffset], value(depth - 1));
          mov(rdi, r15);
          mov(esi, op->detail);
          lea(rdx, ptr[rsp + kArgumentOffset]);
          call_function(reinterpret_cast<const void*>(&builtin_value));
          test(al, al);
          jz(stop(), T_NEAR);
          restore(0, depth - 1);
          movss(value(depth - 1), dword[rsp + kArgumentOffset]);
          break;
        default: {  // kAndThen, kOrElse
          Xbyak::Label go_on;
          cmp(byte[r14], 0);
          if (c == kAndThen)
            jne(go_on, T_NEAR);
          else
            je(go_on, T_NEAR);
          if (op->detail != 0) flag_test(0, stop());
          mov(eax, 1);
          jmp(leave, T_NEAR);
          L(go_on);
          break;
        }
      }
    }
  }
  jmp(leave, T_NEAR);
  L(stop_before_test);
  mov(eax, 2);
  jmp(leave, T_NEAR);
  L(stop_after_test);
  mov(eax, 3);
  L(leave);
  add(rsp, kFrameBytes);
  pop(r15);
  pop(r14);
  pop(r13);
  pop(r12);
  pop(rbx);
  ret();
  return reinterpret_cast<TapeEntry>(const_cast<uint8_t*>(getCode()) + start);
}

}  // namespace

TapeEntry make_tape_code(ExpressionTapes& tapes, const TapeOp* ops, bool& full) {
  full = false;
  if (deepest(ops) < 0) return nullptr;
  if (!tapes.machine_code) tapes.machine_code = std::make_unique<TapeArea>();
  auto& area = static_cast<TapeArea&>(*tapes.machine_code);
  if (!area.has_room()) {
    full = true;
    return nullptr;
  }
  return area.emit(ops);
}

void clear_tape_code(ExpressionTapes& tapes) {
  if (tapes.machine_code) static_cast<TapeArea&>(*tapes.machine_code).clear();
}

#else

TapeEntry make_tape_code(ExpressionTapes&, const TapeOp*, bool& full) {
  full = false;
  return nullptr;
}

void clear_tape_code(ExpressionTapes&) {}

#endif

}  // namespace veskal
