// Line input: prompt, keyboard and start-up-file reading, the function keys,
// the screen editor, the tokeniser and the storing of numbered lines.
#pragma once

#include "core/workspace.h"

namespace veskal {

// Prompts and reads lines until a command line is ready: returns true with
// the tokenised line at position 4 and the text position on 5. Returns false
// at the end of the start-up file (nothing to execute). Stores numbered lines.
// Failures are thrown with negative codes (the -13 heading already printed).
bool read_line(Workspace& ws);

// Inserts, replaces (length > 0) or deletes (length 0) line `number`; the
// record to store stands at kLineRecordStart (position 1), `length` bytes.
void store_line(Workspace& ws, int number, int length);

// The `auto` statement (text position after its code).
void auto_statement(Workspace& ws);

// Starts reading lines from the file already open on text channel 0, as if
// typed, with auto numbering `increment` after line `last_line`.
void begin_file_input(Workspace& ws, int increment, int last_line);
// Ends start-up-file input when an error is reported: closes the file, auto
// numbering off, channel 0 back to the keyboard; the file counts as not
// read to its end.
void end_file_input(Workspace& ws);

// The lines entered at a terminal in earlier sessions, from the history
// file (none when it cannot be read).
void load_history(Workspace& ws);
// Adds this session's lines to the history file (nothing happens when it
// cannot be read or written).
void save_history(Workspace& ws);

}  // namespace veskal
