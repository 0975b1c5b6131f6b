/*
 * Finds records by walking the intact ones in program order, and resets the state that depends on
 * the program text when that text changes.
 */
#include "core/program_record.h"

namespace veskal {

int first_record_from(const Workspace& ws, int n) {
  int end = kProgramStart;
  for (const ProgramRecord& rec : records(ws)) {
    if (rec.number >= n) return rec.position;
    // Leaves the position just after the last intact record when no number reaches n.
    end = rec.next();
  }
  return end;
}

int record_containing(const Workspace& ws, int p) {
  for (const ProgramRecord& rec : records(ws))
    if (p >= rec.position && p < rec.next()) return rec.position;
  return -1;
}

void discard_segment(Workspace& ws) {
  ws.code_bytes = 0;
  ws.native_code.reset();
}

void program_changed(Workspace& ws) {
  ws.data_pointer = kProgramStart;
  discard_segment(ws);
  ws.resume_position = 0;
}

}  // namespace veskal
