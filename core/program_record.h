// A stored program line (`ProgramRecord`): the line number, high byte first,
// the record length counting every byte, the tokenised statements and a
// line feed. Records follow each other from the program start in ascending
// line-number order and are walked by their length bytes, never by looking
// for line feeds (the header bytes may hold the value 10 too).
//
// This is the one place that knows the header: everything else reads and
// writes records through the functions below.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>

#include "core/workspace.h"

namespace veskal {

struct ProgramRecord {
  // Byte offsets inside a record.
  static constexpr int kNumberHigh = 0;
  static constexpr int kNumberLow = 1;
  static constexpr int kLength = 2;
  static constexpr int kHeaderBytes = 3;  // the first statement code follows
  // The shortest record: a header and the line feed.
  static constexpr int kMinLength = kHeaderBytes + 1;

  int position;  // of the record's first byte
  int number;
  int length;

  int statements() const { return position + kHeaderBytes; }
  int line_feed() const { return position + length - 1; }
  int next() const { return position + length; }
  // Whole: its length holds at least a header and a line feed and does not
  // run past the program end. A damaged length byte ends every walk.
  bool intact(const Workspace& ws) const {
    return length >= kMinLength && next() <= ws.program_end;
  }
};

// A numbered line becomes a record where it was typed: its header goes just
// in front of the statements at kLineStart.
inline constexpr int kLineRecordStart = kLineStart - ProgramRecord::kHeaderBytes;

// The first statement code of the record that follows the line feed at p.
constexpr int first_code_after(int line_feed) {
  return line_feed + 1 + ProgramRecord::kHeaderBytes;
}

// The header of a record held outside the workspace (a program file being
// checked): `bytes` must hold its three header bytes from `position`.
inline ProgramRecord record_in(std::span<const uint8_t> bytes, std::size_t position) {
  return {static_cast<int>(position),
          bytes[position + ProgramRecord::kNumberHigh] * 256 +
              bytes[position + ProgramRecord::kNumberLow],
          bytes[position + ProgramRecord::kLength]};
}

inline ProgramRecord record_at(const Workspace& ws, int position) {
  return {position,
          ws.at(position + ProgramRecord::kNumberHigh) * 256 +
              ws.at(position + ProgramRecord::kNumberLow),
          ws.at(position + ProgramRecord::kLength)};
}

// Writes number and length in front of the statements at position + 3.
inline void write_record_header(Workspace& ws, int position, int number, int length) {
  const auto p = static_cast<std::size_t>(position);
  ws.text[p + ProgramRecord::kNumberHigh] = static_cast<uint8_t>(number >> 8);
  ws.text[p + ProgramRecord::kNumberLow] = static_cast<uint8_t>(number & 0xff);
  ws.text[p + ProgramRecord::kLength] = static_cast<uint8_t>(length);
}

// The intact records from `from` (a record's first byte) in program order;
// the walk ends at the program end or at the first damaged record.
class Records {
 public:
  class iterator {
   public:
    using value_type = ProgramRecord;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Workspace& ws, int position) : ws_(&ws), record_(record_at(ws, position)) {}
    const ProgramRecord& operator*() const { return record_; }
    const ProgramRecord* operator->() const { return &record_; }
    iterator& operator++() {
      record_ = record_at(*ws_, record_.next());
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(std::default_sentinel_t) const { return !record_.intact(*ws_); }

   private:
    const Workspace* ws_ = nullptr;
    ProgramRecord record_{};
  };

  Records(const Workspace& ws, int from) : ws_(ws), from_(from) {}
  iterator begin() const { return {ws_, from_}; }
  std::default_sentinel_t end() const { return {}; }

 private:
  const Workspace& ws_;
  int from_;
};

inline Records records(const Workspace& ws, int from = kProgramStart) {
  return {ws, from};
}

// The first record whose line number is at least n; the program end (or a
// damaged record) when there is none.
int first_record_from(const Workspace& ws, int n);
// The record that contains text position p, or -1 (p outside the program).
int record_containing(const Workspace& ws, int p);

// What every change of the program text resets: the DATA pointer, the
// compiled segment and the resume position.
void program_changed(Workspace& ws);
// Forgets the compiled segment (the code table and its machine code).
void discard_segment(Workspace& ws);

}  // namespace veskal
