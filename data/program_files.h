// Program files (`save`, `old`, `chain`, `new`, `delete`), the program
// name and its versions, and `clear`.
#pragma once

#include <string_view>

#include "core/workspace.h"

namespace veskal {

// `save` / `save 'name'`: the program's records, byte for byte (errors 99,
// 11, 106; the old file stays whole when the write fails).
void stmt_save(Workspace& ws);
// `old` / `old 'name'`: loads a program file and ends a running program.
void stmt_old(Workspace& ws);
// `chain 'name'` / `chain 'name',line`: loads and goes on running it.
void stmt_chain(Workspace& ws);
// Opens the file named by the working file name on text channel 0, for
// the line input to read as typed (errors 38, 11: channel 0 is then the
// keyboard again).
void open_file_input(Workspace& ws);
// `new` / `new 'name'`: empties the program after asking.
void stmt_new(Workspace& ws);
// `delete 'name'`: removes a program file (asking first in command mode).
void stmt_delete(Workspace& ws);
// `PIC` and `PIC 'name'`.
void stmt_pic(Workspace& ws);
// Advances the version digits before the `.` of the program name (error 97).
void next_version(Workspace& ws);
// `clear`: every symbol goes; the program, its name and the channels stay.
void stmt_clear(Workspace& ws);

// Asks `question` on channel 1 and reads the answer line (echoed) from
// channel 0: true only when it begins with a lower-case `y`.
bool confirmed(Workspace& ws, std::string_view question);

}  // namespace veskal
