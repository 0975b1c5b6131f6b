// A stored program line (`ProgramRecord`): the line number, high byte first,
// the record length counting every byte, the tokenised statements and a
// line feed. Records follow each other from the program start in ascending
// line-number order and are walked by their length bytes, never by looking
// for line feeds (the header bytes may hold the value 10 too).
#pragma once

#include "core/workspace.h"

namespace veskal {

struct ProgramRecord {
  static constexpr int kHeaderBytes = 3;

  int position;  // of the record's first byte
  int number;
  int length;

  int statements() const { return position + kHeaderBytes; }
  int line_feed() const { return position + length - 1; }
  int next() const { return position + length; }
};

inline ProgramRecord record_at(const Workspace& ws, int position) {
  return {position, ws.at(position) * 256 + ws.at(position + 1), ws.at(position + 2)};
}

// The first record whose line number is at least n, or the program end.
int first_record_from(const Workspace& ws, int n);
// The record that contains text position p, or -1 (p outside the program).
int record_containing(const Workspace& ws, int p);

// What every change of the program text resets: the DATA pointer, the
// compiled segment and the resume position.
void program_changed(Workspace& ws);

}  // namespace veskal
