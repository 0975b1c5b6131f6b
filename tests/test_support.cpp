/*
 * Drives a real workspace without a terminal: lines or whole programs go in as bytes, the
 * interpreter's own functions run them, and the text the scripted console collected comes back.
 * Readable text passes through tokenised() and is then stored either as records at the program end
 * or as one line at the line start. The helpers share the session's workspace, so program, symbols
 * and journal last from one call to the next unless a helper resets them.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "core/keywords.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "session/dispatcher.h"
#include "session/error_report.h"
#include "session/session.h"

namespace veskal::test {

ScratchFolder::ScratchFolder(Cwd cwd) {
  std::error_code error;
  std::string name = (std::filesystem::temp_directory_path(error) / "veskal-test-XXXXXX").string();
  // mkdtemp fills in the six X in place, so `name` then holds the real folder. On failure path_
  // stays empty, which ready() reports and which makes the destructor do nothing.
  if (error || !::mkdtemp(name.data())) return;
  path_ = name;
  if (cwd == kEnter) {
    previous_ = std::filesystem::current_path(error);
    if (!error) std::filesystem::current_path(path_, error);
    // A folder that cannot be entered is given up as well, so ready() also tells whether kEnter
    // worked.
    if (error) {
      std::filesystem::remove_all(path_, error);
      path_.clear();
      previous_.clear();
    }
  }
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Go back first, or the process would stay in a directory that no longer exists.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

Session::Session() {
  prepare_workspace(*ws);
  ws->real_top = kRealSlots;  // as the line input leaves it for a line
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
  // The position after the last write serves as the length. The seek to the end below keeps that
  // true for the next call, and C wants a seek between reading and writing anyway.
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
  // SessionEnd, thrown when the typed keys are used up, is the only normal way out; other
  // exceptions reach the test.
  for (;;) {
    try {
      run_one_line(*ws);
    } catch (const SessionEnd&) {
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

std::string tokenised(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '{') {
      out.push_back(s[i]);
      continue;
    }
    std::size_t close = s.find('}', i);
    std::string_view word = s.substr(i + 1, close - i - 1);
    int code = 0;
    if (word == "=") code = kw::kAssign;
    for (int c = kFirstKeywordCode; c <= kLastKeywordCode && code == 0; ++c)
      if (keyword_text(c) == word) code = c;
    // An unknown word fails the test but still stores a zero byte.
    EXPECT_NE(code, 0) << word;
    out.push_back(static_cast<char>(code));
    i = close;
  }
  return out;
}

void append_record(Workspace& ws, int number, std::string_view body) {
  const int p = ws.program_end;
  const int length = static_cast<int>(body.size()) + ProgramRecord::kMinLength;
  write_record_header(ws, p, number, length);
  std::copy(body.begin(), body.end(), ws.text.begin() + (p + ProgramRecord::kHeaderBytes));
  ws.text[static_cast<std::size_t>(p + length - 1)] = kLineFeed;
  ws.program_end = p + length;
}

void load_program(Session& s, Lines lines) {
  // Older records are simply overwritten. The new ones stay in the order given; nothing here sorts
  // them by number.
  s.ws->program_end = kProgramStart;
  for (const auto& [number, text] : lines) append_record(*s.ws, number, tokenised(text));
}

std::string run_stored(Session& s, bool clear) {
  Workspace& ws = *s.ws;
  s.console.clear_output();
  if (clear) clear_symbols(ws);
  ws.real_top = kRealSlots;
  ws.pos = kFixedLineFeed;
  try {
    run_program(ws);
  } catch (const VeskalError& e) {
    report_error(ws, e.code);
  }
  // An error leaves run_program by exception, so the flag is cleared here for both ways out.
  ws.running = false;
  return s.console.output();
}

std::string command(Session& s, std::string_view readable) {
  const std::string line = tokenised(readable);
  // The first byte becomes the line's code: `{=}x=1` puts 80 at the line start and `x=1` behind
  // it.
  s.set_line(line.substr(1), static_cast<uint8_t>(line[0]));
  s.console.clear_output();
  s.ws->current_line = 0;  // as the line input leaves it for a command line
  try {
    execute_line(*s.ws);
  } catch (const VeskalError& e) {
    report_error(*s.ws, e.code);
  }
  s.ws->running = false;
  return s.console.output();
}

}  // namespace veskal::test
