// The full-screen editor: the user moves over what the screen shows, changes
// one row and takes it as the input line.
#pragma once

#include "core/workspace.h"

namespace veskal {

// Enters the editor at the cursor position remembered when it was last left
// and reads keys until Enter or F10 takes the cursor row. The taken row
// (columns 0..78, character 0 skipped) stands at positions 4.. ended by a
// line feed; the cursor is left at row 24, column 79 on a fresh line.
// Enter remembers the position two rows above the cursor; F10 remembers the
// cursor itself and sets `reenter_editor`, so that the line input comes back
// here after storing a numbered line.
//
// At the screen's edges the cursor stays where it is (Up at row 0, Down at
// row 24, Left at column 0, Right at column 79); Backspace at column 0 does
// nothing; a character typed at column 79 replaces the character there.
void screen_editor(Workspace& ws);

}  // namespace veskal
