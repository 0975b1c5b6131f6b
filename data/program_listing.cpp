/*
 * Turns stored program records back into readable text and writes them to a channel. A record
 * holds statements, each a keyword code byte followed by its text; list_lines walks the records
 * and listing_line decodes one at a time. The nesting depth passes from line to line by reference,
 * so records must be decoded in program order.
 */
#include "data/program_listing.h"

#include <string>

#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "data/channels.h"
#include "data/number_format.h"

namespace veskal {

namespace {

bool opens_indent(int code) {
  return (code >= kw::kIf && code <= kw::kFor) || code == kw::kProcedure || code == kw::kMacro;
}
bool closes_indent(int code) {
  return code >= kw::kUntil && code <= kw::kProceed;
}

}  // namespace

std::string listing_line(const Workspace& ws, int r, bool with_numbers, int& indent) {
  const ProgramRecord rec = record_at(ws, r);
  std::string out;
  if (with_numbers) out += format_integer(rec.number, 5);
  out += '\t';
  // The depth is read before this line's keywords change it, so an opening or closing keyword
  // moves only the lines after it. A listing begun inside a block can reach depth -1, which gives
  // no blanks.
  out.append(static_cast<std::size_t>(2 * (indent > 0 ? indent : 0)), ' ');
  const int end = rec.line_feed();
  int p = rec.statements();
  bool at_code = true;
  while (p < end) {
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
      // at_code stays true, and the next code brings its own leading blank.
      if (code == kw::kElse) continue;  // the next code follows directly
      if (code != kw::kAssign) out += ' ';
      at_code = false;
      continue;
    }
    uint8_t c = ws.at(p++);
    // Quoted text is copied up to its closing quote or the line's end, so a `|` or `~` inside it
    // does not start a statement or a keyword.
    if (c == '\'' || c == '"') {
      out += static_cast<char>(c);
      while (p < end && ws.at(p) != c) out += static_cast<char>(ws.at(p++));
      if (p < end) out += static_cast<char>(ws.at(p++));
    } else if (c == '|') {
      out += " | ";
      at_code = true;
    } else if (c == '~') {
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

void list_lines(Workspace& ws, int first, int end, bool with_numbers, bool interruptible) {
  int indent = 0;
  for (const ProgramRecord& rec : records(ws, first)) {
    if (rec.position >= end) break;
    if (interruptible && ws.console.key_waiting()) raise(kStopEnd);
    std::string text = listing_line(ws, rec.position, with_numbers, indent);
    // This test catches an earlier failure, the one after the write this line's own.
    if (channel_failed(ws, ws.listing_channel)) raise(kCannotWrite);
    channel_write(ws, ws.listing_channel, text);
    channel_end_line(ws, ws.listing_channel);
    if (channel_failed(ws, ws.listing_channel)) raise(kCannotWrite);
  }
}

}  // namespace veskal
