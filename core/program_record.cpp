#include "core/program_record.h"

namespace veskal {

int first_record_from(const Workspace& ws, int n) {
  int r = kProgramStart;
  while (r < ws.program_end) {
    const ProgramRecord rec = record_at(ws, r);
    if (rec.number >= n || rec.length <= 0) break;
    r = rec.next();
  }
  return r;
}

int record_containing(const Workspace& ws, int p) {
  for (int r = kProgramStart; r < ws.program_end;) {
    const ProgramRecord rec = record_at(ws, r);
    if (rec.length <= 0) return -1;
    if (p >= r && p < rec.next()) return r;
    r = rec.next();
  }
  return -1;
}

void program_changed(Workspace& ws) {
  ws.data_pointer = kProgramStart;
  ws.code_bytes = 0;
  ws.resume_position = 0;
}

}  // namespace veskal
