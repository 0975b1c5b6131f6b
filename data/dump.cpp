#include "data/dump.h"

#include <string>

#include "core/error.h"
#include "data/channels.h"
#include "data/number_format.h"
#include "data/print_statement.h"

namespace veskal {

namespace {

bool is_array(int8_t k) {
  return k == kind::kRealArray || k == kind::kIntegerArray || k == kind::kComplexArray;
}

// Both passes walk the hash chains in the same order, chain 0 first, each
// from its head; a key pressed meanwhile stops the dump and stays typed.
template <typename Visit>
void walk_symbols(Workspace& ws, Visit&& visit) {
  for (SymbolEntry* head : ws.symbol_buckets) {
    for (SymbolEntry* e = head; e; e = e->next) {
      visit(*e);
      if (ws.console.key_waiting()) raise(kStopEnd);
    }
  }
}

}  // namespace

void stmt_dump(Workspace& ws) {
  int channel = 1;
  if (ws.ch() == '#') {
    channel = read_channel_number(ws);
    if (channel == 0) raise(kIllegalChannel);
    if (!ws.text_channels[static_cast<std::size_t>(channel)].connected) raise(kChannelNotConnected);
  }
  if (ws.graphics_shown) return_to_text_mode(ws);
  ws.console.end_line();
  auto write = [&](const std::string& s) {
    channel_write(ws, channel, s);
    if (channel_failed(ws, channel)) raise(kCannotWrite);
  };

  int on_line = 2;  // the first scalar starts a line of its own
  bool after_complex = false;
  walk_symbols(ws, [&](const SymbolEntry& e) {
    std::string text(name_view(e.name));
    switch (e.kind) {
      case kind::kReal:
      case kind::kInteger:
        if (on_line == 2) {
          write("\n");
          on_line = 0;
        }
        if (e.kind == kind::kReal)
          text.append("  REAL VAR ").append(format_real(real_slot(ws, e.value_index))).append("\t");
        else
          text.append("  INTEGER VAR ")
              .append(format_integer(integer_slot(ws, e.value_index)))
              .append("\t\t");
        write(text);
        ++on_line;
        after_complex = false;
        break;
      case kind::kComplex:
        if (!after_complex) write("\n\n");
        text.append("  COMPLEX VARIABLE ")
            .append(format_complex(real_slot(ws, e.value_index), real_slot(ws, e.value_index + 1)))
            .append("\n");
        write(text);
        on_line = 2;  // the next REAL or INTEGER follows after an empty line
        after_complex = true;
        break;
      default:
        break;
    }
  });
  write("\n");
  walk_symbols(ws, [&](const SymbolEntry& e) {
    if (is_array(e.kind)) print_array_block(ws, e, channel);
  });
  write("\n");
}

}  // namespace veskal
