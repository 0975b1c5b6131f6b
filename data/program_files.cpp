#include "data/program_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "data/channels.h"
#include "language/control_flow.h"
#include "language/evaluator.h"
#include "platform/files.h"

namespace veskal {

namespace {

constexpr int kLargestProgramFile = kProgramLimit - kProgramStart;  // 8818 bytes
constexpr int kShortestRecord = 5;  // header, one statement code, line feed
// The longest answer to a question, typed or read from a file: a line of the
// input area.
constexpr std::size_t kLongestAnswer = kLineLimit - kLineStart;

bool statement_ends(const Workspace& ws) {
  return is_terminator(ws.ch());
}

// After `old` and `chain` only a comment, `else` or `proceed` may follow.
void check_rest_of_line(const Workspace& ws) {
  const uint8_t c = ws.ch();
  if (c == kLineFeed) return;
  if (c != '|') raise(kIllegalTermination);
  const int next = ws.at(ws.pos + 1);
  if (next != kw::kComment && next != kw::kElse && next != kw::kProceed)
    raise(kOnlyCommentsAfterJump);
}

// The records of a program file, checked before anything in memory changes:
// every length inside the file and at least a statement code long, line
// numbers 1..32767 in ascending order, each record ending in a line feed.
bool records_are_sound(const std::vector<uint8_t>& bytes) {
  int previous = 0;
  std::size_t r = 0;
  while (r < bytes.size()) {
    if (bytes.size() - r < ProgramRecord::kHeaderBytes) return false;
    const ProgramRecord rec = record_in(bytes, r);
    const auto length = static_cast<std::size_t>(rec.length);
    if (length < kShortestRecord || length > bytes.size() - r) return false;
    if (rec.number < 1 || rec.number > kHighestLineNumber || rec.number <= previous) return false;
    if (bytes[r + length - 1] != kLineFeed) return false;
    previous = rec.number;
    r += length;
  }
  return true;
}

// The loader of `old` and `chain`: the file named by the working file name
// is read into a buffer of its own and checked; only a whole and sound file
// replaces the program (errors 38, 11, 18, 39, 95 leave it as it was).
void load_program_file(Workspace& ws) {
  int errnum = 0;
  std::FILE* f = open_file(ws.console, host_file_name(ws.working_file_name), "rb", errnum);
  if (!f) raise(errnum == ENOENT ? kFileNotFound : kCannotConnect);
  // Every byte counts towards the largest program, the zero filler at the
  // end too: reading stops one byte past the limit, so that a file that
  // never ends (a device, or a file padded to any length) is read no further.
  constexpr auto kLargest = static_cast<std::size_t>(kLargestProgramFile);
  std::vector<uint8_t> bytes(kLargest + 1);
  errno = 0;
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  const bool too_large = bytes.size() > kLargest;
  const bool read_failed = std::ferror(f) != 0;
  const int read_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (read_failed) {
    note_file_failure(ws.console, read_errno);
    raise(kCannotRead);
  }
  if (too_large) raise(kProgramTooLarge);
  if (!closed) raise(kCannotDisconnect);
  // Zero bytes after the last line feed are filler left by other systems.
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  if (!records_are_sound(bytes)) raise(kCannotRead);

  std::memcpy(&ws.text[kProgramStart], bytes.data(), bytes.size());
  ws.program_end = kProgramStart + static_cast<int>(bytes.size());
  ws.program_name = ws.working_file_name;
  ws.dynamic_line = 0;
  for (const ProgramRecord& rec : records(ws)) {
    if (ws.at(rec.statements()) == kw::kDynamic) {
      ws.dynamic_line = rec.number;
      break;
    }
  }
  program_changed(ws);
}

// The settings that `old` and `new` put back besides the symbols.
void fresh_settings(Workspace& ws) {
  clear_symbols(ws);
  ws.real_store[slot::kScale] = 1.0f;
  ws.irule = 1;
  ws.trace_level = 0;
  ws.single_step = false;
  return_to_text_mode(ws);
}

// A statement that replaced the program text ends its line there: the rest
// of the line it came from is gone.
void end_line_here(Workspace& ws) {
  ws.pos = kFixedLineFeed;
}

}  // namespace

bool confirmed(Workspace& ws, std::string_view question) {
  channel_write(ws, 1, question);
  std::string answer;
  TextChannel& in = ws.text_channels[0];
  if (!in.connected) {
    ws.last_channel = 0;
    raise(kChannelNotConnected);
  }
  if (in.file) {
    // Reading a file as typed input: its next line is the answer, no longer
    // than a typed line (a file that never ends is read no further).
    for (int c; (c = std::fgetc(in.file)) != EOF && c != '\n';) {
      if (answer.size() == kLongestAnswer) raise(kLineTooLong);
      answer.push_back(static_cast<char>(c));
    }
    channel_write(ws, 1, answer);
  } else {
    Console& con = ws.console;
    for (;;) {
      const int c = con.read_key_echo();
      if (c == 0) {
        con.read_scan_code();
        continue;
      }
      if (c == key::kEnter) break;
      if (c == key::kBackspace) {
        if (!answer.empty()) {
          answer.pop_back();
          con.rub_out(1);
        }
        continue;
      }
      if (answer.size() == kLongestAnswer) {
        con.discard_line();  // the rest of the typed line goes with it
        raise(kLineTooLong);
      }
      answer.push_back(static_cast<char>(c));
    }
  }
  channel_end_line(ws, 1);
  return !answer.empty() && answer[0] == 'y';
}

void stmt_save(Workspace& ws) {
  if (ws.program_end <= kProgramStart) raise(kNoProgramToSave);
  if (statement_ends(ws))
    ws.working_file_name = ws.program_name;
  else
    read_file_name(ws, ".PRC");
  int errnum = 0;
  // The new file is written beside the old one, which stays whole until the
  // new file is complete on its device.
  ReplacementFile out(ws.console, host_file_name(ws.working_file_name), errnum);
  if (!out.file()) raise(kCannotConnect);
  const auto length = static_cast<std::size_t>(ws.program_end - kProgramStart);
  errno = 0;
  if (std::fwrite(&ws.text[kProgramStart], 1, length, out.file()) != length) {
    note_file_failure(ws.console, errno);
    raise(kCannotWrite);
  }
  if (out.commit() != 0) raise(kCannotWrite);
  if (!journal_line(ws, "-- saved " + field_text(ws.working_file_name))) raise(kCannotWrite);
}

void stmt_old(Workspace& ws) {
  if (statement_ends(ws))
    ws.working_file_name = ws.program_name;
  else
    read_file_name(ws, ".PRC");
  check_rest_of_line(ws);
  load_program_file(ws);
  // A running program ends with this statement; the new one waits for `run`.
  ws.running = false;
  end_line_here(ws);
  fresh_settings(ws);
  const std::string name = field_text(ws.program_name);
  ws.console.write(name);
  ws.console.end_line();
  ws.console.end_line();
  ws.console.end_line();
  if (!journal_line(ws, "-- old " + name + " ---------")) raise(kCannotWrite);
}

void stmt_chain(Workspace& ws) {
  read_file_name(ws, ".PRC");
  int start_line = 0;
  if (ws.ch() == ',') {
    ++ws.pos;
    const int first = ws.pos;
    const int value = read_clamped_digits(ws, ws.pos, 100000);
    if (ws.pos == first || value < 1 || value > 32766) raise(kLineOutOfRange);
    start_line = value;
  }
  free_all_frames(ws);
  ws.real_top = kRealSlots;
  reset_evaluator(ws);
  ws.data_pointer = kProgramStart;
  discard_segment(ws);
  check_rest_of_line(ws);
  load_program_file(ws);
  end_line_here(ws);
  if (!journal_line(ws, "-- chain to " + field_text(ws.program_name) + " ---------"))
    raise(kCannotWrite);
  // Execution goes on from the line feed in front of the start record.
  int target = kFixedLineFeed;
  if (start_line != 0) {
    target = line_jump_target(ws, start_line);
    if (target == 0) {
      ws.current_line = 0;
      raise(kNoSuchTarget);
    }
  }
  ws.console.end_line();
  ws.pos = target;
  if (ws.program_end <= kProgramStart) return;
  if (!ws.running) ws.run_loop(ws);
}

void open_file_input(Workspace& ws) {
  // The exit listing keeps the start-up file left here before its end.
  if (startup_file_unread(ws)) ws.startup_file_cut = true;
  if (ws.text_channels[0].file) close_text_channel(ws, 0);
  int errnum = 0;
  std::FILE* f = open_file(ws.console, host_file_name(ws.working_file_name), "r", errnum);
  TextChannel& in = ws.text_channels[0];
  in = TextChannel{};
  in.connected = true;
  if (!f) {
    in.device = ChannelDevice::kKeyboard;
    raise(errnum == ENOENT ? kFileNotFound : kCannotConnect);
  }
  in.device = ChannelDevice::kFileIn;
  in.file = f;
}

void stmt_new(Workspace& ws) {
  if (ws.running) raise(kCommandModeOnly);
  if (!confirmed(ws, "ERASE PROGRAM " + field_text(ws.program_name) + " FROM MEMORY?  ")) {
    while (!statement_ends(ws)) ++ws.pos;
    return;
  }
  if (statement_ends(ws))
    set_working_file_name(ws, "DOVIZO.PRC");
  else
    read_file_name(ws, ".PRC");
  ws.program_name = ws.working_file_name;
  fresh_settings(ws);
  ws.program_end = kProgramStart;
  ws.dynamic_line = 0;
  program_changed(ws);
  // Numbering starts again after line 200.
  ws.current_line = 0;
  ws.last_line = 200;
  const std::string name = field_text(ws.program_name);
  channel_write(ws, 1, "PIC = " + name);
  channel_end_line(ws, 1);
  if (!journal_line(ws, "-- new " + name + "---------- ")) raise(kCannotWrite);
}

void stmt_delete(Workspace& ws) {
  read_file_name(ws, ".PRC");
  const std::string name = field_text(ws.working_file_name);
  if (!ws.running && !confirmed(ws, "DELETE " + name + "      ?  ")) return;
  const std::string host = host_file_name(ws.working_file_name);
  int errnum = 0;
  std::FILE* f = open_file(ws.console, host, "rb", errnum);
  if (!f) raise(errnum == ENOENT ? kFileNotFound : kCannotConnect);
  std::fclose(f);
  errno = 0;
  if (std::remove(host.c_str()) != 0) {
    note_file_failure(ws.console, errno);
    raise(kCannotDisconnect);
  }
}

void stmt_pic(Workspace& ws) {
  if (ws.ch() == '\'') {
    read_file_name(ws, ".PRC");
    ws.program_name = ws.working_file_name;
  }
  const std::string name(ws.program_name.data(), ws.program_name.size());
  channel_write(ws, 1, "PIC = " + name);
  channel_end_line(ws, 1);
  if (!journal_line(ws, "-- PIC = " + name + " -------")) raise(kCannotWrite);
}

void next_version(Workspace& ws) {
  std::array<char, 30> name = ws.program_name;
  std::size_t dot = 0;
  while (dot < name.size() && name[dot] != '.') ++dot;
  // Units, tens and hundreds: a digit 0-8 goes up by one, a 9 becomes 0 and
  // carries, anything else becomes 1.
  for (std::size_t k = 1; k <= 3; ++k) {
    if (dot < k) break;
    char& c = name[dot - k];
    if (c >= '0' && c <= '8') {
      ++c;
      ws.program_name = name;
      return;
    }
    if (c != '9') {
      c = '1';
      ws.program_name = name;
      return;
    }
    c = '0';
  }
  raise(kPicVersionLimit);
}

void stmt_clear(Workspace& ws) {
  clear_symbols(ws);
}

}  // namespace veskal
