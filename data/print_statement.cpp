#include "data/print_statement.h"

#include <string>

#include "core/error.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "data/number_format.h"
#include "language/complex_eval.h"
#include "language/evaluator.h"
#include "language/numbers.h"

namespace veskal {

namespace {

bool statement_end(uint8_t c) {
  return c == '|' || c == kLineFeed;
}
bool separator(uint8_t c) {
  return c == ',' || c == ';';
}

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
    if (channel < 0 && ws.journal) std::fflush(ws.journal);
  }
};

// True when the text from `start` to `end` is exactly one INTEGER scalar or
// one element of an INTEGER array.
bool is_integer_item(Workspace& ws, int start, int end) {
  int saved = ws.pos;
  ws.pos = start;
  bool result = false;
  try {
    SymbolEntry* e = lookup_symbol(ws);
    if (e && e->kind == kind::kInteger) {
      result = ws.pos == end;
    } else if (e && e->kind == kind::kIntegerArray && ws.ch() == '[') {
      int depth = 0;
      do {
        if (ws.ch() == '[') ++depth;
        if (ws.ch() == ']') --depth;
        ++ws.pos;
      } while (depth > 0 && ws.ch() != kLineFeed);
      result = depth == 0 && ws.pos == end;
    }
  } catch (const VeskalError&) {
  }
  ws.pos = saved;
  return result;
}

void print_whole_array(Workspace& ws, Target& out, int start) {
  ws.pos = start;
  ++ws.whole_array_context;
  SymbolEntry* e = nullptr;
  try {
    e = lookup_symbol(ws);
  } catch (...) {
    --ws.whole_array_context;
    throw;
  }
  --ws.whole_array_context;
  if (!statement_end(ws.ch()) && !separator(ws.ch())) raise(kCannotPrintMatrix);
  if (!e) raise(kNotDimensioned);
  print_array_block(ws, *e, out.channel);
}

void print_value_item(Workspace& ws, Target& out) {
  const int start = ws.pos;
  const bool based = ws.ch() == '&';
  float v = 0.0f;
  try {
    v = eval_real(ws);
  } catch (const VeskalError& e) {
    if (e.code == kRealOrIntegerOnly) {
      reset_evaluator(ws);
      ws.pos = start;
      Complex z = eval_complex(ws);
      out.write(format_real(z.re) + " + j* (" + format_real(z.im) + ")");
      return;
    }
    if (e.code == kSymbolUsedAsArray) {
      print_whole_array(ws, out, start);
      return;
    }
    throw;
  }
  if (based) {
    out.write(format_integer(truncate_to_int(v)));
  } else if (is_integer_item(ws, start, ws.pos)) {
    if (v < -32767.0f || v > 32767.0f) raise(kIntegerOverflow);
    out.write(format_integer(truncate_to_int(v)));
  } else {
    out.write(format_real(v));
  }
}

}  // namespace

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
    if ((on_line == per_line || run_done) && i + 1 < values) {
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
      if (ws.ch() == c) ++ws.pos;
    } else if (c == '$') {
      ++ws.pos;
      float v = eval_real(ws);
      if (v < 0.0f || v > 255.0f) raise(kBadOctalOrHex);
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
    if (statement_end(c)) {
      out.end_line();
      if (out.failed) raise(kCannotWrite);
      return;
    }
    if (!separator(c)) raise(kMissingOperator);
    if (c == ',') out.write("\t");
    ++ws.pos;
    if (out.failed) raise(kCannotWrite);
    if (statement_end(ws.ch())) return;
  }
}

void stmt_print(Workspace& ws) {
  int channel = 1;
  if (ws.ch() == '#') {
    const bool data = ws.at(ws.pos + 1) == '-';
    if (data) ++ws.pos;
    channel = read_channel_number(ws);
    if (ws.ch() != ',') raise(kArgumentDelimiter);
    ++ws.pos;
    if (data) {
      if (!ws.data_channels[static_cast<std::size_t>(channel)].connected)
        raise(kChannelNotConnected);
      while (!statement_end(ws.ch())) ++ws.pos;
      return;
    }
    if (channel == 0) raise(kIllegalChannel);
    if (!ws.text_channels[static_cast<std::size_t>(channel)].connected) raise(kChannelNotConnected);
  } else if (ws.graphics_shown) {
    ws.console.set_text_mode();
    ws.graphics_shown = false;
  }
  if (statement_end(ws.ch())) {
    channel_end_line(ws, channel);
    return;
  }
  print_items(ws, channel);
}

}  // namespace veskal
