// The tapes' machine code. Each tape becomes one function in a code area
// shared by all of them, which is writable only while a function is added
// and executable otherwise. The values of the stack live in xmm0..xmm7;
// every call (the flag test, a built-in function, `^`) saves the live ones
// in the frame and loads them again. What stops the loop that carries out
// the operations stops the machine code at the same operation, with the
// same code for the caller.
//
// The flag tests are left out where they cannot find a flag: every value
// loaded and every result is tested to be finite (a value that is not stops
// the code, and the evaluator reads the text), and the four operations and
// the comparisons raise no reported flag on finite operands with a finite
// result. What remains is what the flags held when the code began, which
// the first test finds; it is left out too where the workspace knows them
// clear (a tape's code that ends leaves them so). `^` and the built-in
// functions that may raise a flag of their own are followed by the tests
// as the evaluator makes them.
#include "language/tape_machine_code.h"

#include <bit>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/builtin_functions.h"
#include "language/evaluator.h"
#include "language/tape_operations.h"

#if VESKAL_MACHINE_CODE  // set by the build: xbyak found, for x86-64
#define VESKAL_TAPE_X86 1
#include <sys/mman.h>
#include <xbyak/xbyak.h>
#endif

namespace veskal {

using namespace tape;  // NOLINT: the operation codes

#ifdef VESKAL_TAPE_X86

namespace {

// Room for some thousand tapes; when it is full, everything kept goes and
// the area is filled again.
constexpr std::size_t kAreaBytes = std::size_t{256} << 10;
// More than a tape's code takes: the checks of its text, some 26 bytes a
// word, and at most some 170 bytes an operation (a built-in function's
// call with seven values saved and loaded again).
std::size_t most_bytes(const ExpressionTape& tape, int operations) {
  return 512 + 40 * static_cast<std::size_t>(tape.words) +
         256 * static_cast<std::size_t>(operations);
}
constexpr int kStackRegisters = 8;
constexpr uint32_t kExponentBits = 0x7f800000;
constexpr uint32_t kMagnitudeBits = 0x7fffffff;
constexpr uint32_t kLargestTruncated = 0x46fffe00;  // 32767.0f
static_assert(std::bit_cast<uint32_t>(32767.0f) == kLargestTruncated);

// The built-in functions that raise no reported flag of their own on a
// finite argument: what they give is exact or chosen by comparisons.
constexpr bool flagless_builtin(int code) {
  switch (code) {
    case fn::kAbs:
    case fn::kTrnc:
    case fn::kLim:
    case fn::kSgn:
    case fn::kSat:
    case fn::kDeadz:
    case fn::kDeadc:
    case fn::kSwtch:
      return true;
    default:
      return false;
  }
}

constexpr int kFrameBytes = 40;      // eight saved values and a call's argument
constexpr int kArgumentOffset = 32;  // where a call's float argument goes

// The byte offset of a member inside the workspace, for addressing it from
// the workspace's address.
template <typename T>
int32_t offset_in(const Workspace& ws, const T& member) {
  return static_cast<int32_t>(reinterpret_cast<const char*>(&member) -
                              reinterpret_cast<const char*>(&ws));
}

// The code area's pages come straight from the system, apart from the
// heap. A base of the area's own, so that it is there before the area.
struct PageAllocator : Xbyak::Allocator {
  uint8_t* alloc(std::size_t size) override {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    size_ = size;
    return static_cast<uint8_t*>(p);
  }
  void free(uint8_t* p) override {
    if (p) munmap(p, size_);
  }

 private:
  std::size_t size_ = 0;
};

class TapeArea final : private PageAllocator, public NativeCode, public Xbyak::CodeGenerator {
 public:
  // Every page is touched at once (filled with int3, which stops a stray
  // jump), so that the session's size does not grow as functions are added.
  TapeArea()
      : Xbyak::CodeGenerator(kAreaBytes, Xbyak::DontSetProtectRWE,
                             static_cast<PageAllocator*>(this)) {
    std::memset(top_, 0xCC, kAreaBytes);
    setProtectModeRE();
  }

  bool has_room(std::size_t bytes) const { return getSize() + bytes <= kAreaBytes; }
  TapeEntry emit(Workspace& ws, ExpressionTapes& tapes, const ExpressionTape& tape, int from,
                 bool condition);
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
  // rdx holds the workspace's address, r8 the tapes'; a call takes both.
  void bases() {
    mov(rdx, reinterpret_cast<std::uintptr_t>(ws_));
    mov(r8, reinterpret_cast<std::uintptr_t>(tapes_));
  }
  Xbyak::Address field(int32_t offset, int size) {
    switch (size) {
      case 1:
        return byte[rdx + offset];
      case 2:
        return word[rdx + offset];
      case 4:
        return dword[rdx + offset];
      default:
        return qword[rdx + offset];
    }
  }
  void save(int from, int to) {
    for (int k = from; k < to; ++k) movss(dword[rsp + 4 * k], value(k));
  }
  void restore(int from, int to) {
    for (int k = from; k < to; ++k) movss(value(k), dword[rsp + 4 * k]);
  }
  void call_function(const void* f) {
    mov(rax, reinterpret_cast<std::uintptr_t>(f));
    call(rax);
    bases();
  }
  // The flag test with `depth` values live; a flag raised stops it.
  void flag_test(int depth, const Xbyak::Label& stop) {
    save(0, depth);
    mov(edi, kReportedFlags);
    call_function(reinterpret_cast<const void*>(&std::fetestexcept));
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
  // A value that is not finite (its exponent all ones) stops it.
  void finite(const Xbyak::Xmm& x, const Xbyak::Label& stop) {
    movd(eax, x);
    and_(eax, kExponentBits);
    cmp(eax, kExponentBits);
    je(stop, T_NEAR);
  }
  // trnc of the finite value in `x`, as the built-in function makes it: one
  // beyond +-32767 stops it (the function's error); the conversions are
  // exact, and the sign of a zero result is the argument's.
  void truncate(const Xbyak::Xmm& x, const Xbyak::Label& stop) {
    movd(eax, x);
    mov(ecx, eax);
    and_(eax, kMagnitudeBits);
    cmp(eax, kLargestTruncated);
    ja(stop, T_NEAR);
    and_(ecx, ~kMagnitudeBits);
    cvttss2si(eax, x);
    pxor(xmm14, xmm14);
    cvtsi2ss(xmm14, eax);
    movd(eax, xmm14);
    or_(eax, ecx);
    movd(x, eax);
  }
  // A load, into `x`, of what the loop's load of the same form reads; a
  // REAL scalar that is not finite stops it.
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
      movss(x, dword[rdx + rcx * 4 + offset_in(*ws_, ws_->real_store)]);
      finite(x, stop);
    } else {
      cmp(ecx, kIntegerSlots);
      jae(stop, T_NEAR);
      movsx(eax, word[rdx + rcx * 2 + offset_in(*ws_, ws_->integer_store)]);
      pxor(x, x);
      cvtsi2ss(x, eax);
    }
  }
  // The text from `from`, the symbol generation, the switches and the
  // room on the evaluator's stacks, as the tape was made for them.
  void still_valid(const ExpressionTapes& t, const ExpressionTape& tape, int from,
                   const Xbyak::Label& invalid) {
    cmp(field(offset_in(*ws_, ws_->keep_expressions), 1), 0);
    je(invalid, T_NEAR);
    cmp(field(offset_in(*ws_, ws_->whole_array_context), 4), 0);
    jne(invalid, T_NEAR);
    mov(rax, tape.generation);
    cmp(field(offset_in(*ws_, ws_->symbol_generation), 8), rax);
    jne(invalid, T_NEAR);
    const uint64_t* kept = &t.words[static_cast<std::size_t>(tape.first_word)];
    const int32_t text = offset_in(*ws_, ws_->text) + from;
    for (int i = 0; i < tape.words; ++i) {
      mov(rax, field(text + 8 * i, 8));
      if (i == tape.words - 1 && tape.last_mask != ~uint64_t{0}) {
        mov(rcx, tape.last_mask);
        and_(rax, rcx);
      }
      mov(rcx, kept[i]);
      cmp(rax, rcx);
      jne(invalid, T_NEAR);
    }
    mov(eax, field(offset_in(*ws_, ws_->real_top), 4));
    sub(eax, tape.real_need);
    mov(ecx, field(offset_in(*ws_, ws_->next_real), 4));
    add(ecx, 1);
    cmp(eax, ecx);
    jle(invalid, T_NEAR);
    mov(eax, field(offset_in(*ws_, ws_->operator_top), 4));
    add(eax, tape.operator_need);
    cmp(eax, kOperatorStackSize);
    jge(invalid, T_NEAR);
  }
  // The text position and the lookup state the evaluator leaves behind.
  void leave(int position, const LookupState& lookups) {
    mov(field(offset_in(*ws_, ws_->pos), 4), position);
    if (!lookups.kept) return;
    uint32_t head;
    uint16_t tail;
    std::memcpy(&head, lookups.name.data(), sizeof head);
    std::memcpy(&tail, lookups.name.data() + 4, sizeof tail);
    const int32_t name = offset_in(*ws_, ws_->name_buffer);
    mov(field(name, 4), head);
    mov(field(name + 4, 2), tail);
    mov(field(offset_in(*ws_, ws_->last_hash), 4), lookups.hash);
    mov(field(offset_in(*ws_, ws_->wanted_kind), 1), static_cast<int>(lookups.wanted));
  }
  // The operation, and its result tested to be finite.
  void arithmetic(int name, const Xbyak::Xmm& l, const Xbyak::Xmm& r, const Xbyak::Label& stop) {
    operation(name, l, r, stop);
    finite(l, stop);
  }
  void operation(int name, const Xbyak::Xmm& l, const Xbyak::Xmm& r, const Xbyak::Label& stop) {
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
    const Xbyak::Address result = byte[r8 + offsetof_result_];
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

  const Workspace* ws_ = nullptr;
  const ExpressionTapes* tapes_ = nullptr;
  int32_t offsetof_result_ = 0;
  int32_t offsetof_value_ = 0;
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

TapeEntry TapeArea::emit(Workspace& ws, ExpressionTapes& t, const ExpressionTape& tape, int from,
                         bool condition) {
  Writable writable(*this);
  ws_ = &ws;
  tapes_ = &t;
  offsetof_result_ = static_cast<int32_t>(reinterpret_cast<const char*>(&t.result) -
                                          reinterpret_cast<const char*>(&t));
  offsetof_value_ = static_cast<int32_t>(reinterpret_cast<const char*>(&t.value) -
                                         reinterpret_cast<const char*>(&t));
  const std::size_t start = getSize();
  Xbyak::Label done;
  Xbyak::Label invalid;
  Xbyak::Label stop_before_test;
  Xbyak::Label stop_after_test;
  Xbyak::Label forget;
  bool tested = false;
  // A flag may have been raised since the last test that a finite value
  // does not show.
  bool unfollowed = false;
  auto stop = [&]() -> const Xbyak::Label& { return tested ? stop_after_test : stop_before_test; };
  const Xbyak::Address flags_clear = field(offset_in(ws, ws.flags_clear), 1);
  // The flags are clear at the end of the code however it got there.
  auto known_clear = [&] { or_(flags_clear, kFlagsKnownClear); };

  sub(rsp, kFrameBytes);
  bases();
  still_valid(t, tape, from, invalid);
  if (tape.call) {
    // The call itself is the evaluator's, after the lookup of the name.
    active(tape.call, stop_before_test);
    leave(from + tape.call_name, tape.lookups);
    mov(eax, kCallNow);
    jmp(done, T_NEAR);
  }

  int depth = 0;
  const TapeOp* op = &t.ops[static_cast<std::size_t>(tape.first_op)];
  for (; !tape.call; ++op) {
    const uint8_t c = op->code;
    if (c == kEnd) {
      if (!condition) movss(dword[r8 + offsetof_value_], xmm0);
      known_clear();
      leave(from + tape.length, tape.lookups);
      mov(eax, kDone);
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
          finite(value(depth - 1), stop());
          unfollowed = true;
          break;
        case kTest:
          // The first: the flags as they were found, unless known clear.
          if (unfollowed) {
            flag_test(depth, stop());
          } else {
            Xbyak::Label clear;
            cmp(flags_clear, kFlagsKnownClear);
            je(clear, T_NEAR);
            flag_test(depth, stop());
            L(clear);
          }
          tested = true;
          unfollowed = false;
          break;
        case kSettle:
          if (unfollowed) flag_test(depth, stop());
          break;
        case kBuiltin:
          active(op->entry, stop());
          if (op->detail == fn::kTrnc) {
            truncate(value(depth - 1), stop());
            break;
          }
          save(0, depth - 1);
          movss(dword[rsp + kArgumentOffset], value(depth - 1));
          mov(rdi, rdx);
          mov(esi, op->detail);
          lea(rdx, ptr[rsp + kArgumentOffset]);
          call_function(reinterpret_cast<const void*>(&builtin_value));
          test(al, al);
          jz(stop(), T_NEAR);
          restore(0, depth - 1);
          movss(value(depth - 1), dword[rsp + kArgumentOffset]);
          finite(value(depth - 1), stop());
          if (!flagless_builtin(op->detail)) unfollowed = true;
          break;
        default: {  // kAndThen, kOrElse
          Xbyak::Label go_on;
          cmp(byte[r8 + offsetof_result_], 0);
          if (c == kAndThen)
            jne(go_on, T_NEAR);
          else
            je(go_on, T_NEAR);
          if (op->detail != 0 && unfollowed) flag_test(0, stop());
          known_clear();
          leave(from + tape.length, tape.short_lookups);
          mov(eax, kDecided);
          jmp(done, T_NEAR);
          L(go_on);
          break;
        }
      }
    }
  }
  jmp(done, T_NEAR);
  L(invalid);
  mov(eax, kNoLongerFits);
  jmp(done, T_NEAR);
  // Stopped before the first test with the flags known clear when it
  // began, it stops as after the test: the flags raised since go. Either
  // way the evaluator reads the text, and nothing is known after it.
  L(stop_before_test);
  mov(eax, kStopped);
  cmp(flags_clear, kFlagsKnownClear);
  jne(forget, T_NEAR);
  L(stop_after_test);
  mov(eax, kStoppedAfterTest);
  L(forget);
  and_(flags_clear, kFlagsUnfollowed);
  L(done);
  add(rsp, kFrameBytes);
  ret();
  return reinterpret_cast<TapeEntry>(const_cast<uint8_t*>(getCode()) + start);
}

}  // namespace

TapeEntry make_tape_code(Workspace& ws, ExpressionTapes& tapes, const ExpressionTape& tape,
                         int from, bool condition, bool& full) {
  full = false;
  if (deepest(&tapes.ops[static_cast<std::size_t>(tape.first_op)]) < 0) return nullptr;
  if (!tapes.machine_code) tapes.machine_code = std::make_unique<TapeArea>();
  auto& area = static_cast<TapeArea&>(*tapes.machine_code);
  int operations = 0;
  for (const TapeOp* op = &tapes.ops[static_cast<std::size_t>(tape.first_op)]; op->code != kEnd;
       ++op)
    ++operations;
  const std::size_t bytes = most_bytes(tape, operations);
  if (bytes > kAreaBytes / 4) return nullptr;
  if (!area.has_room(bytes)) {
    full = true;
    return nullptr;
  }
  const std::size_t before = area.getSize();
  try {
    return area.emit(ws, tapes, tape, from, condition);
  } catch (const Xbyak::Error&) {
    // Whatever the assembler could not make, the operations run one by one.
    area.setSize(before);
    return nullptr;
  }
}

void clear_tape_code(ExpressionTapes& tapes) {
  if (tapes.machine_code) static_cast<TapeArea&>(*tapes.machine_code).clear();
}

#else

TapeEntry make_tape_code(Workspace&, ExpressionTapes&, const ExpressionTape&, int, bool,
                         bool& full) {
  full = false;
  return nullptr;
}

void clear_tape_code(ExpressionTapes&) {}

#endif

}  // namespace veskal
