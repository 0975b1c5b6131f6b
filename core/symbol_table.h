// Symbol entries, the hash table and the value stores.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "core/workspace.h"

namespace veskal {

// A remembered lookup reads 8 bytes of text at its position.
inline constexpr int kMemoBytes = 8;
static_assert(kNameLength + 1 <= kMemoBytes);

// The errors a found entry still gives: the kind the name's use wants, and
// the active bit. They are tested on every lookup, remembered or not.
inline SymbolEntry* checked_entry(WantedKind wanted, SymbolEntry* e) {
  if (!e) return nullptr;
  if (wanted == WantedKind::kFunction) {
    if (!(e->active & 1)) raise(kIllegalRecursion);
    return e;
  }
  if (wanted == WantedKind::kScalar ? e->kind <= 0 : e->kind >= 0) raise(kSymbolUsedAsArray);
  if (!(e->active & 1)) raise(kDummyOutsideDefinition);
  return e;
}

// lookup_symbol when nothing usable is remembered at the text position:
// scans the name, walks its chain and remembers what it found.
SymbolEntry* lookup_symbol_afresh(Workspace& ws);

// The 8 bytes of text from position p (p + 8 within the text), in text
// order, as remembered things compare them.
inline uint64_t text_word(const Workspace& ws, int p) {
  uint64_t word;
  std::memcpy(&word, ws.text.data() + p, sizeof word);
  return word;
}

// The mask of the first n bytes of a text word (n from 0 to 8), in text
// order.
inline uint64_t leading_bytes(int n) {
  std::array<uint8_t, 8> bytes{};
  for (int i = 0; i < n && i < 8; ++i) bytes[static_cast<std::size_t>(i)] = 0xFF;
  uint64_t mask;
  std::memcpy(&mask, bytes.data(), sizeof mask);
  return mask;
}

// What is remembered of the lookup at text position `from`, if it may be
// used: the generation is the same and the text there reads the same.
inline const LookupMemo* remembered_lookup(const Workspace& ws, int from) {
  // A name in a whole-array context is always wanted as an array, whatever
  // follows it: those lookups are not remembered.
  if (ws.whole_array_context != 0 || static_cast<unsigned>(from) > kTextSize - kMemoBytes)
    return nullptr;
  const LookupMemo& m = ws.lookup_memo[static_cast<std::size_t>(from)];
  if (m.generation != ws.symbol_generation || (text_word(ws, from) & m.mask) != m.text)
    return nullptr;
  return &m;
}

// Scans an identifier at the text position and searches for it. Sets
// name_buffer, last_hash and wanted_kind. Returns nullptr when the name is
// unknown. Errors 14, 15, 31, 52, 71, 73. The remembered case is inline:
// it is taken by nearly every use of a name in a running program.
inline SymbolEntry* lookup_symbol(Workspace& ws) {
  if (const LookupMemo* m = remembered_lookup(ws, ws.pos)) {
    ws.pos += m->length;
    ws.name_buffer = m->name;
    ws.last_hash = m->hash;
    ws.wanted_kind = m->wanted;
    return checked_entry(m->wanted, m->entry);
  }
  return lookup_symbol_afresh(ws);
}

// Every change that can alter what a lookup finds (an entry created or
// freed, a kind changed, a reset) calls this: the lookups remembered at text
// positions are then no longer used.
void symbols_changed(Workspace& ws);

// Searches for `name` (blank padded) in its chain without touching the lookup state.
SymbolEntry* find_symbol(Workspace& ws, std::string_view name);

// Creates a REAL scalar for the name of the preceding lookup. Errors 19, 40.
SymbolEntry* create_real_scalar(Workspace& ws);

// A new entry for name_buffer at the head of chain last_hash.
SymbolEntry* new_entry(Workspace& ws, int8_t kind, int16_t value_index);
// A new entry for an explicit name (hash computed from it).
SymbolEntry* new_named_entry(Workspace& ws, std::string_view name, int8_t kind,
                             int16_t value_index);
// Unlinks an entry from its chain and gives it back to the heap.
void free_entry(Workspace& ws, SymbolEntry* entry);

// Re-creates the system variables and built-in function names.
void reset_symbols(Workspace& ws);
// Frees every entry and frame, then reset_symbols().
void clear_symbols(Workspace& ws);

int name_hash(std::string_view name);
Name make_name(std::string_view name);
// The name without the blanks that fill it.
std::string_view trimmed_name(const Name& name);

// Free heap bytes and the number of further entries they hold.
int heap_bytes_free(const Workspace& ws);

// The frame stack. Frames come from the same heap as entries.
Frame& push_frame(Workspace& ws, const Frame& frame);
inline Frame* top_frame(Workspace& ws) {
  return ws.frame_count > 0 ? &ws.frames[static_cast<std::size_t>(ws.frame_count - 1)] : nullptr;
}
inline void pop_frame(Workspace& ws) {
  if (ws.frame_count > 0) --ws.frame_count;
}
// The dummies of `routine` inactive again, so that their names cannot be
// used outside it.
inline void deactivate_dummies(SymbolEntry& routine) {
  for (SymbolEntry* d = routine.dummy_link; d; d = d->dummy_link) d->active = 0;
}
// The state after a return: the routine callable again, its dummies inactive.
void release_routine(SymbolEntry& routine);
// Frees every frame; procedures whose call frames go are made callable again.
void free_all_frames(Workspace& ws);

// REAL slot of element `offset` of a REAL or COMPLEX array, INTEGER slot of
// an INTEGER array's element.
int array_element_slot(Workspace& ws, const SymbolEntry& array, int offset);
int array_dimensions(Workspace& ws, const SymbolEntry& array);
int array_dimension(Workspace& ws, const SymbolEntry& array, int k);  // k from 1
int array_element_count(Workspace& ws, const SymbolEntry& array);

}  // namespace veskal
