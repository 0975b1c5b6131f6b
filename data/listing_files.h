// Listings written to files (`list 'name'`, `list+ 'name'`, the exit
// listing), the edit cycle and the notes in the journal.
#pragma once

#include "core/workspace.h"

namespace veskal {

// Writes the whole program to DOVIZO.LST, as the system does when it ends.
// The listing goes to a new file that replaces the old one only when it is
// whole; when the start-up file was not read to its end, the old file is
// kept as DOVIZO.BAK. Errors 11 and 106 (the old file then stays).
void write_exit_listing(Workspace& ws);

// `list 'name'` (with line numbers, .LST) and `list+ 'name'` (without,
// .SRC): `list_selected` writes the lines that the rest of the statement
// chooses, then comes "/-- "; the file replaces an old one only when whole.
// Errors 63, 11, 106, 95.
void list_to_file(Workspace& ws, bool with_numbers, void (*list_selected)(Workspace&, bool));
// The edit cycle up to the reading back: the program into DOVIZO.LST (not
// after a refused line), the user's editor on it (error 121 when none
// starts), the program emptied and DOVIZO.LST opened on text channel 0.
void edit_program(Workspace& ws);
// `note #` (the listing into the journal) and `note items`.
void stmt_note(Workspace& ws);

}  // namespace veskal
