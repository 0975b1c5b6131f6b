/*
 * Derives file names from the program name and writes a short program that replays the last stash
 * run: it connects the stash file, sets t, TMAX and NN, and recovers the stash list. The text is
 * built in memory and handed over in one write. The journal lines and the next version follow only
 * after the file is committed.
 */
#include "simulation/run_files.h"

#include <cerrno>

#include "core/characters.h"
#include "core/error.h"
#include "data/channels.h"
#include "data/number_format.h"
#include "data/program_files.h"
#include "platform/files.h"
#include "simulation/slots.h"

namespace veskal {

// What follows the three replaced characters survives: `model.v01x` with "TIM" gives `model.TIMx`.
std::string run_file_name(const Workspace& ws, const char* extension) {
  std::string name = host_file_name(ws.program_name);
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return name + "." + extension;
  std::string result = name.substr(0, dot + 1) + extension;
  if (name.size() > dot + 4) result += name.substr(dot + 4);
  return result;
}

void write_recovery_program(Workspace& ws) {
  if (ws.segment.stash_position == 0 || !ws.stash_data) raise(kNoStashList);
  // Both file names derive from the program name, so they are formed before next_version moves it
  // on.
  const std::string data_name = run_file_name(ws, "TIM");
  set_working_file_name(ws, run_file_name(ws, "RCV"));
  int errnum = 0;
  // The recovery program of the run before stays whole until this one is.
  ReplacementFile out(ws.console, host_file_name(ws.working_file_name), errnum);
  if (!out.file()) raise(kCannotConnect);
  std::string program = "connect '";
  std::array<char, 30> field;
  field.fill(' ');
  // The name sits in a field of 30 characters, blanks behind it and anything longer cut off.
  for (std::size_t i = 0; i < data_name.size() && i < field.size(); ++i) field[i] = data_name[i];
  program.append(field.data(), field.size());
  program += "'as input -" + format_integer(9, 14) + "\n";
  const float* s = ws.real_store.data();
  program += "t=" + format_real(s[sim::kSavedStartTime], 16) +
             " | TMAX=" + format_real(s[slot::kTMAX], 16) + "\n";
  program += "NN=" + format_real(s[slot::kNN], 16) + "\n";
  program += "drun\nDYNAMIC\nrecover ";
  for (int p = ws.segment.stash_position; ws.at(p) != '|' && ws.at(p) != kLineFeed; ++p)
    program.push_back(static_cast<char>(ws.at(p)));
  program += "\n/-- \n";
  // Cleared so that the note reports this write and not an older failure.
  errno = 0;
  if (std::fwrite(program.data(), 1, program.size(), out.file()) != program.size()) {
    note_file_failure(ws.console, errno);
    raise(kCannotWrite);
  }
  if (out.commit() != 0) raise(kCannotWrite);
  if (!journal_line(ws, "STOP ; ------------------------------")) raise(kCannotWrite);
  next_version(ws);
  const std::string name = field_text(ws.program_name);
  channel_write(ws, 1, "PIC = " + name);
  channel_end_line(ws, 1);
  if (!journal_line(ws, "-- PIC = " + name + "--------")) raise(kCannotWrite);
}

}  // namespace veskal
