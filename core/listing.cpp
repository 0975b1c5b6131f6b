/*
 * Turns stored records back into readable text, removes ranges of them, and prints the storage and
 * clock reports. The range parser reads line numbers at the text position, converts them to record
 * positions or number limits, and hands these to the lister or the eraser. The nesting depth
 * passes from one record to the next, so records have to be rendered in program order. Erasing
 * closes the gap in place and then announces the change.
 */
#include "core/listing.h"

#include <cstring>
#include <string>

#include "core/error.h"
#include "core/keywords.h"
#include "core/line_input.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/number_format.h"

namespace veskal {

namespace {

int record_number(const Workspace& ws, int r) {
  return record_at(ws, r).number;
}
int record_length(const Workspace& ws, int r) {
  return record_at(ws, r).length;
}

// Relies on kIf, kWhile, kRepeat and kFor being adjacent in the keyword table (13 to 16).
bool opens_indent(int code) {
  return (code >= kw::kIf && code <= kw::kFor) || code == kw::kProcedure || code == kw::kMacro;
}
// Covers codes 17 to 21, kUntil to kProceed, again by table order.
bool closes_indent(int code) {
  return code >= kw::kUntil && code <= kw::kProceed;
}

}  // namespace

std::string listing_line(const Workspace& ws, int r, bool with_numbers, int& indent) {
  std::string out;
  if (with_numbers) out += format_integer(record_number(ws, r), 5);
  out += '\t';
  // The depth is used before this record's own codes change it, so a closing line still stands at
  // the inner level and the lines after it move out. A surplus of closing keywords can take the
  // depth below 0; the width is then 0, but the count itself is kept.
  out.append(static_cast<std::size_t>(2 * (indent > 0 ? indent : 0)), ' ');
  const int end = r + record_length(ws, r) - 1;  // the line feed
  int p = r + 3;
  bool at_code = true;
  while (p < end) {
    // A byte is a statement code at the start of the record and after `|`, `then` or `else`;
    // elsewhere it is text or a mark.
    if (at_code) {
      int code = ws.at(p++);
      out += ' ';
      if (code == kw::kLabel) {
        if (!with_numbers) out += '\n';
        out += "   ";
      }
      if (code != kw::kAssign) out += keyword_text(code);
      if (opens_indent(code)) ++indent;
      if (closes_indent(code)) --indent;
      if (code == kw::kComment || code == kw::kAt) {
        // The rest of the line is kept as typed. A comment's record still
        // holds the blank that replaced the keyword's second `-`: dropping
        // it keeps a listing read back from growing by a blank each time.
        if (code == kw::kComment && p < end && ws.at(p) == ' ') ++p;
        while (p < end) out += static_cast<char>(ws.at(p++));
        break;
      }
      if (code == kw::kElse) continue;  // the next code follows directly
      if (code != kw::kAssign) out += ' ';
      at_code = false;
      continue;
    }
    uint8_t c = ws.at(p++);
    // Quoted text is copied through its closing quote, so a `|` or `~` inside it is not taken for
    // a mark. An unclosed quote runs to the end of the record.
    if (c == '\'' || c == '"') {
      out += static_cast<char>(c);
      while (p < end && ws.at(p) != c) out += static_cast<char>(ws.at(p++));
      if (p < end) out += static_cast<char>(ws.at(p++));
    } else if (c == '|') {
      out += " | ";
      at_code = true;
    } else if (c == '~') {
      // `~` announces a keyword inside a statement, its code in the next byte. A `~` at the very
      // end gives code 0, which has no text.
      int code = p < end ? ws.at(p++) : 0;
      out += ' ';
      out += keyword_text(code);
      if (code == kw::kThen) {
        at_code = true;
      } else {
        out += ' ';
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Returns 0 both for "0" and for no digits at all, so callers look at the first character
// beforehand to tell them apart.
int read_digits(Workspace& ws) {
  long value = 0;
  while (ws.ch() >= '0' && ws.ch() <= '9') {
    value = value * 10 + (ws.ch() - '0');
    // The cap keeps long digit strings from overflowing while the scan still passes all their
    // digits.
    if (value > 1000000) value = 1000000;
    ++ws.pos;
  }
  return static_cast<int>(value);
}

void erase_numbers(Workspace& ws, int low, int high) {
  int from = first_record_from(ws, low);
  int to = from;
  while (to < ws.program_end && record_number(ws, to) <= high) {
    if (record_number(ws, to) == ws.dynamic_line) ws.dynamic_line = 0;
    to += record_length(ws, to);
  }
  if (to == from) return;
  // The two areas may overlap, which memmove allows and memcpy does not.
  std::memmove(&ws.text[static_cast<std::size_t>(from)], &ws.text[static_cast<std::size_t>(to)],
               static_cast<std::size_t>(ws.program_end - to));
  ws.program_end -= to - from;
  program_changed(ws);
}

}  // namespace

void list_lines(Workspace& ws, int first, int end, bool with_numbers, bool interruptible) {
  int indent = 0;
  for (int r = first; r < end && r < ws.program_end;) {
    if (interruptible && ws.console.key_waiting()) raise(err::kStopEnd);
    const int length = record_length(ws, r);
    // A zero length would keep the walk on the same record for ever.
    if (length <= 0) break;
    std::string text = listing_line(ws, r, with_numbers, indent);
    // Tested before writing to catch an earlier failure and again afterwards to catch one from
    // this line.
    if (channel_failed(ws, ws.listing_channel)) raise(106);
    channel_write(ws, ws.listing_channel, text);
    channel_end_line(ws, ws.listing_channel);
    if (channel_failed(ws, ws.listing_channel)) raise(106);
    r += length;
  }
}

void list_ranges(Workspace& ws, int mode, bool to_file) {
  auto at_statement_end = [&] { return ws.ch() == '|' || ws.ch() == kLineFeed; };
  // With no program stored, the range text is skipped unchecked, so the position still ends at the
  // statement's end.
  if (ws.program_end <= kProgramStart) {
    while (!at_statement_end()) ++ws.pos;
    return;
  }
  const bool listing = mode >= 0;
  if (listing && !to_file) {
    ws.console.end_line();
    ws.console.end_line();
  }
  for (;;) {
    const bool has_a = ws.ch() >= '0' && ws.ch() <= '9';
    int a = read_digits(ws);
    bool range = false, has_b = false;
    int b = 0;
    if (ws.ch() == '-') {
      ++ws.pos;
      range = true;
      has_b = ws.ch() >= '0' && ws.ch() <= '9';
      b = read_digits(ws);
    }
    if (!at_statement_end() && ws.ch() != ',') raise(33);
    if (listing) {
      int first = a == 0 ? kProgramStart : first_record_from(ws, a);
      int end = ws.program_end;
      if (range && has_b) {
        end = first_record_from(ws, b);
        // Moves the end past the record found for b, so that the range includes it.
        if (end < ws.program_end) end += record_length(ws, end);
      } else if (!range && has_a && a != 0 && first < ws.program_end) {
        end = first + record_length(ws, first);
      }
      list_lines(ws, first, end, mode == 1, !to_file);
    } else if (range) {
      // An open end, as in `100-`, erases up to 32767.
      erase_numbers(ws, a, has_b ? b : 32767);
    } else if (has_a) {
      erase_numbers(ws, a, a);
    } else {
      erase_numbers(ws, 0, 32767);
    }
    if (ws.ch() != ',') break;
    ++ws.pos;
    if (!(ws.ch() >= '0' && ws.ch() <= '9')) raise(44);
    if (listing && !to_file) channel_end_line(ws, ws.listing_channel);
  }
  if (listing && !to_file) channel_end_line(ws, ws.listing_channel);
}

void size_report(Workspace& ws) {
  auto line = [&](std::string_view before, long number, std::string_view after) {
    ws.console.write(std::string(before) + format_integer(number, 14) + std::string(after));
    ws.console.end_line();
  };
  ws.console.end_line();
  line("job control program:", kProgramLimit - ws.program_end, " bytes left");
  line("DYNAMIC segment:  ", 16000 - ws.code_bytes, " bytes left");
  line("REAL:               ", ws.real_top - ws.next_real, " variables left");
  line("                    ", 100 - ws.state_count, " state variables left");
  line("INTEGER:            ", kIntegerSlots - ws.next_integer, " variables left");
  // The figure leaves out 14 entries' worth of room and stops at 0: space for 10 entries shows 0,
  // not -4.
  long entries = heap_bytes_free(ws) / kEntryBytes - 14;
  line("heap space:         ", entries < 0 ? 0 : entries, " symbol entries left");
}

void time_statement(Workspace& ws) {
  // The clock is read once, so the date and time on the console and in the journal belong to the
  // same moment.
  DateTime now = ws.system.now();
  auto two = [](int v) { return format_integer(v, 2); };
  std::string date = two(now.month) + "/" + two(now.day) + "/" + format_integer(now.year, 4);
  std::string time = two(now.hour) + ":" + two(now.minute);
  ws.console.write("     " + date + "     " + time);
  ws.console.end_line();
  journal_line(ws, "--------  " + date + "  " + time);
}

}  // namespace veskal
