// Text and data channels 0..10, the console channels and the journal.
#pragma once

#include <string_view>

#include "core/workspace.h"

namespace veskal {

// Channel 0 on the keyboard and channel 1 on the screen, both connected.
void connect_console_channels(Workspace& ws);
// Closes every connected channel of both families and puts the console back.
void reset_channels(Workspace& ws);
// Closes a text channel's file (not the console) and marks it free.
// Returns false when the close failed.
bool close_text_channel(Workspace& ws, int n);

// Closes a data channel's file and marks it free; false when the close failed.
bool close_data_channel(Workspace& ws, int n);

// Data channels carry 32-bit little-endian REAL values. A failed read or
// write sets the channel's status and returns false.
bool data_write(Workspace& ws, int n, float value);
bool data_read(Workspace& ws, int n, float& value);
// True when nothing is left to read on data channel n.
bool data_at_end(Workspace& ws, int n);

// `connect 'name' as input|output [-]n` and `disconnect [-]n, ...`.
void stmt_connect(Workspace& ws);
void stmt_disconnect(Workspace& ws);

// Writes to text channel n (the console for the screen device). A failed
// write sets the channel's status; channel_failed() tells.
void channel_write(Workspace& ws, int n, std::string_view s);
void channel_end_line(Workspace& ws, int n);
bool channel_failed(const Workspace& ws, int n);

// True while the start-up file (DOVIZO.LST, read as typed input) has lines
// that are not read yet: what leaves it now for another file (a `load` or
// an `edit` in it) must keep the old file, whose lines are nowhere else.
bool startup_file_unread(Workspace& ws);

// Puts `name`, blank-padded, into the working file name (which messages 11
// and 38 show).
void set_working_file_name(Workspace& ws, std::string_view name);

// Reads a quoted file name into the working file name, appending
// `default_extension` (".DAT", ".PRC", ...) when the name has no `.`.
// Errors 34 and 45.
void read_file_name(Workspace& ws, std::string_view default_extension);

// Skips the character before the digits (`#`, `-` or a keyword code) and
// reads a channel number 0..10 (error 50).
int read_channel_number(Workspace& ws);

// Opens NOTES.JRN afresh (false if it cannot be created).
bool open_journal(Workspace& ws);
// Writes one journal line; false when the write failed.
bool journal_line(Workspace& ws, std::string_view line);
void close_journal(Workspace& ws);

}  // namespace veskal
