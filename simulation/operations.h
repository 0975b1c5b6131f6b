// The operations of a compiled DYNAMIC segment, each defined once: its code,
// name, effect on the operand stack, the bytes it is charged against the
// 16 000-byte code area (its short form and the form that spills a register
// value to memory or brings one back), and the inline operand list that
// follows it, and whether its value is a smooth function of its operands
// (no corner, jump or memory: what the stiff rule may linearise). The
// emitter's byte accounting, the dump and the engines all read this one
// table.
//
// Inline operand layouts: `S` one slot address (2 bytes), `A` one array
// record (8 bytes). A load or store-pop carries its slot in its own record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veskal {

// clang-format off
#define VESKAL_OPERATIONS(X) \
  X(kEnd,       "end",        0,  4,  4, "", 1) \
  X(kPushZero,  "push_zero", +1,  3, 18, "", 1) \
  X(kLoad,      "load",      +1,  5, 20, "", 1) \
  X(kStorePop,  "store_pop", -1,  5, 17, "", 1) \
  X(kAdd,       "add",       -1,  3, 15, "", 1) \
  X(kSubtract,  "subtract",  -1,  3, 15, "", 1) \
  X(kMultiply,  "multiply",  -1,  3, 15, "", 1) \
  X(kDivide,    "divide",    -1,  3, 15, "", 1) \
  X(kPower,     "power",     -1,  5, 17, "", 1) \
  X(kAbs,       "abs",        0,  3,  3, "", 0) \
  X(kSqrt,      "sqrt",       0,  3,  3, "", 1) \
  X(kRound,     "round",      0,  3,  3, "", 0) \
  X(kSin,       "sin",        0,  5,  5, "", 1) \
  X(kCos,       "cos",        0,  5,  5, "", 1) \
  X(kLn,        "ln",         0,  5,  5, "", 1) \
  X(kExp,       "exp",        0,  5,  5, "", 1) \
  X(kAtan,      "atan",       0,  5,  5, "", 1) \
  X(kSwtch,     "swtch",      0,  5,  5, "", 0) \
  X(kSgn,       "sgn",        0,  5,  5, "", 0) \
  X(kLim,       "lim",        0,  5,  5, "", 0) \
  X(kSat,       "sat",        0,  5,  5, "", 0) \
  X(kDeadc,     "deadc",      0,  5,  5, "", 0) \
  X(kRan,       "ran",        0,  5,  5, "", 0) \
  X(kDeadz,     "deadz",      0, 11, 11, "", 0) \
  X(kAtan2,     "atan2",     -1,  5, 17, "", 1) \
  X(kTermTest,  "term_test", -1,  5, 17, "", 0) \
  X(kComp,      "comp",       0,  5,  5, "SSSS", 0) \
  X(kTrkhld,    "trkhld",     0,  5,  5, "SSSS", 0) \
  X(kStore,     "store",      0,  5,  5, "AS", 0) \
  X(kGet,       "get",        0,  5,  5, "SA", 0) \
  X(kTdelay,    "tdelay",     0,  5,  5, "SASS", 0) \
  X(kDelay,     "delay",      0,  5,  5, "SASS", 0) \
  X(kFunc,      "func",       0,  5,  5, "SAS", 0) \
  X(kSample,    "SAMPLE",     0,  5,  5, "S", 0) \
  X(kOut,       "OUT",        0,  5,  5, "", 1) \
  X(kSlotItem,  "slot",       0,  2,  2, "", 0) \
  X(kArrayItem, "array",      0,  8,  8, "", 0)
// clang-format on

enum class Op : uint8_t {
#define VESKAL_OP_NAME(name, text, stack, bytes, spill, operands, smooth) name,
  VESKAL_OPERATIONS(VESKAL_OP_NAME)
#undef VESKAL_OP_NAME
};

struct OpInfo {
  Op op;
  std::string_view name;
  int stack;  // values added (+1) or removed (-1)
  int bytes;
  int spill_bytes;  // with a value spilled (adding) or brought back (removing)
  std::string_view operands;
  bool smooth;  // its value has derivatives everywhere its operands are defined
};

inline constexpr std::array kOperations = {
#define VESKAL_OP_ENTRY(name, text, stack, bytes, spill, operands, smooth) \
  OpInfo{Op::name, text, stack, bytes, spill, operands, smooth != 0},
    VESKAL_OPERATIONS(VESKAL_OP_ENTRY)
#undef VESKAL_OP_ENTRY
};

constexpr const OpInfo& op_info(Op op) {
  return kOperations[static_cast<std::size_t>(op)];
}

// Item units of an inline operand list: a slot address counts 1, an array 4.
constexpr int operand_units(std::string_view layout) {
  int units = 0;
  for (char c : layout) units += c == 'A' ? 4 : 1;
  return units;
}

namespace operation_table {
constexpr bool in_code_order() {
  for (std::size_t i = 0; i < kOperations.size(); ++i)
    if (static_cast<std::size_t>(kOperations[i].op) != i) return false;
  return true;
}
// No emission is larger than 20 bytes, so stopping at 15 980 bytes in use
// keeps the code within its 16 000.
constexpr bool largest_emission_fits() {
  for (const OpInfo& o : kOperations)
    if (o.bytes > 20 || o.spill_bytes > 20) return false;
  return true;
}
static_assert(in_code_order(), "the table lists the operations in code order");
static_assert(largest_emission_fits());
static_assert(Op::kEnd == Op{0}, "a record of zeros ends the segment");
static_assert(operand_units(op_info(Op::kComp).operands) == 4);
static_assert(operand_units(op_info(Op::kStore).operands) == 5);
static_assert(operand_units(op_info(Op::kTdelay).operands) == 7);
static_assert(operand_units(op_info(Op::kFunc).operands) == 6);
}  // namespace operation_table

}  // namespace veskal
