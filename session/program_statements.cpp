/*
 * Parses line ranges for listing and erasing, starts reads of other files as typed input, and
 * prints the size and time reports. Ranges are handled where they are parsed, straight on the
 * record area of the workspace, with the text position moving along. Loading and editing only
 * check, count and set up the input; the lines themselves arrive through later calls of
 * `read_line`.
 */
#include "session/program_statements.h"

#include <cstring>
#include <string>

#include "core/characters.h"
#include "core/error.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/listing_files.h"
#include "data/number_format.h"
#include "data/program_files.h"
#include "data/program_listing.h"
#include "session/line_input.h"

namespace veskal {

namespace {

// Callers test `is_digit` before the call, since the value alone can't tell a missing number from
// a typed 0.
int read_digits(Workspace& ws) {
  return read_clamped_digits(ws, ws.pos, 1000000);
}

void erase_numbers(Workspace& ws, int low, int high) {
  const int from = first_record_from(ws, low);
  int to = from;
  for (const ProgramRecord& rec : records(ws, from)) {
    if (rec.number > high) break;
    // The tokeniser refuses `dynamic` while another line holds it, so erasing that line must free
    // the place.
    if (rec.number == ws.dynamic_line) ws.dynamic_line = 0;
    to = rec.next();
  }
  if (to == from) return;
  std::memmove(&ws.text[static_cast<std::size_t>(from)], &ws.text[static_cast<std::size_t>(to)],
               static_cast<std::size_t>(ws.program_end - to));
  ws.program_end -= to - from;
  program_changed(ws);
}

}  // namespace

void list_ranges(Workspace& ws, ListingMode mode, bool to_file) {
  auto at_statement_end = [&] { return is_terminator(ws.ch()); };
  // With no program stored, the ranges are skipped without any syntax check.
  if (ws.program_end <= kProgramStart) {
    while (!at_statement_end()) ++ws.pos;
    return;
  }
  const bool listing = mode != ListingMode::kErase;
  if (listing && !to_file) {
    ws.console.end_line();
    ws.console.end_line();
  }
  for (;;) {
    const bool has_a = is_digit(ws.ch());
    int a = read_digits(ws);
    bool range = false, has_b = false;
    int b = 0;
    if (ws.ch() == '-') {
      ++ws.pos;
      range = true;
      has_b = is_digit(ws.ch());
      b = read_digits(ws);
    }
    // Each range is acted on before the next is parsed, so an error in a later one leaves earlier
    // erasures done.
    if (!at_statement_end() && ws.ch() != ',') raise(kIllegalTermination);
    if (listing) {
      int first = a == 0 ? kProgramStart : first_record_from(ws, a);
      int end = ws.program_end;
      // A missing upper number, as in `10-`, keeps `end` at the program's end.
      if (range && has_b) {
        end = first_record_from(ws, b);
        if (end < ws.program_end) end = record_at(ws, end).next();
      } else if (!range && has_a && a != 0 && first < ws.program_end) {
        end = record_at(ws, first).next();
      }
      list_lines(ws, first, end, mode == ListingMode::kList, !to_file);
    } else if (range) {
      erase_numbers(ws, a, has_b ? b : kHighestLineNumber);
    } else if (has_a) {
      erase_numbers(ws, a, a);
    } else {
      // A bare `erase` clears every line.
      erase_numbers(ws, 0, kHighestLineNumber);
    }
    if (ws.ch() != ',') break;
    ++ws.pos;
    // A range after a comma must start with a digit, so the form `-50` can only come first.
    if (!is_digit(ws.ch())) raise(kArgumentDelimiter);
    if (listing && !to_file) channel_end_line(ws, ws.listing_channel);
  }
  if (listing && !to_file) channel_end_line(ws, ws.listing_channel);
}

void list_file_statement(Workspace& ws, ListingMode mode) {
  list_to_file(ws, mode == ListingMode::kList, [](Workspace& w, bool with_numbers) {
    list_ranges(w, with_numbers ? ListingMode::kList : ListingMode::kListPlus, true);
  });
}

namespace {

// A listing read as typed input may hold a `load` (or an `edit`) that puts
// another file in its place, which may do the same: a listing that loads
// itself would be read for ever. Such loads, one inside the other before
// the keyboard takes over again, are bounded; beyond the bound the load is
// refused as the recursion it is.
constexpr int kMostNestedLoads = 16;

// A load from the keyboard resets the count to 0; inside file input the 16th passes and the 17th
// raises.
void count_nested_load(Workspace& ws) {
  ws.nested_loads = ws.startup_file ? ws.nested_loads + 1 : 0;
  if (ws.nested_loads > kMostNestedLoads) raise(kIllegalRecursion);
}

}  // namespace

void stmt_load(Workspace& ws) {
  if (ws.running) raise(kCommandModeOnly);
  count_nested_load(ws);
  read_file_name(ws, ".SRC");
  open_file_input(ws);
  begin_file_input(ws, 10, ws.current_line != 0 ? ws.current_line : ws.last_line);
  ws.reading_other_file = true;
}

void stmt_edit(Workspace& ws) {
  if (ws.running) raise(kCommandModeOnly);
  count_nested_load(ws);
  // This must come first, as `begin_file_input` expects its file already open on channel 0.
  edit_program(ws);
  begin_file_input(ws, 10, 200);
}

void size_report(Workspace& ws) {
  auto line = [&](std::string_view before, long number, std::string_view after) {
    ws.console.write(std::string(before) + format_integer(number, 14) + std::string(after));
    ws.console.end_line();
  };
  ws.console.end_line();
  line("job control program:", kProgramLimit - ws.program_end, " bytes left");
  line("DYNAMIC segment:  ", kCodeAreaBytes - ws.code_bytes, " bytes left");
  line("REAL:               ", ws.real_top - ws.next_real, " variables left");
  line("                    ", kMaxStateVariables - ws.state_count, " state variables left");
  line("INTEGER:            ", kIntegerSlots - ws.next_integer, " variables left");
  // Room for 10 entries gives -4 here, which is reported as 0.
  long entries = heap_bytes_free(ws) / kEntryBytes - 14;
  line("heap space:         ", entries < 0 ? 0 : entries, " symbol entries left");
}

void time_statement(Workspace& ws) {
  // The clock is read once, so screen and journal show the same time.
  DateTime now = ws.system.now();
  auto two = [](int v) { return format_integer(v, 2); };
  std::string date = two(now.month) + "/" + two(now.day) + "/" + format_integer(now.year, 4);
  std::string time = two(now.hour) + ":" + two(now.minute);
  ws.console.write("     " + date + "     " + time);
  ws.console.end_line();
  journal_line(ws, "--------  " + date + "  " + time);
}

}  // namespace veskal
