#include "tests/test_support.h"

#include "core/dispatcher.h"
#include "core/error_report.h"
#include "core/line_input.h"
#include "core/symbol_table.h"
#include "data/channels.h"

namespace veskal::test {

Session::Session() {
  ws->text[kFixedLineFeed] = kLineFeed;
  reset_symbols(*ws);
  ws->real_store[slot::kScale] = 1.0f;
  ws->real_top = kRealSlots;
  connect_console_channels(*ws);
  ws->journal = std::tmpfile();
}

Session::~Session() {
  reset_channels(*ws);
  close_journal(*ws);
}

std::string Session::journal_text() const {
  std::string text;
  if (!ws->journal) return text;
  std::fflush(ws->journal);
  long end = std::ftell(ws->journal);
  std::rewind(ws->journal);
  text.resize(static_cast<std::size_t>(end));
  std::size_t got = std::fread(text.data(), 1, text.size(), ws->journal);
  text.resize(got);
  std::fseek(ws->journal, 0, SEEK_END);
  return text;
}

void Session::set_line(std::string_view tokenised, uint8_t code) {
  ws->text[kLineStart] = code;
  std::size_t p = kLineStart + 1;
  for (char c : tokenised) ws->text[p++] = static_cast<uint8_t>(c);
  ws->text[p] = kLineFeed;
  ws->pos = kLineStart + 1;
}

std::string Session::run(std::string_view keys) {
  console.clear_output();
  console.type(keys);
  for (;;) {
    try {
      if (read_line(*ws)) execute_line(*ws);
    } catch (const VeskalError& e) {
      report_error(*ws, e.code);
    } catch (const EndOfInput&) {
      break;
    } catch (const ExitRequest&) {
      break;
    }
  }
  return console.output();
}

std::string Session::text_from(int from) const {
  std::string s;
  for (int p = from; p < kTextSize && ws->text[static_cast<std::size_t>(p)] != kLineFeed; ++p)
    s.push_back(static_cast<char>(ws->text[static_cast<std::size_t>(p)]));
  return s;
}

}  // namespace veskal::test
