#include "data/input_statement.h"

#include <string>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "core/scoped_value.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/number_format.h"
#include "language/complex_eval.h"
#include "language/control_flow.h"
#include "language/evaluator.h"
#include "language/keyboard_stop.h"
#include "language/numbers.h"
#include "language/vector_statements.h"

namespace veskal {

namespace {

// The longest input line: the command-line area from position 4 to 179,
// with its line feed at 180 at the latest.
constexpr int kInputChars = kLineLimit - kLineStart;

bool separator(uint8_t c) {
  return c == ',' || c == ';';
}

// One item of an `input` or `read` list: where its values go.
struct Target {
  SymbolEntry* entry = nullptr;
  int8_t kind = kind::kReal;  // of each element: REAL, INTEGER or COMPLEX
  int first = 0;              // slot of the first element
  int count = 1;              // elements; more than one for a whole array
  bool whole = false;
  int from = 0;  // the item as written, for the prompt
  int to = 0;
};

int8_t element_kind(int8_t k) {
  switch (k) {
    case kind::kRealArray:
      return kind::kReal;
    case kind::kIntegerArray:
      return kind::kInteger;
    case kind::kComplexArray:
      return kind::kComplex;
    default:
      return k;
  }
}

// Reads the item at the text position; subscripts are evaluated here, once.
Target read_target(Workspace& ws) {
  Target t;
  t.from = ws.pos;
  SymbolEntry* e = nullptr;
  try {
    e = lookup_symbol(ws);
  } catch (const VeskalError& error) {
    if (error.code != kSymbolUsedAsArray) throw;
    ws.pos = t.from;
    e = lookup_whole_array(ws);
    if (!e) raise(kNotDimensioned);
    t.whole = true;
  }
  if (ws.wanted_kind == WantedKind::kFunction) raise(kIllegalVariableType);  // a function-call form
  if (!e) e = create_real_scalar(ws);
  t.entry = e;
  t.kind = element_kind(e->kind);
  switch (e->kind) {
    case kind::kReal:
    case kind::kInteger:
    case kind::kComplex:
      t.first = e->value_index;
      break;
    case kind::kRealArray:
    case kind::kIntegerArray:
    case kind::kComplexArray:
      if (t.whole) {
        t.first = array_element_slot(ws, *e, 0);
        t.count = array_element_count(ws, *e);
      } else {
        t.first = array_element_slot(ws, *e, element_offset(ws, *e));
      }
      break;
    default:
      raise(kIllegalVariableType);
  }
  t.to = ws.pos;
  return t;
}

// Stores element i of the target and shows it at trace level 4.
void store(Workspace& ws, const Target& t, int i, Complex v) {
  std::string echo = "A:" + std::string(name_view(t.entry->name));
  switch (t.kind) {
    case kind::kInteger: {
      const int16_t n = to_integer_store(v.re);
      integer_slot(ws, t.first + i) = n;
      echo.append("=").append(format_integer(n));
      break;
    }
    case kind::kComplex: {
      store_complex(ws, t.first + 2 * i, v);
      echo.append("=[").append(format_real(v.re)).append(",").append(format_real(v.im)).append("]");
      break;
    }
    default:
      real_slot(ws, t.first + i) = v.re;
      echo.append("=").append(format_real(v.re));
  }
  if (ws.trace_level >= 4) {
    ws.console.write(echo);
    ws.console.end_line();
  }
}

// One value of the target's kind at the text position.
Complex evaluate(Workspace& ws, const Target& t) {
  if (t.kind == kind::kComplex) return eval_complex(ws);
  return Complex{eval_real(ws), 0.0f};
}

void skip_statement(Workspace& ws) {
  while (!is_terminator(ws.ch())) ++ws.pos;
}

// --- input ---

enum class Source { kConsole, kText, kData };

// The line of the input area ran past its end.
[[noreturn]] void line_too_long(Workspace& ws, bool keyboard) {
  if (keyboard) ws.console.discard_line();
  raise(kLineTooLong);
}

// The most characters, blanks included, that a line typed for `input` may
// hold before it is refused: keys that never bring an Enter (a stream without
// line ends) are not gathered for ever.
constexpr std::size_t kLongestTypedLine = 4096;

// A line from the keyboard into the input area, echoed as it is typed;
// `!` escapes from the statement. A line whose characters (blanks apart)
// outgrow the input area is refused as soon as they do.
void read_keyboard_line(Workspace& ws) {
  Console& con = ws.console;
  std::string typed;
  int kept = 0;  // characters that are not blanks
  for (;;) {
    const int c = con.read_key_echo();
    if (c == 0) {
      con.read_scan_code();  // function and cursor keys mean nothing here
      continue;
    }
    if (c == key::kEnter) {
      con.end_line();
      break;
    }
    if (c == key::kBackspace) {
      if (!typed.empty()) {
        if (!is_blank(static_cast<uint8_t>(typed.back()))) --kept;
        typed.pop_back();
        con.rub_out(1);
      }
      continue;
    }
    if (c == '!') {
      con.discard_line();  // the rest of the typed line goes with the statement
      raise(kInputEscape);
    }
    const bool blank = is_blank(static_cast<uint8_t>(c));
    if ((!blank && kept == kInputChars) || typed.size() == kLongestTypedLine)
      line_too_long(ws, true);
    if (!blank) ++kept;
    typed.push_back(static_cast<char>(c));
  }
  int n = 0;
  for (char c : typed) {
    if (is_blank(static_cast<uint8_t>(c))) continue;
    if (n == kInputChars) line_too_long(ws, false);
    ws.text[static_cast<std::size_t>(kLineStart + n++)] = static_cast<uint8_t>(c);
  }
  ws.text[static_cast<std::size_t>(kLineStart + n)] = kLineFeed;
}

// How many characters of a file line are read between two looks at the
// keyboard: blanks are dropped without counting towards the line's length,
// so a file of nothing but blanks (or a device that never ends) would
// otherwise be read for as long as it lasts.
constexpr long kCharactersBetweenPolls = 4096;

// A line of a text file into the input area; false at the end of the file,
// which is tested before the line and before each of its characters.
bool read_file_line(Workspace& ws, TextChannel& channel) {
  std::FILE* f = channel.file;
  if (!f) raise(kCannotRead);  // a channel that holds no file for reading
  int n = 0;
  for (long read = 1;; ++read) {
    if (channel.end_seen) return false;
    if (read % kCharactersBetweenPolls == 0) poll_keyboard(ws, false);
    const int c = std::fgetc(f);
    if (c == EOF) {
      if (std::ferror(f)) raise(kCannotRead);
      return false;
    }
    if (c == '\n') break;
    if (c == '\r') {
      const int next = std::fgetc(f);
      if (next == '\n') break;
      if (next != EOF) std::ungetc(next, f);
    }
    if (is_blank(static_cast<uint8_t>(c)) || c == '\r') continue;
    if (n == kInputChars) raise(kLineTooLong);
    ws.text[static_cast<std::size_t>(kLineStart + n++)] = static_cast<uint8_t>(c);
  }
  ws.text[static_cast<std::size_t>(kLineStart + n)] = kLineFeed;
  return true;
}

// The end of the file on the channel: a warning, the flag, and the rest of
// the statement skipped.
void end_of_file(Workspace& ws, Source source, int n) {
  channel_write(ws, 1, "Warning: END OF FILE encountered on Channel " + std::to_string(n));
  channel_end_line(ws, 1);
  if (source == Source::kData)
    ws.data_channels[static_cast<std::size_t>(n)].end_seen = true;
  else
    ws.text_channels[static_cast<std::size_t>(n)].end_seen = true;
}

// True when the value at p is followed by `,` or `;` on its line (the
// separators inside brackets and parentheses do not count).
bool more_values_follow(const Workspace& ws, int p) {
  int depth = 0;
  for (; ws.at(p) != kLineFeed; ++p) {
    const uint8_t c = ws.at(p);
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (depth <= 0 && separator(c)) return true;
  }
  return false;
}

struct InputState {
  Source source = Source::kConsole;
  int channel = 0;
  int pending = 0;  // position of the separator before the next value; 0: none
};

// One value for element i of the target; false at the end of the file.
bool input_value(Workspace& ws, InputState& in, const Target& t, int i) {
  const int statement = ws.pos;
  if (in.source == Source::kData) {
    DataChannel& d = ws.data_channels[static_cast<std::size_t>(in.channel)];
    if (d.end_seen || data_at_end(ws, in.channel)) return false;
    Complex v;
    if (!data_read(ws, in.channel, v.re)) raise(kCannotRead);
    if (t.kind == kind::kComplex && !data_read(ws, in.channel, v.im)) raise(kCannotRead);
    store(ws, t, i, v);
    return true;
  }
  TextChannel& channel = ws.text_channels[static_cast<std::size_t>(in.channel)];
  for (;;) {
    int value = in.pending + 1;
    if (in.pending == 0) {
      if (in.source == Source::kConsole) {
        std::string prompt(
            reinterpret_cast<const char*>(&ws.text[static_cast<std::size_t>(t.from)]),
            static_cast<std::size_t>(t.to - t.from));
        if (t.whole) prompt += "[]";
        prompt += " ? ";
        channel_write(ws, 1, prompt);
      }
      if (channel.device == ChannelDevice::kKeyboard) {
        if (channel.end_seen) return false;
        read_keyboard_line(ws);
      } else if (!read_file_line(ws, channel)) {
        return false;
      }
      value = kLineStart;
    }
    StackMark mark(ws);
    try {
      ws.pos = value;
      const Complex v = evaluate(ws, t);
      const uint8_t after = ws.ch();
      if (!separator(after) && after != kLineFeed) raise(kIllegalTermination);
      in.pending = separator(after) ? ws.pos : 0;
      mark.complete();
      ws.pos = statement;
      store(ws, t, i, v);
      return true;
    } catch (const VeskalError& error) {
      // The report names the line of the statement, not the input area.
      const bool retype = in.source == Source::kConsole && !more_values_follow(ws, value);
      ws.pos = statement;
      in.pending = 0;
      if (!retype) throw;
      clear_fp_exceptions();
      // The retyping of a bad value comes after the report: no restart.
      const ScopedValue recover(ws.restart_after_report, false);
      ws.report(ws, error.code);
    }
  }
}

// --- read ---

// The terminator ('|' or the line feed) of the statement that holds p.
int statement_end_from(const Workspace& ws, int p) {
  const int r = record_containing(ws, p);
  if (r < 0) return kFixedLineFeed;
  const int line_feed = record_at(ws, r).line_feed();
  uint8_t quote = 0;
  for (; p < line_feed; ++p) {
    const uint8_t c = ws.at(p);
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '|') {
      return p;
    }
  }
  return line_feed;
}

// A `|` just before the line feed leaves the line an empty last statement
// (only a program file can hold one, line entry refuses it): its code byte
// is the record's line feed itself, and the statement after it is the first
// of the next record.
bool ends_its_record(const Workspace& ws, int code) {
  const int r = record_containing(ws, code);
  return r >= 0 && record_at(ws, r).line_feed() == code;
}

// The position of the next `data` value: after a separator at the DATA
// pointer, or after the keyword of the next `data` statement. Error 51 when
// the program has no more.
int next_data_value(Workspace& ws) {
  int p = ws.data_pointer;
  if (p >= kProgramStart + ProgramRecord::kHeaderBytes && separator(ws.at(p))) return p + 1;
  int end =
      p < kProgramStart + ProgramRecord::kHeaderBytes ? kFixedLineFeed : statement_end_from(ws, p);
  for (;;) {
    int code = end + 1;
    if (ws.at(end) != '|') {  // a line feed: over the next record's header
      if (end + 1 >= ws.program_end) raise(kOutOfData);
      code = record_at(ws, end + 1).statements();
    }
    if (code >= ws.program_end) raise(kOutOfData);
    if (ws.at(code) == kw::kData) return code + 1;
    if (ends_its_record(ws, code)) {
      end = code;
      continue;
    }
    // Each step moves on; should a walk ever fail to, there is no more data.
    const int next = statement_end_from(ws, code + 1);
    if (next <= end) raise(kOutOfData);
    end = next;
  }
}

// Runs `read_one(target, element)` for each element of each item of the list.
template <typename ReadOne>
void for_each_item(Workspace& ws, ReadOne&& read_one) {
  for (;;) {
    const Target t = read_target(ws);
    for (int i = 0; i < t.count; ++i)
      if (!read_one(t, i)) return;
    if (!separator(ws.ch())) return;
    ++ws.pos;
  }
}

}  // namespace

void stmt_input(Workspace& ws) {
  if (!ws.running) raise(kIllegalInCommandMode);
  InputState in;
  if (ws.ch() != '#') {
    // The console: text channel 0, tested as `input #0` tests it.
    ws.last_channel = 0;
    if (!ws.text_channels[0].connected) raise(kChannelNotConnected);
  } else {
    const bool data = ws.at(ws.pos + 1) == '-';
    if (data) ++ws.pos;
    in.channel = read_channel_number(ws);
    if (data) {
      if (!ws.data_channels[static_cast<std::size_t>(in.channel)].connected)
        raise(kChannelNotConnected);
      in.source = Source::kData;
    } else {
      if (in.channel == 1) raise(kIllegalChannel);
      if (!ws.text_channels[static_cast<std::size_t>(in.channel)].connected)
        raise(kChannelNotConnected);
      in.source = Source::kText;
    }
    if (ws.ch() != ',') raise(kArgumentDelimiter);
    ++ws.pos;
  }
  bool at_end = false;
  for_each_item(ws, [&](const Target& t, int i) {
    at_end = !input_value(ws, in, t, i);
    return !at_end;
  });
  if (at_end) {
    end_of_file(ws, in.source, in.channel);
    skip_statement(ws);
  }
}

void stmt_read(Workspace& ws) {
  if (!ws.running) raise(kIllegalInCommandMode);
  for_each_item(ws, [&](const Target& t, int i) {
    const int statement = ws.pos;
    // An error in the value is reported at the `data` line that holds it.
    ws.pos = next_data_value(ws);
    const Complex v = evaluate(ws, t);
    ws.data_pointer = ws.pos;
    ws.pos = statement;
    store(ws, t, i, v);
    return true;
  });
}

void stmt_restore(Workspace& ws) {
  const uint8_t c = ws.ch();
  if (is_terminator(c)) {
    ws.data_pointer = kProgramStart;
    return;
  }
  int target = 0;
  if (is_digit(c) || c == '(') {
    const float value = eval_real(ws);
    if (!(value >= 1.0f && value <= 32767.0f)) raise(kBadLineNumber);
    target = line_jump_target(ws, truncate_to_int(value));
  } else {
    SymbolEntry* label = lookup_symbol(ws);
    if (label && label->kind == kind::kLabel) {
      target = integer_slot(ws, label->value_index);
    } else if (!label) {
      target = label_jump_target(ws, ws.name_buffer);
    } else {
      raise(kBadLabel);
    }
  }
  if (target == 0) raise(kNoSuchTarget);
  ws.data_pointer = target;
  // The rest of the line is not executed.
  while (ws.ch() != kLineFeed) ++ws.pos;
}

}  // namespace veskal
