/*
 * Turns a comma-separated list of names into symbol table entries with zeroed storage of the
 * declared type. Each name is looked up, entered and then given its slots as an array or a scalar;
 * an error on the way frees that item's entry, while items before it stay declared. Storage is
 * handed out upward from ws.next_integer and ws.next_real, and the REAL part must stay below
 * ws.real_top, from where pending operands grow down.
 */
#include "language/declarations.h"

#include "core/error.h"
#include "core/symbol_table.h"
#include "language/evaluator.h"
#include "language/numbers.h"

namespace veskal {

namespace {

constexpr int kMaxDimensions = 10;

// Frees the entry of a failing item unless the item completed.
struct PendingEntry {
  Workspace& ws;
  SymbolEntry* entry;
  ~PendingEntry() {
    if (entry) free_entry(ws, entry);
  }
};

void take_integer_slot(Workspace& ws) {
  // Checked after the increment, so on success next_integer is itself a valid index; declare_array
  // relies on this to write a slot before taking it.
  if (++ws.next_integer >= kIntegerSlots) raise(kOutOfIntegerStorage);
}

// The header in the INTEGER store holds the number of dimensions, the sizes and, except for
// INTEGER arrays, the index of the first value in the REAL store. A REAL array [3,4] declared with
// next_integer at 20 puts 2, 3 and 4 in slots 20 to 22 and that index in 23; its 12 values take 13
// REAL slots, one spare.
void declare_array(Workspace& ws, SymbolEntry& e, DeclarationKind mode) {
  const int d = ws.next_integer;
  take_integer_slot(ws);
  e.value_index = static_cast<int16_t>(d);
  e.kind = mode == DeclarationKind::kReal
               ? kind::kRealArray
               : (mode == DeclarationKind::kInteger ? kind::kIntegerArray : kind::kComplexArray);
  symbols_changed(ws);
  const int per_element = mode == DeclarationKind::kComplex ? 2 : 1;
  int dimensions = 0;
  long count = 1;
  do {
    ++ws.pos;  // the `[` or `,`
    ++dimensions;
    float size = eval_real(ws);
    // The negated test refuses NaN too; 2.9 passes and is cut to 2.
    if (dimensions > kMaxDimensions || !(size >= 2.0f) || size > 32767.0f)
      raise(kBadArrayDimension);
    int n = truncate_to_int(size);
    integer_slot(ws, ws.next_integer) = static_cast<int16_t>(n);
    count *= n;
    // Tested after each size, so the running product cannot overflow even a 32-bit long.
    if (count * per_element > 32767) raise(kOutOfRealStorage);
    take_integer_slot(ws);
  } while (ws.ch() == ',');
  if (ws.ch() != ']') raise(kBracketOrComma);
  ++ws.pos;
  integer_slot(ws, d) = static_cast<int16_t>(dimensions);
  const int values = static_cast<int>(count) * per_element;
  if (mode == DeclarationKind::kInteger) {
    if (ws.next_integer + values >= kIntegerSlots) raise(kOutOfIntegerStorage);
    for (int s = ws.next_integer; s <= ws.next_integer + values; ++s) integer_slot(ws, s) = 0;
    ws.next_integer += values + 1;
    return;
  }
  integer_slot(ws, ws.next_integer) = static_cast<int16_t>(ws.next_real);
  take_integer_slot(ws);
  if (!(ws.next_real + values < ws.real_top)) raise(kOutOfRealStorage);
  for (int s = ws.next_real; s <= ws.next_real + values; ++s) real_slot(ws, s) = 0.0f;
  ws.next_real += values + 1;
}

void declare_scalar(Workspace& ws, SymbolEntry& e, DeclarationKind mode) {
  if (mode == DeclarationKind::kReal) raise(kBracketOrComma);
  if (mode == DeclarationKind::kInteger) {
    if (ws.next_integer >= kIntegerSlots) raise(kOutOfIntegerStorage);
    e.kind = kind::kInteger;
    symbols_changed(ws);
    e.value_index = static_cast<int16_t>(ws.next_integer);
    integer_slot(ws, ws.next_integer++) = 0;
    return;
  }
  if (e.name == make_name("j")) raise(kMultipleDeclaration);
  // Leaves room for push_complex to hold one pending operand after these two slots are taken.
  if (!(ws.next_real + 2 < ws.real_top - 2)) raise(kOutOfRealStorage);
  e.kind = kind::kComplex;
  symbols_changed(ws);
  e.value_index = static_cast<int16_t>(ws.next_real);
  real_slot(ws, ws.next_real) = 0.0f;
  real_slot(ws, ws.next_real + 1) = 0.0f;
  ws.next_real += 2;
}

// The first COMPLEX declaration brings the imaginary unit.
void ensure_imaginary_unit(Workspace& ws) {
  SymbolEntry* j = find_symbol(ws, "j");
  if (j) {
    if (j->kind != kind::kComplex) {
      ws.name_buffer = make_name("j");
      raise(kMultipleDeclaration);
    }
    return;
  }
  if (!(ws.next_real + 2 < ws.real_top)) raise(kOutOfRealStorage);
  new_named_entry(ws, "j", kind::kComplex, static_cast<int16_t>(ws.next_real));
  real_slot(ws, ws.next_real) = 0.0f;
  real_slot(ws, ws.next_real + 1) = 1.0f;
  ws.next_real += 2;
}

}  // namespace

void declare(Workspace& ws, DeclarationKind mode) {
  for (;;) {
    if (lookup_symbol(ws)) raise(kMultipleDeclaration);
    const bool is_array = ws.ch() == '[';
    PendingEntry pending{ws, new_entry(ws, kind::kReal, 0)};
    if (is_array)
      declare_array(ws, *pending.entry, mode);
    else
      declare_scalar(ws, *pending.entry, mode);
    // Must follow the last step of the item that can raise; from here on the entry stays in the
    // symbol table.
    pending.entry = nullptr;
    if (ws.ch() != ',') break;
    ++ws.pos;
  }
  ++ws.next_integer;  // one spare INTEGER slot per declaration
  if (mode == DeclarationKind::kComplex) ensure_imaginary_unit(ws);
}

}  // namespace veskal
