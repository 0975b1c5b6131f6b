// The portable engine. On its first run after a compilation the operation
// records are translated into the engine's register form: the operand-stack
// depth at every operation is known, so every stack place is a fixed double
// register, a load is folded into the operation that uses the value and a
// store-pop into the operation that computes it (`r1 = S[a] - S[b]`,
// `S[y] = float(r0 * r1)`). The forms then run with direct threading where
// the compiler has label addresses, else through a switch. Values stay in
// double precision in the registers and are rounded to single precision when
// stored, and every operation is done in the order of the records, so the
// results are those of the operand stack bit for bit. Nothing is allocated;
// the slots were checked when the segment was compiled, so they are read and
// written without further checks.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "language/builtins.h"
#include "simulation/emitter.h"
#include "simulation/operations.h"
#include "simulation/segment.h"
#include "simulation/slots.h"

// Direct threading needs the labels-as-values extension; elsewhere (or
// built with VESKAL_THREADED=0) the forms run through a switch.
#ifndef VESKAL_THREADED
#if defined(__GNUC__)
#define VESKAL_THREADED 1
#else
#define VESKAL_THREADED 0
#endif
#endif

namespace veskal {

namespace {

// From this magnitude on the argument of sin and cos cannot be reduced.
constexpr double kTrigLimit = 18446744073709551616.0 * 0.78539816339744830962;
constexpr double kPi = 3.14159265358979323846;
constexpr int kRing = 256;

inline bool negative(float flag) {
  return std::signbit(flag);
}

inline double sgn(double x) {
  return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

inline double sat(double x) {
  return std::fabs(x) < 1.0 ? x : sgn(x);
}

inline float to_float(double x) {
  return static_cast<float>(x);
}

double atan2_routine(double y, double x) {
  if (y == 0.0) {
    const double r = (x >= 0.0 || std::isnan(x)) ? 0.0 : kPi;
    return std::signbit(y) ? -r : r;
  }
  const double ay = std::fabs(y);
  const double ax = std::fabs(x);
  double theta = ax == 0.0 ? kPi / 2.0 : std::atan(ay / ax);
  if (x < 0.0) theta = kPi - theta;
  return y < 0.0 ? -theta : theta;
}

double ran_routine(Workspace& ws, double x, bool fresh) {
  if (negative(ws.real_store[sim::kStepStart]))
    return std::ldexp(static_cast<double>(ws.random_state), -31);
  const double seed = std::nearbyint(x);
  if (fresh && seed >= 0.0) {
    double v = std::fmod(std::nearbyint(69069.0 * x), 4294967296.0);
    if (v < 0.0) v += 4294967296.0;
    const uint32_t state = static_cast<uint32_t>(v);
    ws.random_state = static_cast<int32_t>((state & 0xFFFF0000u) | ((state + 1u) & 0x0000FFFFu));
  } else {
    random_next(ws);
  }
  return std::ldexp(static_cast<double>(ws.random_state), -31);
}

// The ring of a delay: element (index mod 256) of the array record's
// elements; word0 holds the ring index (kept modulo 256).
void common_delay(float* r, CodeRecord& array, int y, double x, double t, double quantum,
                  bool fresh) {
  if (fresh) {
    if (array.count < kRing) raise(kSubscriptOutOfBounds);
    array.word0 = -1;
  }
  array.word0 = (array.word0 + 1) % kRing;
  r[array.slot + array.word0] = to_float(x);
  const double n = std::nearbyint(t / quantum);
  if (!(n >= 0.0 && n <= kRing - 1)) raise(kBadDelay);
  const int back = (array.word0 - static_cast<int>(n) + kRing) % kRing;
  r[y] = r[array.slot + back];
}

// A table of m breakpoints followed by m values.
double func_routine(const float* r, const CodeRecord& array, double x) {
  const int m = array.count / 2;
  const float* xs = r + array.slot;
  const float* ys = xs + m;
  if (!(x > static_cast<double>(xs[0]))) return static_cast<double>(ys[0]);
  for (int i = 1; i < m; ++i) {
    const double xi = static_cast<double>(xs[i]);
    if (x <= xi) {
      const double yi = static_cast<double>(ys[i]);
      const double yp = static_cast<double>(ys[i - 1]);
      return yi + (yi - yp) / (xi - static_cast<double>(xs[i - 1])) * (x - xi);
    }
  }
  return static_cast<double>(ys[m - 1]);
}

// The forms of the register form. A binary operation has eight: each
// operand a register (R) or a slot (S), the result into a register or,
// with `ToS`, rounded into a slot.
#define VESKAL_BINARY_FORMS(X, name) \
  X(name##RR)                        \
  X(name##RS) X(name##SR) X(name##SS) X(name##RRToS) X(name##RSToS) X(name##SRToS) X(name##SSToS)
// clang-format off
#define VESKAL_FORMS(X) \
  X(kEnd) X(kZero) X(kLoad) X(kStore) X(kCopy) \
  VESKAL_BINARY_FORMS(X, kAdd) VESKAL_BINARY_FORMS(X, kSubtract) \
  VESKAL_BINARY_FORMS(X, kMultiply) VESKAL_BINARY_FORMS(X, kDivide) \
  X(kPower) X(kAtan2) X(kAbs) X(kSqrt) X(kRound) X(kSin) X(kCos) X(kLn) X(kExp) X(kAtan) \
  X(kSwtch) X(kSgn) X(kLim) X(kSat) X(kDeadc) X(kDeadz) X(kRan) X(kTermTest) X(kRoutine)
// clang-format on

enum class Form : uint16_t {
#define VESKAL_FORM_NAME(name) name,
  VESKAL_FORMS(VESKAL_FORM_NAME)
#undef VESKAL_FORM_NAME
};

// The form of a binary operation from its first form and where its operands
// and its result are.
Form binary_form(Form rr, bool a_slot, bool b_slot, bool to_slot) {
  return static_cast<Form>(static_cast<int>(rr) + (a_slot ? 2 : 0) + (b_slot ? 1 : 0) +
                           (to_slot ? 4 : 0));
}
static_assert(static_cast<int>(Form::kSubtractRR) - static_cast<int>(Form::kAddRR) == 8);
static_assert(static_cast<int>(Form::kAddSSToS) - static_cast<int>(Form::kAddRR) == 7);

Form unary_form(Op op) {
  switch (op) {
    case Op::kAbs:
      return Form::kAbs;
    case Op::kSqrt:
      return Form::kSqrt;
    case Op::kRound:
      return Form::kRound;
    case Op::kSin:
      return Form::kSin;
    case Op::kCos:
      return Form::kCos;
    case Op::kLn:
      return Form::kLn;
    case Op::kExp:
      return Form::kExp;
    case Op::kAtan:
      return Form::kAtan;
    case Op::kSwtch:
      return Form::kSwtch;
    case Op::kSgn:
      return Form::kSgn;
    case Op::kLim:
      return Form::kLim;
    case Op::kSat:
      return Form::kSat;
    case Op::kDeadc:
      return Form::kDeadc;
    case Op::kDeadz:
      return Form::kDeadz;
    default:
      return Form::kRan;
  }
}

// Translates the records into the register form. `handlers` gives each
// form's handler address, or is null where the forms run through a switch.
class Translator {
 public:
  Translator(Workspace& ws, const void* const* handlers)
      : ws_(ws), handlers_(handlers), out_(ws.register_form.ops.data()) {}

  void run() {
    const CodeRecord* const code = ws_.code.data();
    for (int i = 0; i < kCodeRecords; ++i) {
      const Op op = static_cast<Op>(code[i].op);
      const int16_t slot = code[i].slot;
      switch (op) {
        case Op::kEnd:
          emit(Form::kEnd);
          ws_.register_form.valid = true;
          return;
        case Op::kPushZero:
          emit(Form::kZero).d = place(depth_);
          stack_[depth_++] = Value{};
          break;
        case Op::kLoad:  // folded into the operation that takes the value
          stack_[depth_++] = Value{true, slot};
          break;
        case Op::kStorePop:
          store_pop(slot);
          break;
        case Op::kAdd:
          binary(Form::kAddRR);
          break;
        case Op::kSubtract:
          binary(Form::kSubtractRR);
          break;
        case Op::kMultiply:
          binary(Form::kMultiplyRR);
          break;
        case Op::kDivide:
          binary(Form::kDivideRR);
          break;
        case Op::kPower:
        case Op::kAtan2:
          materialize(depth_ - 2);
          materialize(depth_ - 1);
          emit(op == Op::kPower ? Form::kPower : Form::kAtan2).d = place(depth_ - 2);
          --depth_;
          break;
        case Op::kTermTest:
          // The test may make the run fresh: every value is read before it.
          materialize_all();
          emit(Form::kTermTest).a = place(depth_ - 1);
          --depth_;
          break;
        case Op::kComp:
        case Op::kTrkhld:
        case Op::kStore:
        case Op::kGet:
        case Op::kTdelay:
        case Op::kDelay:
        case Op::kFunc:
        case Op::kSample:
        case Op::kOut: {
          // A routine reads and writes slots and may exit: every value is read before it.
          materialize_all();
          emit(Form::kRoutine).a = static_cast<int16_t>(i);
          // Its inline operand list follows it; an unfinished list ends at the end record.
          const int items = static_cast<int>(op_info(op).operands.size());
          for (int k = 0; k < items && code[i + 1].op != 0; ++k) ++i;
          break;
        }
        case Op::kSlotItem:
        case Op::kArrayItem:
          break;  // read by the routine in front of them
        default:
          materialize(depth_ - 1);
          emit(unary_form(op)).d = place(depth_ - 1);
          break;
      }
    }
  }

 private:
  // A place of the operand stack: its value in its register, or still in
  // the slot whose load was folded.
  struct Value {
    bool slot = false;
    int16_t index = 0;
  };

  static int16_t place(int depth) { return static_cast<int16_t>(depth); }

  RegisterOp& emit(Form form) {
    RegisterOp& o = out_[length_++];
    o = RegisterOp{};
    o.form = static_cast<uint16_t>(form);
    o.go = handlers_ ? handlers_[o.form] : nullptr;
    fusable_ = false;
    return o;
  }

  // A folded load is done now, into its register.
  void materialize(int depth) {
    if (!stack_[depth].slot) return;
    RegisterOp& o = emit(Form::kLoad);
    o.d = place(depth);
    o.a = stack_[depth].index;
    stack_[depth] = Value{};
  }
  void materialize_all() {
    for (int k = 0; k < depth_; ++k) materialize(k);
  }

  void binary(Form rr) {
    const Value a = stack_[depth_ - 2];
    const Value b = stack_[depth_ - 1];
    RegisterOp& o = emit(binary_form(rr, a.slot, b.slot, false));
    o.d = place(depth_ - 2);
    o.a = a.slot ? a.index : place(depth_ - 2);
    o.b = b.slot ? b.index : place(depth_ - 1);
    stack_[depth_ - 2] = Value{};
    --depth_;
    fusable_ = true;
  }

  void store_pop(int16_t slot) {
    const int top = depth_ - 1;
    // Values below the top are read before the slot changes.
    bool below = false;
    for (int k = 0; k < top; ++k) below = below || stack_[k].slot;
    if (below) {
      for (int k = 0; k < top; ++k) materialize(k);
      fusable_ = false;
    }
    if (stack_[top].slot) {
      RegisterOp& o = emit(Form::kCopy);
      o.d = slot;
      o.a = stack_[top].index;
    } else if (fusable_) {
      // The operation just emitted computed the top: it stores its result itself.
      RegisterOp& o = out_[length_ - 1];
      o.form = static_cast<uint16_t>(o.form + 4);
      o.go = handlers_ ? handlers_[o.form] : nullptr;
      o.d = slot;
      fusable_ = false;
    } else {
      RegisterOp& o = emit(Form::kStore);
      o.d = slot;
      o.a = place(top);
    }
    --depth_;
  }

  Workspace& ws_;
  const void* const* handlers_;
  RegisterOp* out_;
  int length_ = 0;
  std::array<Value, kOperandStackDepth + 1> stack_{};
  int depth_ = 0;
  bool fusable_ = false;  // the last form emitted is a binary one into a register
};

}  // namespace

void run_segment(Workspace& ws) {
  std::array<double, kOperandStackDepth + 1> registers;
  double* const reg = registers.data();
  float* const r = ws.real_store.data();
  CodeRecord* const code = ws.code.data();
  const bool output_pass = !negative(r[sim::kOutputPass]);
  // `term` makes the run fresh again, so the routines read this flag as they run.
  const auto fresh = [r] { return !negative(r[sim::kFreshStart]); };
  const bool step_start = !negative(r[sim::kStepStart]);
  bool term = false;

#if VESKAL_THREADED
  // Direct threading: each form's handler jumps straight to the next one's.
#define VESKAL_HANDLER(form) form_##form:
#define VESKAL_NEXT goto*(++ip)->go
#define VESKAL_FORM_LABEL(name) &&form_##name,
  static const void* const handlers[] = {VESKAL_FORMS(VESKAL_FORM_LABEL)};
#undef VESKAL_FORM_LABEL
  if (!ws.register_form.valid) Translator(ws, handlers).run();
  const RegisterOp* ip = ws.register_form.ops.data();
  goto * ip->go;
#else
#define VESKAL_HANDLER(form) case Form::form:
#define VESKAL_NEXT \
  ++ip;             \
  continue
  if (!ws.register_form.valid) Translator(ws, nullptr).run();
  const RegisterOp* ip = ws.register_form.ops.data();
  for (;;) {
    switch (static_cast<Form>(ip->form)) {
#endif

#define VESKAL_BINARY_HANDLERS(name, oper)                                                 \
  VESKAL_HANDLER(name##RR) {                                                               \
    reg[ip->d] = reg[ip->a] oper reg[ip->b];                                               \
    VESKAL_NEXT;                                                                           \
  }                                                                                        \
  VESKAL_HANDLER(name##RS) {                                                               \
    reg[ip->d] = reg[ip->a] oper static_cast<double>(r[ip->b]);                            \
    VESKAL_NEXT;                                                                           \
  }                                                                                        \
  VESKAL_HANDLER(name##SR) {                                                               \
    reg[ip->d] = static_cast<double>(r[ip->a]) oper reg[ip->b];                            \
    VESKAL_NEXT;                                                                           \
  }                                                                                        \
  VESKAL_HANDLER(name##SS) {                                                               \
    reg[ip->d] = static_cast<double>(r[ip->a]) oper static_cast<double>(r[ip->b]);         \
    VESKAL_NEXT;                                                                           \
  }                                                                                        \
  VESKAL_HANDLER(name##RRToS) {                                                            \
    r[ip->d] = to_float(reg[ip->a] oper reg[ip->b]);                                       \
    VESKAL_NEXT;                                                                           \
  }                                                                                        \
  VESKAL_HANDLER(name##RSToS) {                                                            \
    r[ip->d] = to_float(reg[ip->a] oper static_cast<double>(r[ip->b]));                    \
    VESKAL_NEXT;                                                                           \
  }                                                                                        \
  VESKAL_HANDLER(name##SRToS) {                                                            \
    r[ip->d] = to_float(static_cast<double>(r[ip->a]) oper reg[ip->b]);                    \
    VESKAL_NEXT;                                                                           \
  }                                                                                        \
  VESKAL_HANDLER(name##SSToS) {                                                            \
    r[ip->d] = to_float(static_cast<double>(r[ip->a]) oper static_cast<double>(r[ip->b])); \
    VESKAL_NEXT;                                                                           \
  }

  VESKAL_HANDLER(kEnd) {
    if (term) raise(kStopTerm);
    return;
  }
  VESKAL_HANDLER(kZero) {
    reg[ip->d] = 0.0;
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kLoad) {
    reg[ip->d] = static_cast<double>(r[ip->a]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kStore) {
    r[ip->d] = to_float(reg[ip->a]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kCopy) {
    const double v = static_cast<double>(r[ip->a]);
    r[ip->d] = to_float(v);
    VESKAL_NEXT;
  }
  VESKAL_BINARY_HANDLERS(kAdd, +)
  VESKAL_BINARY_HANDLERS(kSubtract, -)
  VESKAL_BINARY_HANDLERS(kMultiply, *)
  VESKAL_BINARY_HANDLERS(kDivide, /)
  VESKAL_HANDLER(kPower) {
    const double a = reg[ip->d];
    if (!(a > 0.0)) raise(kMathDomain);
    reg[ip->d] = std::exp(reg[ip->d + 1] * std::log(a));
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kAtan2) {
    reg[ip->d] = atan2_routine(reg[ip->d], reg[ip->d + 1]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kAbs) {
    reg[ip->d] = std::fabs(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kSqrt) {
    reg[ip->d] = std::sqrt(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kRound) {
    reg[ip->d] = std::nearbyint(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kSin) {
    double& v = reg[ip->d];
    if (std::fabs(v) >= kTrigLimit) raise(kArithmeticOverflow);
    v = std::sin(v);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kCos) {
    double& v = reg[ip->d];
    if (std::fabs(v) >= kTrigLimit) raise(kArithmeticOverflow);
    v = std::cos(v);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kLn) {
    double& v = reg[ip->d];
    if (!(v > 0.0)) raise(kMathDomain);
    v = std::log(v);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kExp) {
    double& v = reg[ip->d];
    v = v < 0.0 ? 1.0 / std::exp(-v) : std::exp(v);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kAtan) {
    reg[ip->d] = std::atan(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kSwtch) {
    reg[ip->d] = reg[ip->d] > 0.0 ? 1.0 : 0.0;
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kSgn) {
    reg[ip->d] = sgn(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kLim) {
    reg[ip->d] = reg[ip->d] > 0.0 ? reg[ip->d] : 0.0;
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kSat) {
    reg[ip->d] = sat(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kDeadc) {
    double& v = reg[ip->d];
    v = std::fabs(v) < 1.0 ? 0.0 : sgn(v);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kDeadz) {
    reg[ip->d] -= sat(reg[ip->d]);
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kRan) {
    reg[ip->d] = ran_routine(ws, reg[ip->d], fresh());
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kTermTest) {
    const double v = reg[ip->a];
    if (step_start && !(v < 0.0)) {
      r[sim::kFreshStart] = 1.0f;
      term = true;
    }
    VESKAL_NEXT;
  }
  VESKAL_HANDLER(kRoutine) {
    CodeRecord* c = code + ip->a;
    switch (static_cast<Op>(c->op)) {
      case Op::kComp:  // y, c, a, b
        r[c[1].slot] = r[c[2].slot] > 0.0f ? r[c[3].slot] : r[c[4].slot];
        c += 4;
        break;
      case Op::kTrkhld:  // y, h, c, x
        if (r[c[3].slot] > 0.0f) {
          r[c[1].slot] = r[c[2].slot];
          r[c[2].slot] = r[c[4].slot];
        }
        c += 4;
        break;
      case Op::kStore:  // A, x: word0 counts the free elements, word1 points at the next
      case Op::kGet: {  // x, A
        const bool store = static_cast<Op>(c->op) == Op::kStore;
        CodeRecord& a = store ? c[1] : c[2];
        const int x = store ? c[2].slot : c[1].slot;
        c += 2;
        if (!output_pass) break;
        if (fresh()) {
          a.word0 = a.count;
          a.word1 = a.slot;
        }
        if (a.word0 <= 0) break;
        --a.word0;
        if (store)
          r[a.word1] = r[x];
        else
          r[x] = r[a.word1];
        ++a.word1;
        break;
      }
      case Op::kTdelay: {  // y, A, x, T
        CodeRecord* items = c;
        c += 4;
        if (!step_start) break;
        if (std::memcmp(&r[slot::kDT], &r[sim::kSavedDt], sizeof(float)) != 0)
          raise(kDtNotConstant);
        common_delay(r, items[2], items[1].slot, static_cast<double>(r[items[3].slot]),
                     static_cast<double>(r[items[4].slot]), static_cast<double>(r[slot::kDT]),
                     fresh());
        break;
      }
      case Op::kDelay: {
        CodeRecord* items = c;
        c += 4;
        if (!output_pass) break;
        common_delay(r, items[2], items[1].slot, static_cast<double>(r[items[3].slot]),
                     static_cast<double>(r[items[4].slot]),
                     static_cast<double>(r[sim::kCommunicationInterval]), fresh());
        break;
      }
      case Op::kFunc:  // y, A, x
        r[c[1].slot] = to_float(func_routine(r, c[2], static_cast<double>(r[c[3].slot])));
        c += 3;
        break;
      case Op::kSample: {  // word0 the count, word1 the counter
        if (!output_pass) {
          if (term) raise(kStopTerm);
          return;
        }
        if (fresh()) {
          const double m = std::nearbyint(static_cast<double>(r[c[1].slot]));
          const int32_t count = m >= 2147483647.0 ? INT32_MAX : (m > 0.0 ? int32_t(m) : 0);
          c->word0 = count;
          c->word1 = count;
        }
        --c->word1;
        if (c->word1 < 0) raise(kIntegerOverflow);
        if (c->word1 != 0) {
          if (term) raise(kStopTerm);
          return;
        }
        c->word1 = c->word0;
        c += 1;
        break;
      }
      case Op::kOut:
        if (!output_pass) {
          if (term) raise(kStopTerm);
          return;
        }
        break;
      default:
        break;
    }
    VESKAL_NEXT;
  }

#if !VESKAL_THREADED
}  // the switch
}  // the loop
#endif
#undef VESKAL_BINARY_HANDLERS
#undef VESKAL_HANDLER
#undef VESKAL_NEXT
}

}  // namespace veskal
