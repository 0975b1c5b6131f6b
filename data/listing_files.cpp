#include "data/listing_files.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/characters.h"
#include "core/error.h"
#include "core/program_record.h"
#include "core/scoped_value.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/print_statement.h"
#include "data/program_files.h"
#include "data/program_listing.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/waiting_writes.h"

namespace veskal {

namespace {

// Lends a file to the listing channel for one listing; the channel lets go
// of it on every way out, so that only its owner closes it.
class ListingChannel {
 public:
  ListingChannel(Workspace& ws, std::FILE* f) : ws_(ws), to_file_(ws.listing_channel, 10) {
    TextChannel& listing = ws_.text_channels[10];
    listing = TextChannel{};
    listing.device = ChannelDevice::kFileOut;
    listing.file = f;
    listing.connected = true;
  }
  ListingChannel(const ListingChannel&) = delete;
  ListingChannel& operator=(const ListingChannel&) = delete;
  ~ListingChannel() { ws_.text_channels[10] = TextChannel{}; }

 private:
  Workspace& ws_;
  const ScopedValue<int> to_file_;  // the listing channel, 10 while the file is lent
};

constexpr char kEndOfFile = 26;

// Puts a listing file whose lines are already written into place (the old
// one kept under `backup` when that is given): a write that failed, or a
// flush that the device refused, keeps the old file.
void commit_listing(Workspace& ws, ReplacementFile& out, const std::string& backup = {}) {
  if (channel_failed(ws, 10)) raise(kCannotWrite);
  if (out.finish() != 0) raise(kCannotWrite);
  if (out.commit(backup) != 0) raise(kCannotDisconnect);
}

constexpr std::string_view kBackupNotice =
    "-- old DOVIZO.LST, not read to its end, kept as DOVIZO.BAK";

// Tells on the screen and in the journal that the old DOVIZO.LST was kept.
void tell_backup(Workspace& ws) {
  ws.console.write(kBackupNotice);
  ws.console.end_line();
  journal_line(ws, kBackupNotice);
}

// Writes the edit cycle's DOVIZO.LST: every line with its number, two line
// feeds and the /PIC line that restores the program name, ended by the
// end-of-file character. With `keep_old` the old file is kept as
// DOVIZO.BAK; true when it was.
bool write_edit_listing(Workspace& ws, bool keep_old) {
  if (ws.text_channels[10].connected && !close_text_channel(ws, 10)) raise(kCannotDisconnect);
  set_working_file_name(ws, "DOVIZO.LST");
  int errnum = 0;
  ReplacementFile out(ws.console, "DOVIZO.LST", errnum);
  if (!out.file()) raise(kCannotConnect);
  {
    ListingChannel listing(ws, out.file());
    list_lines(ws, kProgramStart, ws.program_end, true, false);
    channel_write(ws, 10, "\n\n/PIC '" + field_text(ws.program_name) + "'");
    channel_write(ws, 10, std::string_view(&kEndOfFile, 1));
    channel_end_line(ws, 10);
    commit_listing(ws, out, keep_old ? "DOVIZO.BAK" : "");
  }
  if (out.backup_kept()) tell_backup(ws);
  return out.backup_kept();
}

}  // namespace

void write_exit_listing(Workspace& ws) {
  return_to_text_mode(ws);
  if (ws.text_channels[10].connected && !close_text_channel(ws, 10)) raise(kCannotDisconnect);
  // The signal that ends the session has come already: no second one would
  // end a wait for the reader of a DOVIZO.LST that is a named pipe. One that
  // nobody opens is not opened, one that takes nothing more fails the write.
  const bool signalled = host_signals::exit_requested() || host_signals::interrupt_pending();
  int errnum = 0;
  if (signalled && pipe_without_reader("DOVIZO.LST")) {
    set_working_file_name(ws, "DOVIZO.LST");
    raise(kCannotConnect);
  }
  ReplacementFile out(ws.console, "DOVIZO.LST", errnum);
  if (!out.file()) {
    set_working_file_name(ws, "DOVIZO.LST");
    raise(kCannotConnect);
  }
  if (signalled) never_wait_writing(out.file());
  {
    ListingChannel listing(ws, out.file());
    list_lines(ws, kProgramStart, ws.program_end, true, false);
    std::string pic = "/PIC '" + field_text(ws.program_name) + "'";
    for (std::string_view line :
         {std::string_view("/--"), std::string_view(pic), std::string_view("/--")}) {
      channel_write(ws, 10, line);
      channel_end_line(ws, 10);
    }
    if (channel_failed(ws, 10)) raise(kCannotWrite);
  }
  // A full or failing device shows when the buffered lines go out; until the
  // new file is whole on the device the old one stays in place.
  if (out.finish() != 0) raise(kCannotWrite);
  // The lines of a start-up file that was not read to its end are only in
  // the old file: it is kept.
  const bool keep_old = (ws.startup_file && !ws.reading_other_file) || ws.startup_file_cut;
  if (out.commit(keep_old ? "DOVIZO.BAK" : "") != 0) raise(kCannotWrite);
  if (out.backup_kept()) tell_backup(ws);
  journal_line(ws, "/--");
  const char* stars = " *********************************************";
  ws.console.write(stars);
  ws.console.end_line();
  ws.console.write(" ***  your program is saved in DOVIZO.LST  ***");
  ws.console.end_line();
  ws.console.write(stars);
  ws.console.end_line();
}

void list_to_file(Workspace& ws, bool with_numbers, void (*list_selected)(Workspace&, bool)) {
  if (ws.graphics_shown) return_to_text_mode(ws);
  if (ws.text_channels[10].connected) {
    ws.last_channel = 10;
    raise(kChannelAlreadyConnected);
  }
  read_file_name(ws, with_numbers ? ".LST" : ".SRC");
  int errnum = 0;
  ReplacementFile out(ws.console, host_file_name(ws.working_file_name), errnum);
  if (!out.file()) raise(kCannotConnect);
  {
    ListingChannel listing(ws, out.file());
    list_selected(ws, with_numbers);
    channel_write(ws, 10, "/-- ");
    channel_end_line(ws, 10);
    commit_listing(ws, out);
  }
  if (!journal_line(ws, "-- listed in " + field_text(ws.working_file_name))) raise(kCannotWrite);
}

void edit_program(Workspace& ws) {
  // An edit read from the start-up file before its end: the lines after it
  // are in the old file only, which is kept as DOVIZO.BAK when the edit
  // rewrites it (otherwise the exit listing keeps it).
  const bool leaving = startup_file_unread(ws);
  const bool was_cut = ws.startup_file_cut;
  bool kept = false;
  // After a refused line the DOVIZO.LST that held it is shown again, unless
  // there is none: then the program in memory is all there is.
  if (!ws.command_line_error || !file_readable("DOVIZO.LST"))
    kept = write_edit_listing(ws, leaving);
  return_to_text_mode(ws);
  if (!ws.system.run_editor("DOVIZO.LST")) raise(kCannotLoadShell);
  ws.console.end_line();
  clear_symbols(ws);
  ws.program_end = kProgramStart;
  ws.dynamic_line = 0;
  program_changed(ws);
  set_working_file_name(ws, "DOVIZO.LST");
  open_file_input(ws);
  if (kept) ws.startup_file_cut = was_cut;  // the old file is safe already
}

void stmt_note(Workspace& ws) {
  if (ws.ch() == '#') {
    int indent = 0;
    for (const ProgramRecord& rec : records(ws))
      if (!journal_line(ws, listing_line(ws, rec.position, true, indent))) raise(kCannotWrite);
    if (!journal_line(ws, "STOP")) raise(kCannotWrite);
    while (!is_terminator(ws.ch())) ++ws.pos;
    return;
  }
  if (is_terminator(ws.ch())) {
    // The recovery program needs the stash data of a run.
    raise(kNoStashList);
  }
  constexpr std::string_view kNoteStart = "--  ";
  if (!ws.journal ||
      std::fwrite(kNoteStart.data(), 1, kNoteStart.size(), ws.journal) != kNoteStart.size()) {
    note_file_failure(ws.console, errno);
    raise(kCannotWrite);
  }
  print_items(ws, -1);
}

}  // namespace veskal
