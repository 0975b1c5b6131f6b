/*
 * Carries out `print` by walking the statement text at ws.pos, item by item, and sending each
 * value to a text channel, a data channel or the journal. stmt_print settles the destination and
 * hands over to print_items for formatted text or to write_data_items for bare REAL values. Both
 * rely on evaluate_item to decide what kind of value an item is, and each step must leave ws.pos
 * just behind what it consumed. Formatted output goes through a Target, which remembers a failed
 * write until the caller checks it and raises the error.
 */
#include "data/print_statement.h"

#include <string>

#include "core/characters.h"
#include "core/error.h"
#include "core/scoped_value.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/number_format.h"
#include "language/complex_eval.h"
#include "language/evaluator.h"
#include "language/numbers.h"
#include "language/vector_statements.h"

namespace veskal {

namespace {

bool separator(uint8_t c) {
  return c == ',' || c == ';';
}

// One destination for formatted output. A write does not raise by itself: `failed` stays set once
// a write goes wrong, so callers have to test it after writing.
struct Target {
  Workspace& ws;
  int channel;  // -1: the journal
  bool failed = false;
  void write(std::string_view s) {
    if (channel < 0) {
      if (!ws.journal || std::fwrite(s.data(), 1, s.size(), ws.journal) != s.size()) failed = true;
      return;
    }
    channel_write(ws, channel, s);
    if (channel_failed(ws, channel)) failed = true;
  }
  void end_line() {
    write("\n");
    // Flushing at each line end hands a finished journal line to the system at once.
    if (channel < 0 && ws.journal) std::fflush(ws.journal);
  }
};

// True when the text from `start` to `end` is exactly one INTEGER scalar or
// one element of an INTEGER array.
bool is_integer_item(Workspace& ws, int start, int end) {
  // The scan moves ws.pos only for its own duration; the caller still needs it behind the
  // evaluated item.
  const ScopedValue scan(ws.pos, start);
  bool result = false;
  try {
    SymbolEntry* e = lookup_symbol(ws);
    if (e && e->kind == kind::kInteger) {
      // A name that stops short of `end` is part of a larger expression: `k` is an INTEGER item,
      // `k+1` prints as REAL.
      result = ws.pos == end;
    } else if (e && e->kind == kind::kIntegerArray && ws.ch() == '[') {
      // Counting the depth finds the bracket that matches the first one, so `m[k[2]]` is passed
      // over whole, while `m[1]+1` ends before `end` and is no INTEGER item.
      int depth = 0;
      do {
        if (ws.ch() == '[') ++depth;
        if (ws.ch() == ']') --depth;
        ++ws.pos;
      } while (depth > 0 && ws.ch() != kLineFeed);
      result = depth == 0 && ws.pos == end;
    }
  } catch (const VeskalError&) {
    // Whatever cannot be looked up is no INTEGER item.
  }
  return result;
}

// What one value item came to.
struct ItemValue {
  // `form` tells which fields count: `re` holds REAL and INTEGER values alike, `im` belongs to
  // kComplex only, and `array` is set only for kArray and points to a symbol entry that is not
  // owned here.
  enum Form { kReal, kInteger, kComplex, kArray } form = kReal;
  float re = 0.0f;
  float im = 0.0f;
  const SymbolEntry* array = nullptr;
};

// Goes back to the start of the item and looks the name up as an array. The name must be the whole
// item, so anything but a separator or terminator behind it is an error.
const SymbolEntry& whole_array(Workspace& ws, int start) {
  ws.pos = start;
  SymbolEntry* e = lookup_whole_array(ws);
  if (!is_terminator(ws.ch()) && !separator(ws.ch())) raise(kCannotPrintMatrix);
  if (!e) raise(kNotDimensioned);
  return *e;
}

// Evaluates the value item at the text position: a REAL expression, a
// COMPLEX one, or the name of a whole array.
ItemValue evaluate_item(Workspace& ws) {
  const int start = ws.pos;
  // Noted before evaluation moves the position. Such an item is shown as an integer without the
  // INTEGER lookup or the range check below.
  const bool based = ws.ch() == '&';
  ItemValue item;
  try {
    item.re = eval_real(ws);
  } catch (const VeskalError& e) {
    // REAL is tried first and the error code picks the second attempt. Both retries start again
    // from `start`, because the failed try may have moved ws.pos; other errors pass through.
    if (e.code == kRealOrIntegerOnly) {
      // The failed REAL try has put the evaluator's stacks back already.
      ws.pos = start;
      const Complex z = eval_complex(ws);
      item.form = ItemValue::kComplex;
      item.re = z.re;
      item.im = z.im;
      return item;
    }
    if (e.code == kSymbolUsedAsArray) {
      item.form = ItemValue::kArray;
      item.array = &whole_array(ws, start);
      return item;
    }
    throw;
  }
  if (based) {
    item.form = ItemValue::kInteger;
  } else if (is_integer_item(ws, start, ws.pos)) {
    // The range is symmetric, so -32768 is refused as well.
    if (item.re < -32767.0f || item.re > 32767.0f) raise(kIntegerOverflow);
    item.form = ItemValue::kInteger;
  }
  return item;
}

void print_value_item(Workspace& ws, Target& out) {
  const ItemValue item = evaluate_item(ws);
  switch (item.form) {
    case ItemValue::kReal:
      out.write(format_real(item.re));
      break;
    case ItemValue::kInteger:
      out.write(format_integer(truncate_to_int(item.re)));
      break;
    case ItemValue::kComplex:
      out.write(format_complex(item.re, item.im));
      break;
    case ItemValue::kArray:
      // The block writes through a Target of its own and raises its own failures, so `out.failed`
      // is not touched by it.
      print_array_block(ws, *item.array, out.channel);
      break;
  }
}

// `print #-n`: the items' REAL values one after another, a COMPLEX value
// as two, a whole array element by element in storage order. Texts and
// characters have no value and write nothing; `,` and `;` only separate.
void write_data_items(Workspace& ws, int channel) {
  bool ok = true;
  for (;;) {
    const uint8_t c = ws.ch();
    if (c == '\'' || c == '"') {
      ++ws.pos;
      while (ws.ch() != c && ws.ch() != kLineFeed) ++ws.pos;
      if (ws.ch() == c) ++ws.pos;
    } else if (c == '$') {
      ++ws.pos;
      // Nothing is written, but the expression must still be evaluated to move past it, and the
      // range check matches that of print_items.
      const float v = eval_real(ws);
      if (v < 0.0f || v > 255.0f) raise(kBadOctalOrHex);
    } else {
      // `%` and `%%` choose a base for text output only; here they are skipped and the plain value
      // is written.
      if (c == '%') ++ws.pos;
      if (ws.ch() == '%') ++ws.pos;
      const ItemValue item = evaluate_item(ws);
      if (item.form == ItemValue::kArray) {
        const SymbolEntry& a = *item.array;
        const bool pairs = a.kind == kind::kComplexArray;
        // A COMPLEX element fills two REAL slots, so 3 elements give 6 values.
        const int values = array_element_count(ws, a) * (pairs ? 2 : 1);
        const int first = array_element_slot(ws, a, 0);
        for (int i = 0; i < values && ok; ++i)
          ok = data_write(ws, channel,
                          a.kind == kind::kIntegerArray
                              ? static_cast<float>(integer_slot(ws, first + i))
                              : real_slot(ws, first + i));
      } else {
        ok = data_write(ws, channel, item.re);
        if (ok && item.form == ItemValue::kComplex) ok = data_write(ws, channel, item.im);
      }
    }
    if (!ok) raise(kCannotWrite);
    if (is_terminator(ws.ch())) return;
    if (!separator(ws.ch())) raise(kMissingOperator);
    ++ws.pos;
    if (is_terminator(ws.ch())) return;
  }
}

}  // namespace

// Ends the current line first, so the header starts on a line of its own. A 3 by 4 array named A
// is headed `A[   3,   4]` and its type.
void print_array_block(Workspace& ws, const SymbolEntry& array, int channel) {
  Target out{ws, channel};
  out.end_line();
  std::string header(trimmed_name(array.name));
  const int n = array_dimensions(ws, array);
  for (int k = 1; k <= n; ++k)
    header.append(k == 1 ? "[" : ",").append(format_integer(array_dimension(ws, array, k), 4));
  switch (array.kind) {
    case kind::kRealArray:
      header += "] REAL ARRAY (in column major sequence)";
      break;
    case kind::kComplexArray:
      header += "] COMPLEX ARRAY (pairs in column major sequence)";
      break;
    default:
      header += "] INTEGER ARRAY  (in column major sequence)";
  }
  out.write(header);
  out.end_line();
  const bool integer = array.kind == kind::kIntegerArray;
  const int per_line = integer ? 4 * 2 : 4;
  const int values = array_element_count(ws, array) * (array.kind == kind::kComplexArray ? 2 : 1);
  // A run is one column, counted in values: the first dimension, doubled for COMPLEX pairs.
  const int run = array_dimension(ws, array, 1) * (array.kind == kind::kComplexArray ? 2 : 1);
  const int first = array_element_slot(ws, array, 0);
  int on_line = 0;
  for (int i = 0; i < values; ++i) {
    if (integer)
      out.write(std::string(" ").append(format_integer(integer_slot(ws, first + i))).append("\t"));
    else
      out.write(format_real(real_slot(ws, first + i)) + "\t");
    ++on_line;
    const bool run_done = (i + 1) % run == 0;
    // Lines break when full and at the end of a column, which also adds an empty line. A REAL 5 by
    // 2 array gives lines of 4 and 1 values, an empty line, then 4 and 1 again. The last value is
    // left to the end_line after the loop.
    if ((on_line == per_line || run_done) && i + 1 < values) {
      // A waiting key stops a long block, tested only at line breaks.
      if (ws.console.key_waiting()) raise(kStopEnd);
      out.end_line();
      if (run_done) out.end_line();
      on_line = 0;
    }
    if (out.failed) raise(kCannotWrite);
  }
  out.end_line();
  if (out.failed) raise(kCannotWrite);
}

// Each pass writes one item and then looks at what follows it. A terminator directly behind an
// item ends the output line; a separator leads to the next item.
void print_items(Workspace& ws, int channel) {
  Target out{ws, channel};
  for (;;) {
    uint8_t c = ws.ch();
    if (c == '\'' || c == '"') {
      ++ws.pos;
      int from = ws.pos;
      while (ws.ch() != c && ws.ch() != kLineFeed) ++ws.pos;
      out.write(std::string(reinterpret_cast<const char*>(&ws.text[static_cast<std::size_t>(from)]),
                            static_cast<std::size_t>(ws.pos - from)));
      // A text without its closing quote runs up to the line feed, which is left in place as the
      // terminator.
      if (ws.ch() == c) ++ws.pos;
    } else if (c == '$') {
      ++ws.pos;
      float v = eval_real(ws);
      if (v < 0.0f || v > 255.0f) raise(kBadOctalOrHex);
      // One raw character: `$65` writes the letter A.
      out.write(std::string(1, static_cast<char>(truncate_to_int(v))));
    } else if (c == '%') {
      ++ws.pos;
      int base = 8;
      if (ws.ch() == '%') {
        ++ws.pos;
        base = 16;
      }
      out.write(format_based(eval_real(ws), base));
    } else {
      print_value_item(ws, out);
    }
    c = ws.ch();
    if (is_terminator(c)) {
      out.end_line();
      if (out.failed) raise(kCannotWrite);
      return;
    }
    if (!separator(c)) raise(kMissingOperator);
    // `,` writes a tab and `;` writes nothing.
    if (c == ',') out.write("\t");
    ++ws.pos;
    if (out.failed) raise(kCannotWrite);
    // A separator at the very end leaves the output line open, so after `print a;` the next print
    // goes on in the same line.
    if (is_terminator(ws.ch())) return;
  }
}

void stmt_print(Workspace& ws) {
  int channel = 1;
  if (ws.ch() == '#') {
    const bool data = ws.at(ws.pos + 1) == '-';
    // Leaves the position on the character just before the number, as in the form without `-`.
    if (data) ++ws.pos;
    channel = read_channel_number(ws);
    if (ws.ch() != ',') raise(kArgumentDelimiter);
    ++ws.pos;
    if (data) {
      const DataChannel& d = ws.data_channels[static_cast<std::size_t>(channel)];
      if (!d.connected) raise(kChannelNotConnected);
      if (!d.writing) raise(kCannotWrite);
      // A data channel has no line ends, so an empty item list writes nothing at all.
      if (!is_terminator(ws.ch())) write_data_items(ws, channel);
      return;
    }
    // Channel 0 is refused for text only; the data form has returned by now.
    if (channel == 0) raise(kIllegalChannel);
    if (!ws.text_channels[static_cast<std::size_t>(channel)].connected) raise(kChannelNotConnected);
  } else if (ws.graphics_shown) {
    // Only a `print` without `#` leaves graphics; naming channel 1 explicitly does not.
    return_to_text_mode(ws);
  }
  if (is_terminator(ws.ch())) {
    channel_end_line(ws, channel);
    return;
  }
  print_items(ws, channel);
}

}  // namespace veskal
