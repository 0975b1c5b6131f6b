// The tokeniser: turns the typed line at positions 4.. (ended by a line
// feed) into stored form in place, then squeezes out the blanks.
#pragma once

#include <array>

#include "core/workspace.h"

namespace veskal {

// Marks the positions of the line area that hold a code byte: a statement's
// code and the code after a `~`. Code bytes can equal any printable character
// (FUNCTION is '"', chain is '\'', then is '!'), so later passes ask here
// instead of looking at the byte.
using CodeMap = std::array<bool, kLineLimit + 1>;

enum class TokenResult { kLine, kEditor };

// The keyword that starts at position p and is followed by a terminator
// (blank, tab, line feed, `|` or `-`): its code, with its length in `length`;
// 0 when none matches. Only tried where the character is `@` or above, or `-`.
int match_keyword(const Workspace& ws, int p, int& length);

// Tokenises the line at positions 4.. in place. `number` is the line's number
// (0 for a command line). Returns kEditor for an `ed` statement (the line is
// then to be discarded). Fails with -1, -12 (the line would outgrow the line
// area), -104 and -199.
TokenResult tokenise_line(Workspace& ws, int number, CodeMap& codes);

// Removes blanks and tabs outside strings and comments; returns the position
// of the line feed. Fails with -26 on an unmatched quote.
int compact_line(Workspace& ws, const CodeMap& codes);

}  // namespace veskal
