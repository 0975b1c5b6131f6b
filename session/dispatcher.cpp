/*
 * Maps statement code bytes to handlers and drives them, one line at a time. A handler is entered
 * with `ws.pos` just after its code and must leave it on a `|` or a line feed, which tells
 * execute_statements whether another statement follows. A command line comes in through
 * execute_line; `run` and `go` set the position and hand over to run_program, which walks the
 * stored records. Stops travel as raised codes, and report_error keeps the position that `go`
 * picks up.
 */
#include "session/dispatcher.h"

#include <array>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "core/scoped_value.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/dump.h"
#include "data/fft_statement.h"
#include "data/input_statement.h"
#include "data/listing_files.h"
#include "data/matrix_statements.h"
#include "data/number_format.h"
#include "data/print_statement.h"
#include "data/program_files.h"
#include "data/program_listing.h"
#include "data/system_commands.h"
#include "language/complex_eval.h"
#include "language/control_flow.h"
#include "language/declarations.h"
#include "language/evaluator.h"
#include "language/numbers.h"
#include "language/routines.h"
#include "language/vector_statements.h"
#include "session/error_report.h"
#include "session/line_input.h"
#include "session/program_statements.h"
#include "simulation/display_statements.h"
#include "simulation/integration.h"
#include "simulation/run_driver.h"
#include "simulation/run_files.h"

namespace veskal {

namespace {

// Fills the table slots that no route claims, so that a code without a handler raises an error
// instead of calling through a null pointer.
void not_a_statement(Workspace&) {
  raise(kIllegalInJobControl);
}

void stmt_run(Workspace& ws) {
  if (ws.running) raise(kCommandModeOnly);
  // With no program stored, `run` does nothing: the rest of the statement is skipped so that the
  // dispatcher finds its terminator, and the symbols are not cleared.
  if (ws.program_end <= kProgramStart) {
    while (!is_terminator(ws.ch())) ++ws.pos;
    return;
  }
  clear_symbols(ws);
  // run_program steps from a line feed to the record after it, so the run starts from the one that
  // stands ahead of the first record.
  ws.pos = kFixedLineFeed;
  run_program(ws);
}

void stmt_go(Workspace& ws) {
  if (ws.resume_position == 0) raise(kGoWithoutStop);
  int p = ws.resume_position;
  // A loop that was interrupted inside its line goes on with the statement
  // after the stop; any other stop with the next line.
  if (!(ws.resume_in_line && ws.at(p) == '|'))
    while (ws.at(p) != kLineFeed) ++p;
  // A stop can be resumed once. If the resumed run fails with an error, no new position is stored
  // and a second `go` is refused.
  ws.resume_position = 0;
  ws.resume_in_line = false;
  ws.pos = p;
  run_program(ws);
}

void stmt_stop(Workspace& ws) {
  if (!ws.running) raise(kIllegalInCommandMode);
  // `go` then skips to the line feed, so statements that follow `stop` behind a `|` on the same
  // line are not executed.
  ws.resume_in_line = false;
  raise(kStopKey);
}

// Running into this statement ends the program as finishing its last line does; the stop leaves no
// position for `go`.
void stmt_dynamic(Workspace&) {
  raise(kStopEnd);
}

void stmt_data(Workspace& ws) {
  while (!is_terminator(ws.ch())) ++ws.pos;
}

// Runs to the line feed and not just to a `|`, so a comment takes the rest of its line with it.
void stmt_comment(Workspace& ws) {
  while (ws.ch() != kLineFeed) ++ws.pos;
}

void stmt_bye(Workspace&) {
  throw SessionEnd{0};
}

void stmt_trace(Workspace& ws) {
  uint8_t c = ws.ch();
  if (is_terminator(c)) {
    ws.single_step = !ws.single_step;
    return;
  }
  // Bit 0 of the level lists each line as it runs, and a level of 4 or more echoes assignments, so
  // 5 does both and 4 only echoes.
  if (c >= '0' && c <= '7')
    ws.trace_level = c - '0';
  else
    ws.single_step = !ws.single_step;
  ++ws.pos;
}

void stmt_dimension(Workspace& ws) {
  declare(ws, DeclarationKind::kReal);
}
void stmt_integer(Workspace& ws) {
  declare(ws, DeclarationKind::kInteger);
}
void stmt_complex(Workspace& ws) {
  declare(ws, DeclarationKind::kComplex);
}
void stmt_list(Workspace& ws) {
  if (ws.graphics_shown) return_to_text_mode(ws);
  if (ws.ch() == '\'')
    list_file_statement(ws, ListingMode::kList);
  else
    list_ranges(ws, ListingMode::kList);
}
void stmt_list_plus(Workspace& ws) {
  if (ws.graphics_shown) return_to_text_mode(ws);
  if (ws.ch() == '\'')
    list_file_statement(ws, ListingMode::kListPlus);
  else
    list_ranges(ws, ListingMode::kListPlus);
}
void stmt_erase(Workspace& ws) {
  list_ranges(ws, ListingMode::kErase);
}
void stmt_size(Workspace& ws) {
  size_report(ws);
}
void stmt_time(Workspace& ws) {
  time_statement(ws);
}
void stmt_function(Workspace& ws) {
  define_routine(ws, RoutineKind::kFunction);
}
void stmt_procedure(Workspace& ws) {
  define_routine(ws, RoutineKind::kProcedure);
}
void stmt_macro(Workspace& ws) {
  define_routine(ws, RoutineKind::kMacro);
}
void stmt_call(Workspace& ws) {
  call_routine(ws, CallMode::kCall);
}

// `note` alone writes the recovery program of the last stash run; the
// other forms write into the journal.
void stmt_note_or_recover(Workspace& ws) {
  if (ws.ch() == '|' || ws.ch() == kLineFeed)
    write_recovery_program(ws);
  else
    stmt_note(ws);
}

struct Route {
  int code;
  StatementHandler handler;
};

// Every statement code and the handler that owns it.
constexpr Route kRoutes[] = {
    {kw::kElse, stmt_else},
    {kw::kConnect, stmt_connect},
    {kw::kIf, stmt_if},
    {kw::kWhile, stmt_while},
    {kw::kRepeat, stmt_repeat},
    {kw::kFor, stmt_for},
    {kw::kUntil, stmt_until},
    {kw::kNext, stmt_next},
    {kw::kEndWhile, stmt_end_while},
    {kw::kEnd, stmt_end},
    {kw::kProceed, stmt_proceed},
    {kw::kStop, stmt_stop},
    {kw::kDrunr, stmt_drunr},
    {kw::kProcedure, stmt_procedure},
    {kw::kErase, stmt_erase},
    {kw::kList, stmt_list},
    {kw::kRun, stmt_run},
    {kw::kData, stmt_data},
    {kw::kGoTo, stmt_go_to},
    {kw::kInput, stmt_input},
    {kw::kSave, stmt_save},
    {kw::kFunction, stmt_function},
    {kw::kOld, stmt_old},
    {kw::kLoad, stmt_load},
    {kw::kClear, stmt_clear},
    {kw::kReset, stmt_reset},
    {kw::kChain, stmt_chain},
    {kw::kFft, fft_statement},
    {kw::kDump, stmt_dump},
    {kw::kCall, stmt_call},
    {kw::kTime, stmt_time},
    {kw::kRead, stmt_read},
    {kw::kDisconnect, stmt_disconnect},
    {kw::kDelete, stmt_delete},
    {kw::kDrun, stmt_drun},
    {kw::kListPlus, stmt_list_plus},
    {kw::kNew, stmt_new},
    {kw::kIrule, irule_statement},
    {kw::kSize, stmt_size},
    {kw::kHelp, stmt_help},
    {kw::kDisplay, stmt_display},
    {kw::kDraw, stmt_plot},
    {kw::kGo, stmt_go},
    {kw::kNote, stmt_note_or_recover},
    {kw::kDimension, stmt_dimension},
    {kw::kEdit, stmt_edit},
    {kw::kAuto, auto_statement},
    {kw::kBye, stmt_bye},
    {kw::kTrace, stmt_trace},
    {kw::kWrite, stmt_print},
    {kw::kPlot, stmt_plot},
    {kw::kInteger, stmt_integer},
    {kw::kVector, [](Workspace& ws) { vector_statement(ws, print_array_block); }},
    {kw::kDot, [](Workspace& ws) { dot_statement(ws, format_real); }},
    {kw::kMatrix, matrix_statement},
    {kw::kAt, stmt_at},
    {kw::kDynamic, stmt_dynamic},
    {kw::kRestore, stmt_restore},
    {kw::kPic, stmt_pic},
    {kw::kPrint, stmt_print},
    {kw::kLabel, stmt_label},
    {kw::kMacro, stmt_macro},
    {kw::kComplex, stmt_complex},
    {kw::kAssign, stmt_assignment},
    {kw::kComment, stmt_comment},
    {kw::kMove, stmt_plot},
    {kw::kExit, stmt_exit},
};

constexpr std::array<StatementHandler, kStatementCodes> make_dispatch_table() {
  std::array<StatementHandler, kStatementCodes> table{};
  for (auto& h : table) h = not_a_statement;
  // Routes overwrite the filler, so a code listed twice would get its last handler. The table is
  // built in constant evaluation, where a code outside the array is a compile error.
  for (const Route& r : kRoutes) table[static_cast<std::size_t>(r.code)] = r.handler;
  return table;
}

constexpr std::array<StatementHandler, kStatementCodes> kDispatch = make_dispatch_table();

void trace_current_line(Workspace& ws) {
  forget_flags_clear(ws);
  int r = record_containing(ws, ws.pos);
  if (r < 0) return;
  // Trace lines go to channel 1 whatever channel listings use at the moment; the old value comes
  // back when the scope ends.
  const ScopedValue on_screen(ws.listing_channel, 1);
  list_lines(ws, r, record_at(ws, r).next(), true);
}

}  // namespace

void connect_statements(Workspace& ws) {
  ws.statement_table = &kDispatch;
  ws.run_loop = run_program;
  ws.report = report_error;
}

namespace {

[[gnu::always_inline]] inline void execute_statements(Workspace& ws) {
  if (ws.running && (ws.trace_level & 1)) trace_current_line(ws);
  for (;;) {
    const uint8_t code = ws.at(ws.pos - 1);
    run_statement(ws, kDispatch[code], code);
    uint8_t c = ws.ch();
    if (c == '|') {
      // From a `|` at 10 the next code is at 11 and the position becomes 12, so that `pos - 1`
      // reads that code on the next turn.
      ws.pos += 2;
      continue;
    }
    if (c != kLineFeed) raise(kIllegalTermination);
    return;
  }
}

}  // namespace

void execute_line(Workspace& ws) {
  // A command line comes after whatever went before: an error, a stop.
  ws.flags_clear = 0;
  execute_statements(ws);
}

void run_program(Workspace& ws) {
  // The program's statements are followed on their own, whatever statement
  // started the run; nothing known of the flags outlasts it.
  const Unfollowed run(ws);
  ws.flags_clear = 0;
  ws.console.end_line();
  ws.running = true;
  // From a `|`: past it and the next statement's code; from a line feed:
  // past the next record's header and its first code.
  ws.pos = ws.ch() == '|' ? ws.pos + 2 : first_code_after(ws.pos) + 1;
  for (;;) {
    execute_statements(ws);
    if (!ws.running) return;  // `old` ended the run
    // Tested before the stop key, so a program whose last line has finished reports its end and
    // not a stop that `go` could resume.
    if (ws.pos >= ws.program_end - 2) raise(kStopEnd);
    // Single step uses the same stop as a key: each `go` runs one more line. The line is finished,
    // so resuming starts with the next one.
    if (ws.single_step || ws.console.key_waiting()) {
      ws.resume_in_line = false;
      raise(kStopKey);
    }
    ws.pos = first_code_after(ws.pos) + 1;
  }
}

namespace {

// The trace echo of an assignment (trace level 4 and above).
[[gnu::cold]] void echo_assignment(Workspace& ws, const SymbolEntry& target, int slot) {
  const Unfollowed unfollowed(ws);
  std::string line = "A: " + std::string(name_view(target.name));
  // The value is read back from its slot, so an integer shows what was stored after conversion,
  // not the expression's result.
  switch (target.kind) {
    case kind::kReal:
    case kind::kRealArray:
      line.append("=").append(format_real(real_slot(ws, slot)));
      break;
    case kind::kInteger:
    case kind::kIntegerArray:
      line.append("=").append(format_integer(integer_slot(ws, slot)));
      break;
    default: {
      const Complex z = load_complex(ws, slot);
      line.append("=[").append(format_real(z.re)).append(",").append(format_real(z.im)).append("]");
      break;
    }
  }
  ws.console.write(line);
  ws.console.end_line();
}

}  // namespace

// The target is settled before the right side is evaluated: first the symbol, then any subscripts,
// then `=`, then the expression.
void stmt_assignment(Workspace& ws) {
  SymbolEntry* target = lookup_symbol(ws);
  if (ws.wanted_kind == WantedKind::kFunction) raise(kIllegalVariableType);
  // An unknown name becomes a real scalar on its first assignment, before `=` is looked for.
  if (!target) target = create_real_scalar(ws);
  int slot = target->value_index;
  switch (target->kind) {
    case kind::kRealArray:
    case kind::kComplexArray:
    case kind::kIntegerArray:
      slot = array_element_slot(ws, *target, element_offset(ws, *target));
      break;
    case kind::kReal:
    case kind::kInteger:
    case kind::kComplex:
      break;
    default:
      raise(kIllegalVariableType);
  }
  if (ws.ch() != '=') raise(kMissingEquals);
  ++ws.pos;
  switch (target->kind) {
    case kind::kReal:
    case kind::kRealArray:
      // The right side of a built-in assignment is evaluated first, so an expression that raises
      // leaves the old value in place.
      real_slot(ws, slot) = eval_real(ws);
      break;
    case kind::kInteger:
    case kind::kIntegerArray:
      integer_slot(ws, slot) = to_integer_store(eval_real(ws));
      break;
    default:
      store_complex(ws, slot, eval_complex(ws));
      break;
  }
  if (ws.trace_level >= 4) echo_assignment(ws, *target, slot);
}

}  // namespace veskal
