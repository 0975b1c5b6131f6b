#include "data/program_files.h"

#include <string>

#include "core/error.h"
#include "core/symbol_table.h"
#include "data/channels.h"

namespace veskal {

void stmt_pic(Workspace& ws) {
  if (ws.ch() == '\'') {
    read_file_name(ws, ".PRC");
    ws.program_name = ws.working_file_name;
  }
  const std::string name(ws.program_name.data(), ws.program_name.size());
  channel_write(ws, 1, "PIC = " + name);
  channel_end_line(ws, 1);
  if (!journal_line(ws, "-- PIC = " + name + " -------")) raise(kCannotWrite);
}

void next_version(Workspace& ws) {
  std::array<char, 30> name = ws.program_name;
  std::size_t dot = 0;
  while (dot < name.size() && name[dot] != '.') ++dot;
  // Units, tens and hundreds: a digit 0-8 goes up by one, a 9 becomes 0 and
  // carries, anything else becomes 1.
  for (std::size_t k = 1; k <= 3; ++k) {
    if (dot < k) break;
    char& c = name[dot - k];
    if (c >= '0' && c <= '8') {
      ++c;
      ws.program_name = name;
      return;
    }
    if (c != '9') {
      c = '1';
      ws.program_name = name;
      return;
    }
    c = '0';
  }
  raise(kPicVersionLimit);
}

void stmt_clear(Workspace& ws) {
  clear_symbols(ws);
}

}  // namespace veskal
