// Conditions, IF/ELSE/PROCEED, the three loops, EXIT, GO TO and LABEL.
//
// There is no compiled form: blocks are found by scanning the tokenised
// text each time a loop or an IF is entered, and every jump is a move of the
// text position. Loops keep their state in frames on the frame stack.
#include "language/control_flow.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "language/condition_parts.h"
#include "language/evaluator.h"
#include "language/expression_tape.h"
#include "language/keyboard_stop.h"
#include "language/numbers.h"
#include "language/routines.h"

namespace veskal {

namespace {

// Statements whose keywords inside are stored as `~` and their code.
bool has_inner_keywords(int code) {
  return code >= kw::kConnect && code <= kw::kUntil;
}

// The change of nesting depth a block keyword brings.
int depth_change(int code) {
  switch (code) {
    case kw::kIf:
    case kw::kWhile:
    case kw::kRepeat:
    case kw::kFor:
    case kw::kProcedure:
      return 1;
    case kw::kUntil:
    case kw::kNext:
    case kw::kEndWhile:
    case kw::kEnd:
    case kw::kProceed:
      return -1;
    default:
      return 0;
  }
}

// Applies one keyword to the depth; true when the search stops on it.
bool block_keyword(int code, int& depth) {
  if (code == kw::kElse && depth == 1) return true;
  depth += depth_change(code);
  return depth == 0;
}

void command_mode_loop_notice(Workspace& ws) {
  if (ws.running) return;
  ws.console.write("one-line command-mode loop!!");
  ws.console.end_line();
  ws.console.end_line();
}

// Reads a name of 1..6 characters at the text position without looking it up.
Name read_name(Workspace& ws) {
  if (!is_letter(ws.ch())) raise(kIllegalVariable);
  Name name;
  name.fill(' ');
  std::size_t length = 0;
  while (is_name_char(ws.ch())) {
    if (length == name.size()) raise(kIdentifierTooLong);
    name[length++] = static_cast<char>(ws.ch());
    ++ws.pos;
  }
  return name;
}

// After GO TO and EXIT only a comment, `else` or `proceed` may follow on
// the same line.
void check_jump_tail(const Workspace& ws) {
  uint8_t c = ws.ch();
  if (c == kLineFeed) return;
  if (c != '|') raise(kIllegalTermination);
  int next = ws.at(ws.pos + 1);
  if (next != kw::kComment && next != kw::kElse && next != kw::kProceed)
    raise(kOnlyCommentsAfterJump);
}

// Continues with the statement that starts at position q (its code byte),
// or with the terminator found there when the branch holds no statement.
void continue_with_statement(Workspace& ws, int q) {
  uint8_t code = ws.at(q);
  if (is_terminator(code)) {
    ws.pos = q;
    return;
  }
  ws.pos = q + 1;
  run_statement(ws, (*ws.statement_table)[code], code);
}

// One relation: `eof N`, `eof -N`, or two REAL expressions and an operator.
bool relation(Workspace& ws) {
  if (at_keyword(ws, ws.pos, kw::kEof)) {
    ws.pos += 2;
    const bool data_channel = ws.ch() == '-';
    if (data_channel) ++ws.pos;
    const int n = read_clamped_digits(ws, ws.pos, 100);
    if (n > kLastChannel) raise(kIllegalChannel);
    if (n == 0) {
      for (const TextChannel& t : ws.text_channels)
        if (t.end_seen) return true;
      for (const DataChannel& d : ws.data_channels)
        if (d.end_seen) return true;
      return false;
    }
    const auto i = static_cast<std::size_t>(n);
    return data_channel ? ws.data_channels[i].end_seen : ws.text_channels[i].end_seen;
  }
  const bool left_tested = ws.ch() != '&';  // a based literal ends without the flag test
  const float left = eval_real(ws);
  Comparison found{};
  const int length = comparison_at(ws, ws.pos, found);
  if (length == 0) raise(kIllegalCondition);
  ws.pos += length;
  // Only text was read since the left side's flag test.
  const float right = left_tested ? eval_real_after_test(ws) : eval_real(ws);
  return holds(found, left, right);
}

// The position after the closing keyword that find_block_end must find.
// The text position is left where it was, so that a failure is reported
// with the line of the statement that opened the block.
int find_closing(Workspace& ws, int code, ErrorCode error) {
  const int from = ws.pos;
  find_block_end(ws);
  const int found = ws.pos;
  ws.pos = from;
  if (ws.at(found) != code) raise(error);
  return found + 1;
}

// The label name written after a LABEL code at position p (the code byte).
bool label_name_at(const Workspace& ws, int p, const Name& name) {
  int q = p + 1;
  for (char c : name) {
    if (c == ' ') break;
    if (ws.at(q) != static_cast<uint8_t>(c)) return false;
    ++q;
  }
  return !is_name_char(ws.at(q));
}

void write_trace_line(Workspace& ws, int line) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, line);
  (void)ec;
  ws.console.write("G:");
  ws.console.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  ws.console.end_line();
}

}  // namespace

void condition(Workspace& ws) {
  const Kept kept = run_kept_condition(ws);
  if (kept == Kept::kDone) return;
  // The comparisons of values that may not be finite.
  const Unfollowed unfollowed(ws);
  const int from = ws.pos;
  const uint64_t generation = ws.symbol_generation;
  bool result = relation(ws);
  if ((!result && at_keyword(ws, ws.pos, kw::kOr)) ||
      (result && at_keyword(ws, ws.pos, kw::kAnd))) {
    ws.pos += 2;
    result = relation(ws);
  }
  // The rest is skipped unevaluated, up to `then` or the statement's end.
  ws.pos = condition_rest_end(ws, ws.pos);
  ws.condition_result = result ? 1 : 0;
  if (kept == Kept::kKeep) keep_condition(ws, from, generation);
}

void find_block_end(Workspace& ws) {
  int p = ws.pos;
  int depth = 1;
  int statement = 0;  // code of the statement whose text is being passed
  bool at_code = !is_terminator(ws.at(p));
  for (;;) {
    const uint8_t c = ws.at(p);
    if (at_code) {
      if (is_terminator(c)) {  // a branch without a statement
        at_code = false;
        continue;
      }
      if (block_keyword(c, depth)) {
        ws.pos = p;
        return;
      }
      statement = c;
      ++p;
      if (c == kw::kElse) continue;  // the next code follows directly
      at_code = false;
      if (c == kw::kComment || c == kw::kAt) {
        while (ws.at(p) != kLineFeed) ++p;
      }
      continue;
    }
    if (c == kLineFeed) {
      // A block opened in the command line must close in it; in the program
      // the next record's number and length are stepped over.
      if (p < kFixedLineFeed || p + 1 >= ws.program_end) raise(kLoopWithoutEnd);
      p = first_code_after(p);
      at_code = true;
      continue;
    }
    if (c == '|') {
      ++p;
      at_code = true;
      continue;
    }
    if (c == '\'' || c == '"') {
      ++p;
      while (ws.at(p) != c && ws.at(p) != kLineFeed) ++p;
      if (ws.at(p) == c) ++p;
      continue;
    }
    if (c == '~' && has_inner_keywords(statement)) {
      const int code = ws.at(p + 1);
      if (code == kw::kThen) {
        p += 2;
        at_code = true;
        continue;
      }
      if (block_keyword(code, depth)) {
        ws.pos = p + 1;
        return;
      }
      p += 2;
      continue;
    }
    ++p;
  }
}

void stmt_if(Workspace& ws) {
  condition(ws);
  if (!at_keyword(ws, ws.pos, kw::kThen)) raise(kIllegalCondition);
  const int then_branch = ws.pos + 2;
  ws.pos = then_branch;
  const int else_branch = find_closing(ws, kw::kElse, kIfWithoutElse);
  continue_with_statement(ws, ws.condition_result ? then_branch : else_branch);
}

void stmt_else(Workspace& ws) {
  // Reached at the end of a THEN branch: the ELSE branch is skipped.
  if (ws.ch() == kw::kProceed) {
    ++ws.pos;
    return;
  }
  ws.pos = find_closing(ws, kw::kProceed, kIfWithoutElse);
}

void stmt_proceed(Workspace&) {}

void stmt_for(Workspace& ws) {
  command_mode_loop_notice(ws);
  SymbolEntry* variable = lookup_symbol(ws);
  if (ws.wanted_kind != WantedKind::kScalar) raise(kBadLoopVariable);
  if (!variable) variable = create_real_scalar(ws);
  if (variable->kind != kind::kReal) raise(kBadLoopVariable);
  if (ws.ch() != '=') raise(kMissingEqualSign);
  ++ws.pos;
  const float start = eval_real(ws);
  real_slot(ws, variable->value_index) = start;
  if (!at_keyword(ws, ws.pos, kw::kTo)) raise(kMissingTo);
  ws.pos += 2;
  const float limit = eval_real(ws);
  float step = 1.0f;
  if (ws.ch() == '~') {
    if (!at_keyword(ws, ws.pos, kw::kStep)) raise(kMissingTo);
    ws.pos += 2;
    step = eval_real(ws);
  }
  if (!is_terminator(ws.ch())) raise(kIllegalTermination);
  const int body = ws.pos;
  const int after = find_closing(ws, kw::kNext, kLoopWithoutEnd);
  float d = limit - start;
  if (step < 0.0f) d = -d;
  if (d < 0.0f) {
    ws.pos = after;
    return;
  }
  Frame f;
  f.kind = FrameKind::kFor;
  f.resume = body;
  f.entry = variable;
  f.limit = limit;
  f.step = step;
  f.after = after;
  push_frame(ws, f);
  ws.pos = body;
}

void stmt_next(Workspace& ws) {
  Frame* f = top_frame(ws);
  if (!f || f->kind != FrameKind::kFor || f->after != ws.pos) raise(kEndWithoutLoop);
  float& v = real_slot(ws, f->entry->value_index);
  // A step past the largest REAL is the overflow of this `next`; the
  // variable keeps the last value the body ran with.
  const float stepped = v + f->step;
  if (!std::isfinite(stepped) && std::isfinite(v)) {
    clear_fp_exceptions();
    raise(kArithmeticOverflow);
  }
  v = stepped;
  float e = v - f->limit;
  // The comparisons raise no flag, and this arithmetic none unseen, while
  // the values are finite.
  if (!(std::isfinite(e) && std::isfinite(f->step))) forget_flags_clear(ws);
  if (f->step < 0.0f) e = -e;
  if (e > 0.0f) {
    v -= f->step;  // the variable keeps the last value the body ran with
    if (!std::isfinite(v)) forget_flags_clear(ws);
    pop_frame(ws);
    return;
  }
  ws.pos = f->resume;
  poll_keyboard_after_jump(ws);
}

void stmt_while(Workspace& ws) {
  command_mode_loop_notice(ws);
  const int test = ws.pos;
  condition(ws);
  if (!is_terminator(ws.ch())) raise(kIllegalTermination);
  const int body = ws.pos;
  const int after = find_closing(ws, kw::kEndWhile, kLoopWithoutEnd);
  if (!ws.condition_result) {
    ws.pos = after;
    return;
  }
  Frame f;
  f.kind = FrameKind::kWhile;
  f.resume = test;
  f.after = after;
  push_frame(ws, f);
  ws.pos = body;
}

void stmt_end_while(Workspace& ws) {
  Frame* f = top_frame(ws);
  if (!f || f->kind != FrameKind::kWhile || f->after != ws.pos) raise(kEndWithoutLoop);
  const int after = f->after;
  ws.pos = f->resume;
  condition(ws);
  if (ws.condition_result) {
    poll_keyboard_after_jump(ws);
    return;  // the body runs again
  }
  pop_frame(ws);
  ws.pos = after;
}

void stmt_repeat(Workspace& ws) {
  command_mode_loop_notice(ws);
  if (!is_terminator(ws.ch())) raise(kIllegalTermination);
  const int body = ws.pos;
  const int after = find_closing(ws, kw::kUntil, kLoopWithoutEnd);
  Frame f;
  f.kind = FrameKind::kRepeat;
  f.resume = body;
  f.after = after;
  push_frame(ws, f);
  ws.pos = body;
}

void stmt_until(Workspace& ws) {
  Frame* f = top_frame(ws);
  if (!f || f->kind != FrameKind::kRepeat || f->after != ws.pos) raise(kEndWithoutLoop);
  const int body = f->resume;
  condition(ws);
  if (ws.condition_result) {
    pop_frame(ws);
    return;
  }
  ws.pos = body;
  poll_keyboard_after_jump(ws);
}

void stmt_exit(Workspace& ws) {
  if (!ws.running) raise(kIllegalInCommandMode);
  check_jump_tail(ws);
  Frame* f = top_frame(ws);
  if (!f) raise(kIllegalExit);
  if (f->kind == FrameKind::kCall) {
    return_from_routine(ws);
    return;
  }
  ws.pos = f->after;
  if (f->kind == FrameKind::kRepeat) {
    while (!is_terminator(ws.ch())) ++ws.pos;  // the UNTIL condition
  }
  pop_frame(ws);
}

int line_jump_target(const Workspace& ws, int number) {
  for (const ProgramRecord& rec : records(ws))
    if (rec.number == number) return rec.position - 1;  // the line feed that ends the line before
  return 0;
}

int label_jump_target(const Workspace& ws, const Name& name) {
  for (const ProgramRecord& rec : records(ws))
    if (ws.at(rec.statements()) == kw::kLabel && label_name_at(ws, rec.statements(), name))
      return rec.line_feed();
  return 0;
}

namespace {

// The target and, for a line-number operand, the line number (0 for a label).
int resolve_target(Workspace& ws, int* line_number) {
  int target = 0;
  *line_number = 0;
  const uint8_t c = ws.ch();
  if (is_digit(c) || c == '(') {
    const float value = eval_real(ws);
    if (!(value >= 1.0f && value <= static_cast<float>(kHighestLineNumber))) raise(kBadLineNumber);
    const int line = truncate_to_int(value);
    target = line_jump_target(ws, line);
    if (target == 0) raise(kNoSuchTarget);
    *line_number = line;
  } else {
    if (name_followed_by_bracket(ws, ws.pos)) raise(kBadLabel);
    SymbolEntry* label = lookup_symbol(ws);
    if (label) {
      if (label->kind != kind::kLabel) raise(kBadLabel);
      target = integer_slot(ws, label->value_index);
    } else {
      target = label_jump_target(ws, ws.name_buffer);
      if (target == 0) raise(kNoSuchTarget);
      if (ws.next_integer >= kIntegerSlots) raise(kOutOfIntegerStorage);
      const int slot = ws.next_integer++;
      integer_slot(ws, slot) = static_cast<int16_t>(target);
      new_entry(ws, kind::kLabel, static_cast<int16_t>(slot));
    }
  }
  return target;
}

}  // namespace

int go_to_target(Workspace& ws) {
  int line = 0;
  return resolve_target(ws, &line);
}

void stmt_go_to(Workspace& ws) {
  int line = 0;
  const int target = resolve_target(ws, &line);
  check_jump_tail(ws);
  if (ws.trace_level & 2) {
    if (line != 0) {
      write_trace_line(ws, line);
    } else {
      ws.console.write("G: GO TO LABEL ");
      ws.console.write(name_view(ws.name_buffer));
      ws.console.end_line();
    }
  }
  ws.pos = target;
  if (!ws.running) ws.run_loop(ws);  // a command-mode GO TO starts the program
  poll_keyboard(ws, true);
}

void stmt_label(Workspace& ws) {
  if (!ws.running) raise(kIllegalInCommandMode);
  const int r = record_containing(ws, ws.pos);
  // LABEL must be the line's first statement.
  if (r < 0 || ws.pos != record_at(ws, r).statements() + 1) raise(kLabelNotAtStart);
  const Name name = read_name(ws);
  if (name_followed_by_bracket(ws, ws.pos)) raise(kBadLabel);
  if (ws.ch() == '|') {
    if (ws.at(ws.pos + 1) != kw::kComment) raise(kOnlyCommentsAfterLabel);
  } else if (ws.ch() != kLineFeed) {
    raise(kIllegalTermination);
  }
  // Registrations are compared by line: the stored position is the end of
  // the label's line.
  const int line_end = record_at(ws, r).line_feed();
  const std::string_view text = trimmed_name(name);
  for (SymbolEntry* e = ws.symbol_buckets[static_cast<std::size_t>(name_hash(text))]; e;
       e = e->next) {
    if (!same_name(e->name, name)) continue;
    if (e->kind != kind::kLabel || integer_slot(ws, e->value_index) != line_end) raise(kBadLabel);
  }
}

}  // namespace veskal
