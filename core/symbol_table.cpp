/*
 * Names are found by hash chain, and their entries point into the REAL and INTEGER stores. A
 * lookup scans a name from the text and leaves name_buffer, last_hash and wanted_kind behind;
 * creating an entry right afterwards relies on that state. Entries and frames draw on one byte
 * budget, so many of one leave less room for the other. Each entry linked or unlinked advances the
 * symbol generation, which retires the lookups remembered by text position.
 */
#include "core/symbol_table.h"

#include <array>
#include <cstring>
#include <string_view>

#include "core/builtin_functions.h"
#include "core/characters.h"
#include "core/error.h"
#include "core/program_record.h"

namespace veskal {

namespace {

SymbolEntry* allocate_entry(Workspace& ws) {
  // The budget is tested before the free list, because frames may have used the bytes that a freed
  // entry gave back.
  if (heap_bytes_free(ws) < kEntryBytes) raise(kOutOfRealStorage);
  SymbolEntry* e = ws.free_entries;
  if (e) {
    ws.free_entries = e->next;
  } else {
    if (ws.entries_never_used >= kMaxEntries) raise(kOutOfRealStorage);
    e = &ws.entry_pool[static_cast<std::size_t>(ws.entries_never_used++)];
  }
  *e = SymbolEntry{};
  e->in_use = true;
  ++ws.entries_in_use;
  return e;
}

}  // namespace

void slot_out_of_range() {
  raise(kSubscriptOutOfBounds);
}

// Blanks are skipped so that padded and unpadded names hash alike. CHECKN sums to 428, and 428 %
// 379 gives chain 49. The scan in lookup_symbol_afresh must keep to the same sum.
int name_hash(std::string_view name) {
  int sum = 0;
  for (char c : name)
    if (c != ' ') sum += static_cast<uint8_t>(c);
  return sum % kBuckets;
}

Name make_name(std::string_view name) {
  Name n;
  put_padded(n, name);
  return n;
}

// The view points into `name` and must not outlive it; an all-blank name gives an empty view.
std::string_view trimmed_name(const Name& name) {
  std::string_view v = name_view(name);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// With 100 entries and 10 frames in use, 262128 - 1600 - 180 leaves 260348 bytes.
int heap_bytes_free(const Workspace& ws) {
  return kHeapBytes - ws.entries_in_use * kEntryBytes - ws.frame_count * kFrameBytes;
}

namespace {

// The entry the chain of last_hash gives for name_buffer and wanted_kind,
// before the active bit is looked at.
SymbolEntry* walk_chain(Workspace& ws) {
  for (SymbolEntry* e = ws.symbol_buckets[static_cast<std::size_t>(ws.last_hash)]; e; e = e->next) {
    if (!same_name(e->name, ws.name_buffer)) continue;
    // A scalar or array use takes the first entry of that name whatever its kind; checked_entry
    // then rejects a mismatch.
    if (ws.wanted_kind != WantedKind::kFunction) return e;
    if (e->kind == kind::kFunction || e->kind >= 8 || e->kind <= -5) return e;
    // a function and a variable may share a name: the walk goes on
  }
  return nullptr;
}

void remember_lookup(Workspace& ws, int from, SymbolEntry* found) {
  const int length = ws.pos - from;
  LookupMemo& m = ws.lookup_memo[static_cast<std::size_t>(from)];
  // The character after the name counts too, since it decides the wanted kind: after `AB(` three
  // bytes are compared, so `AB[` no longer matches.
  m.mask = leading_bytes(length + 1);
  m.text = text_word(ws, from) & m.mask;
  m.generation = ws.symbol_generation;
  m.entry = found;
  m.name = ws.name_buffer;
  m.length = static_cast<uint8_t>(length);
  m.wanted = ws.wanted_kind;
  m.hash = static_cast<int16_t>(ws.last_hash);
}

}  // namespace

// Memos start at generation 0 and the workspace at 1, so an unfilled memo does not match.
void symbols_changed(Workspace& ws) {
  ++ws.symbol_generation;
}

SymbolEntry* lookup_symbol_afresh(Workspace& ws) {
  const int from = ws.pos;
  // The last condition keeps the 8-byte read of text_word inside the text.
  const bool memo_usable =
      ws.whole_array_context == 0 && from >= 0 && from + kMemoBytes <= kTextSize;
  uint8_t c = ws.ch();
  if (!is_letter(c)) raise(c == '[' ? kRealOrIntegerOnly : kIllegalVariable);
  Name name;
  name.fill(' ');
  int length = 0;
  int sum = 0;
  while (is_name_char(ws.ch())) {
    if (length == kNameLength) raise(kIdentifierTooLong);
    name[static_cast<std::size_t>(length++)] = static_cast<char>(ws.ch());
    sum += ws.ch();
    ++ws.pos;
  }
  ws.name_buffer = name;
  ws.last_hash = sum % kBuckets;
  uint8_t next = ws.ch();
  ws.wanted_kind = (next == '[' || ws.whole_array_context > 0)
                       ? WantedKind::kArray
                       : (next == '(' ? WantedKind::kFunction : WantedKind::kScalar);
  SymbolEntry* found = walk_chain(ws);
  // Remembered before the checks, so a name that fails them, or is unknown, is remembered as well.
  if (memo_usable) remember_lookup(ws, from, found);
  return checked_entry(ws.wanted_kind, found);
}

SymbolEntry* find_symbol(Workspace& ws, std::string_view name) {
  Name n = make_name(name);
  for (SymbolEntry* e = ws.symbol_buckets[static_cast<std::size_t>(name_hash(name))]; e;
       e = e->next)
    if (same_name(e->name, n)) return e;
  return nullptr;
}

// Duplicates are not looked for: the new entry goes in front and is met first by later walks.
SymbolEntry* new_entry(Workspace& ws, int8_t kind, int16_t value_index) {
  SymbolEntry* e = allocate_entry(ws);
  e->name = ws.name_buffer;
  e->kind = kind;
  e->value_index = value_index;
  e->active = 1;
  auto& head = ws.symbol_buckets[static_cast<std::size_t>(ws.last_hash)];
  e->next = head;
  head = e;
  symbols_changed(ws);
  return e;
}

SymbolEntry* new_named_entry(Workspace& ws, std::string_view name, int8_t kind,
                             int16_t value_index) {
  ws.name_buffer = make_name(name);
  ws.last_hash = name_hash(name);
  return new_entry(ws, kind, value_index);
}

// The entry does not record its chain, so all chains are searched. `p` addresses the link itself,
// which makes the head no special case; an entry found nowhere changes nothing.
void free_entry(Workspace& ws, SymbolEntry* entry) {
  for (SymbolEntry*& link : ws.symbol_buckets) {
    for (SymbolEntry** p = &link; *p; p = &(*p)->next) {
      if (*p == entry) {
        *p = entry->next;
        entry->in_use = false;
        entry->next = ws.free_entries;
        ws.free_entries = entry;
        --ws.entries_in_use;
        symbols_changed(ws);
        return;
      }
    }
  }
}

SymbolEntry* create_real_scalar(Workspace& ws) {
  if (ws.wanted_kind == WantedKind::kArray) raise(kNotDimensioned);
  // Tested before the entry is made, so a full store leaves no entry without a slot. With real_top
  // at 900, slot 898 is the last one given out.
  if (!(ws.next_real + 1 < ws.real_top)) raise(kOutOfRealStorage);
  SymbolEntry* e = new_entry(ws, kind::kReal, static_cast<int16_t>(ws.next_real));
  real_slot(ws, ws.next_real) = 0.0f;
  ++ws.next_real;
  return e;
}

void reset_symbols(Workspace& ws) {
  symbols_changed(ws);
  // The loop below zeroes every system slot, so the user's scale is carried across the reset.
  float scale = ws.real_store[slot::kScale];
  ws.next_real = slot::kNN;
  ws.real_top = kRealSlots;
  for (const SystemVariable& v : kSystemVariables) {
    new_named_entry(ws, v.name, kind::kReal, static_cast<int16_t>(ws.next_real));
    real_slot(ws, ws.next_real++) = 0.0f;
  }
  ws.real_store[slot::kScale] = scale;
  ws.real_store[slot::kPI] = 3.141593f;
  // For a function, value_index holds its code, not a store slot.
  for (const BuiltinFunction& f : kBuiltinFunctions)
    new_named_entry(ws, f.name, kind::kFunction, static_cast<int16_t>(f.code));
  ws.next_integer = 1;
  ws.next_real = kFirstUserReal;
  ws.real_top = kResetRealTop;
  reset_evaluator(ws);
  discard_segment(ws);
  ws.state_count = 0;
  if (ws.segment_lists) ws.segment_lists->symbols_reset();
  ws.data_pointer = kProgramStart;
  ws.command_line_error = false;
}

void clear_symbols(Workspace& ws) {
  // Frames go first, as releasing a call frame writes to its routine's entry and dummies, which
  // must still be in place.
  free_all_frames(ws);
  for (SymbolEntry*& head : ws.symbol_buckets) {
    while (head) {
      SymbolEntry* e = head;
      head = e->next;
      e->in_use = false;
      e->next = ws.free_entries;
      ws.free_entries = e;
      --ws.entries_in_use;
    }
  }
  symbols_changed(ws);
  reset_symbols(ws);
}

Frame& push_frame(Workspace& ws, const Frame& frame) {
  if (heap_bytes_free(ws) < kFrameBytes || ws.frame_count >= kMaxFrames) raise(kOutOfRealStorage);
  Frame& f = ws.frames[static_cast<std::size_t>(ws.frame_count++)];
  f = frame;
  return f;
}

void release_routine(SymbolEntry& routine) {
  routine.active = 1;
  deactivate_dummies(routine);
}

void free_all_frames(Workspace& ws) {
  while (ws.frame_count > 0) {
    Frame& f = ws.frames[static_cast<std::size_t>(--ws.frame_count)];
    // Loop frames need no release; only a call frame has made a routine and its dummies change
    // state.
    if (f.kind == FrameKind::kCall && f.entry) {
      release_routine(*f.entry);
      ws.in_procedure = false;
    }
  }
}

// An array's value_index points at its descriptor in the INTEGER store: the number of dimensions,
// then each dimension, then the elements or their REAL base slot.
int array_dimensions(Workspace& ws, const SymbolEntry& array) {
  return integer_slot(ws, array.value_index);
}

int array_dimension(Workspace& ws, const SymbolEntry& array, int k) {
  return integer_slot(ws, array.value_index + k);
}

int array_element_count(Workspace& ws, const SymbolEntry& array) {
  int n = array_dimensions(ws, array);
  int count = 1;
  for (int k = 1; k <= n; ++k) count *= array_dimension(ws, array, k);
  return count;
}

// For a 3 by 4 array described at slot 20, slots 20 to 22 hold 2, 3, 4. INTEGER element 5 is then
// slot 28; otherwise slot 23 holds the base, and a base of 400 gives 405 for REAL and 410 for
// COMPLEX, whose elements take two slots.
int array_element_slot(Workspace& ws, const SymbolEntry& array, int offset) {
  int d = array.value_index;
  int n = integer_slot(ws, d);
  if (array.kind == kind::kIntegerArray) return d + n + 1 + offset;
  int base = integer_slot(ws, d + n + 1);
  return base + (array.kind == kind::kComplexArray ? 2 * offset : offset);
}

}  // namespace veskal
