// The pieces of a condition that the statements and the kept conditions
// share: the comparison operators and where the unevaluated rest ends.
#pragma once

#include <cstdint>

#include "core/characters.h"
#include "core/keywords.h"
#include "core/workspace.h"

namespace veskal {

// An inner keyword, stored as `~` and its code, at position p.
inline bool at_keyword(const Workspace& ws, int p, int code) {
  return ws.at(p) == '~' && ws.at(p + 1) == code;
}

// The comparison operator at position p and its length; 0 when there is
// none. Two-character operators are tried first, so that `<=` is not taken
// for `<`.
enum class Comparison : uint8_t { kNotEqual, kLessEqual, kGreaterEqual, kEqual, kLess, kGreater };
inline int comparison_at(const Workspace& ws, int p, Comparison& found) {
  const uint8_t next = ws.at(p + 1);
  switch (ws.at(p)) {
    case '<':
      found = next == '>' ? Comparison::kNotEqual
                          : (next == '=' ? Comparison::kLessEqual : Comparison::kLess);
      return next == '>' || next == '=' ? 2 : 1;
    case '>':
      found = next == '=' ? Comparison::kGreaterEqual : Comparison::kGreater;
      return next == '=' ? 2 : 1;
    case '=':
      found = Comparison::kEqual;
      return 1;
    default:
      return 0;
  }
}

[[gnu::always_inline]] inline bool holds(Comparison c, float l, float r) {
  switch (c) {
    case Comparison::kNotEqual:
      return l != r;
    case Comparison::kLessEqual:
      return l <= r;
    case Comparison::kGreaterEqual:
      return l >= r;
    case Comparison::kEqual:
      return l == r;
    case Comparison::kLess:
      return l < r;
    default:
      return l > r;
  }
}

// The rest of a condition after what was evaluated is skipped, up to
// `then` or the statement's end: the position where that stops.
inline int condition_rest_end(const Workspace& ws, int p) {
  while (!is_terminator(ws.at(p))) {
    if (ws.at(p) == '~') {
      if (ws.at(p + 1) == kw::kThen) break;
      ++p;
    }
    ++p;
  }
  return p;
}

}  // namespace veskal
