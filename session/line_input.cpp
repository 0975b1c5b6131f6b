#include "session/line_input.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "core/tokeniser.h"
#include "data/channels.h"
#include "data/program_listing.h"
#include "language/evaluator.h"
#include "language/keyboard_stop.h"
#include "session/screen_editor.h"

namespace veskal {

namespace {

constexpr int kMaxLineChars = 175;
constexpr uint8_t kEndOfFile = 26;

// The function keys. Code 0 opens the screen editor.
struct FunctionKey {
  uint8_t scan;
  uint8_t code;
};
constexpr std::array<FunctionKey, 20> kFunctionKeys = {{
    {scan::kF1 + 0, kw::kRun},
    {scan::kShiftF1 + 0, kw::kHelp},
    {scan::kF1 + 1, kw::kReset},
    {scan::kShiftF1 + 1, kw::kTime},
    {scan::kF1 + 2, kw::kDrunr},
    {scan::kShiftF1 + 2, kw::kPic},
    {scan::kF1 + 3, kw::kDrun},
    {scan::kShiftF1 + 3, kw::kNote},
    {scan::kF1 + 4, kw::kSave},
    {scan::kShiftF1 + 4, kw::kSize},
    {scan::kF1 + 5, kw::kOld},
    {scan::kShiftF1 + 5, kw::kDump},
    {scan::kF1 + 6, kw::kList},
    {scan::kShiftF1 + 6, kw::kListPlus},
    {scan::kF1 + 7, kw::kGo},
    {scan::kShiftF1 + 7, kw::kTrace},
    {scan::kF1 + 8, kw::kEdit},
    {scan::kShiftF1 + 8, kw::kEdit},
    {scan::kF10, 0},
    {scan::kShiftF10, 0},
}};
static_assert(scan::kF1 + 9 == scan::kF10 && scan::kShiftF1 + 9 == scan::kShiftF10);

void put(Workspace& ws, int p, uint8_t c) {
  ws.text[static_cast<std::size_t>(p)] = c;
}

// How a line came in.
enum class Input { kLine, kCommand, kEditor, kPromptAgain };
// What processing a line came to.
enum class Outcome { kPromptAgain, kStored, kCommand, kEditor };

void prompt(Workspace& ws) {
  if (ws.auto_increment != 0) {
    std::array<char, 16> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 2,
                                   ws.last_line + ws.auto_increment);
    (void)ec;
    *end++ = '>';
    *end++ = '\t';
    channel_write(ws, 1,
                  std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
  } else if (!ws.graphics_shown) {
    channel_write(ws, 1, ">");
  }
}

// A function key's statement as the whole command line.
void put_command(Workspace& ws, int code) {
  put(ws, kLineStart, static_cast<uint8_t>(code));
  put(ws, kLineStart + 1, kLineFeed);
}

Input read_keyboard_line(Workspace& ws) {
  Console& con = ws.console;
  int n = 0;
  for (;;) {
    const int c = con.read_key_echo();
    if (c == 0) {
      const int s = con.read_scan_code();
      for (const FunctionKey& key : kFunctionKeys) {
        if (key.scan != s) continue;
        if (key.code == 0) return Input::kEditor;
        put_command(ws, key.code);
        // The typed text is discarded: the screen shows only what runs.
        con.rub_out(n);
        con.write(keyword_text(key.code));
        con.end_line();
        return Input::kCommand;
      }
      raise_on_entry(kUndefinedStatement);
    }
    switch (c) {
      case key::kEnter:
        put(ws, kLineStart + n, kLineFeed);
        con.end_line();
        return Input::kLine;
      case key::kEraseLine:
        con.end_line();
        return Input::kPromptAgain;
      case key::kBackspace:
        if (n > 0) {
          --n;
          con.rub_out(1);
        }
        continue;
      default:
        break;
    }
    if (n == kMaxLineChars) {
      // The characters beyond the cut go with the refused line.
      con.discard_line();
      raise_on_entry(kLineTooLong);
    }
    put(ws, kLineStart + n++, static_cast<uint8_t>(c));
  }
}

// One line of the start-up file into `line`; false at its end. A listing
// line may be longer than a typed one: it is held to the longest line a
// listing of a stored record can have.
bool read_file_line(Workspace& ws, SourceLine& line) {
  TextChannel& in = ws.text_channels[0];
  if (in.end_seen || !in.file) return false;
  int n = 0;
  for (;;) {
    int c = std::fgetc(in.file);
    if (c == EOF) {
      if (std::ferror(in.file)) raise_on_entry(kCannotRead);
      in.end_seen = true;
      break;
    }
    if (c == kEndOfFile) {
      in.end_seen = true;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') {
      const int next = std::fgetc(in.file);
      if (next == '\n') break;
      if (next == EOF || next == kEndOfFile) {
        if (next == kEndOfFile) std::ungetc(next, in.file);
        break;
      }
      std::ungetc(next, in.file);
    }
    if (n == kLongestListingLine) raise_on_entry(kLineTooLong);
    line.text[static_cast<std::size_t>(kLineStart + n++)] = static_cast<uint8_t>(c);
  }
  if (n == 0 && in.end_seen) return false;
  line.text[static_cast<std::size_t>(kLineStart + n)] = kLineFeed;
  return true;
}

// The end of start-up-file input; false when the file could not be closed.
bool finish_file_input(Workspace& ws) {
  bool closed = true;
  TextChannel& in = ws.text_channels[0];
  if (in.file && !close_text_channel(ws, 0)) closed = false;
  ws.auto_increment = 0;
  ws.startup_file = false;
  ws.reading_other_file = false;
  // Channel 0 back on the keyboard; the console itself cannot refuse it.
  in = TextChannel{};
  in.device = ChannelDevice::kKeyboard;
  in.connected = true;
  ws.console.end_line();
  put_padded(ws.working_file_name, "USER");
  return closed;
}

[[noreturn]] void bad_line_number(Workspace& ws, std::string_view digits) {
  ws.console.write("Error 13 at Line ");
  ws.console.write(digits);
  ws.console.write(":");
  raise_on_entry(kBadLineNumber);
}

void toggle_auto_numbering(Workspace& ws) {
  if (ws.auto_increment != 0) {
    ws.saved_increment = ws.auto_increment;
    ws.auto_increment = 0;
    if (ws.current_line != 0) {
      ws.last_line = ws.current_line;
      ws.current_line = 0;
    }
  } else {
    ws.auto_increment = ws.saved_increment;
    if (ws.current_line == 0) ws.current_line = ws.last_line;
  }
}

void command_line_ready(Workspace& ws) {
  if (ws.current_line != 0) {
    ws.last_line = ws.current_line;
    ws.current_line = 0;
  }
  ws.pos = kLineStart + 1;
  ws.real_top = kRealSlots;
  reset_evaluator(ws);
  ws.running = false;
}

int skip_blanks(const SourceLine& line, int p) {
  while (is_blank(line.at(p))) ++p;
  return p;
}

// A stored line must list as text that reads back to the same record: the
// listing of the record just made is tokenised again and compared.
bool reads_back(const Workspace& ws, int number, int end) {
  int indent = 0;
  const std::string listed = listing_line(ws, kLineRecordStart, true, indent);
  SourceLine again;
  std::array<uint8_t, kLineLimit + 1> area{};
  try {
    if (listed.size() < 6 || !again.take(std::string_view(listed).substr(6)) ||
        tokenise_line(ws, again, number) != TokenResult::kLine || compact_line(again, area) != end)
      return false;
  } catch (const VeskalError&) {
    return false;
  }
  return std::memcmp(&area[kLineStart], &ws.text[kLineStart],
                     static_cast<std::size_t>(end - kLineStart)) == 0;
}

Outcome process_line(Workspace& ws, SourceLine& line) {
  int p = skip_blanks(line, kLineStart);
  if (ws.graphics_shown) return_to_text_mode(ws);
  const uint8_t c = line.at(p);
  if (c == kLineFeed) return Outcome::kPromptAgain;

  int number = 0;
  if (c == '0') {
    if (line.at(skip_blanks(line, p + 1)) != kLineFeed) bad_line_number(ws, {});
    ws.current_line = 0;
    ws.last_line = 0;
    return Outcome::kPromptAgain;
  }
  if (is_digit(c)) {
    int q = p;
    const int value = read_clamped_digits(line, q, 1000000);
    if (value > kHighestLineNumber)
      bad_line_number(ws, std::string_view(reinterpret_cast<const char*>(&line.text[p]),
                                           static_cast<std::size_t>(q - p)));
    for (int i = p; i < q; ++i) line.text[static_cast<std::size_t>(i)] = ' ';
    const uint8_t after = line.at(q);
    if (!is_blank(after) && after != kLineFeed) raise_on_entry(kMissingBlank);
    number = value;
    if (line.at(skip_blanks(line, q)) == kLineFeed) {
      store_line(ws, number, 0);
      return Outcome::kPromptAgain;
    }
  } else if (c == '/') {
    if (line.at(skip_blanks(line, p + 1)) == kLineFeed) {
      toggle_auto_numbering(ws);
      return Outcome::kPromptAgain;
    }
    line.text[static_cast<std::size_t>(p)] = ' ';
  } else if (ws.auto_increment != 0) {
    number = (ws.current_line != 0 ? ws.current_line : ws.last_line) + ws.auto_increment;
    if (number > kHighestLineNumber) {
      // No later line can be numbered either: auto numbering goes off, as
      // after a `/` line, so the error is reported once.
      ws.saved_increment = ws.auto_increment;
      ws.auto_increment = 0;
      std::array<char, 16> buffer{};
      auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
      (void)ec;
      bad_line_number(
          ws, std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())));
    }
  }
  if (number != 0) ws.current_line = number;

  if (tokenise_line(ws, line, number) == TokenResult::kEditor) return Outcome::kEditor;
  const int end = compact_line(ws, line);
  if (number == 0) {
    command_line_ready(ws);
    return Outcome::kCommand;
  }
  const int length = end - kLineRecordStart + 1;  // the line feed at `end` is its last byte
  write_record_header(ws, kLineRecordStart, number, length);
  if (!reads_back(ws, number, end)) raise_on_entry(kUndefinedStatement);
  store_line(ws, number, length);
  ws.last_line = ws.current_line;
  return Outcome::kStored;
}

}  // namespace

bool read_line(Workspace& ws) {
  SourceLine line;  // what was typed or read, before it is tokenised
  bool editor = false;
  for (;;) {
    // Between lines the last line number carries the count; an error found
    // before the next line has its number then steps nothing back.
    if (ws.current_line != 0) {
      ws.last_line = ws.current_line;
      ws.current_line = 0;
    }
    Input input = Input::kLine;
    bool from_file = false;
    if (editor) {
      editor = false;
      screen_editor(ws);
    } else {
      if (!ws.text_channels[0].connected || !ws.text_channels[1].connected)
        raise_on_entry(kConsoleDisconnected);
      // A file on channel 0 (the start-up file, `load`, or a file the user
      // connected there) gives its lines as if they were typed.
      const TextChannel& in = ws.text_channels[0];
      if (ws.startup_file || (in.device == ChannelDevice::kFileIn && in.file)) {
        // A file that never ends stops on a key as a long listing does.
        poll_keyboard(ws, true);
        if (!read_file_line(ws, line)) {
          ws.console.end_line();
          if (!finish_file_input(ws)) raise_on_entry(kCannotDisconnect);
          return false;
        }
        from_file = true;
      } else {
        prompt(ws);
        ws.reenter_editor = false;
        input = read_keyboard_line(ws);
      }
    }
    switch (input) {
      case Input::kPromptAgain:
        continue;
      case Input::kEditor:
        editor = true;
        continue;
      case Input::kCommand:
        command_line_ready(ws);
        return true;
      case Input::kLine:
        break;
    }
    // Keys and the screen editor leave the line in the line area.
    if (!from_file) line.take(ws);
    switch (process_line(ws, line)) {
      case Outcome::kCommand:
        ws.reenter_editor = false;
        return true;
      case Outcome::kEditor:
        editor = true;
        break;
      case Outcome::kStored:
        editor = ws.reenter_editor;
        break;
      case Outcome::kPromptAgain:
        break;
    }
  }
}

void store_line(Workspace& ws, int number, int length) {
  if (length < 0 || length > kLineLimit) raise_on_entry(kLineTooLong);
  const int r = first_record_from(ws, number);
  const ProgramRecord found = record_at(ws, r);
  const int old_length = found.intact(ws) && found.number == number ? found.length : 0;
  const int change = length - old_length;
  if (ws.program_end + change > kProgramLimit) raise_on_entry(kProgramTooLarge);

  const int tail = r + old_length;
  std::memmove(&ws.text[static_cast<std::size_t>(r + length)],
               &ws.text[static_cast<std::size_t>(tail)],
               static_cast<std::size_t>(ws.program_end - tail));
  if (length > 0)
    std::memmove(&ws.text[static_cast<std::size_t>(r)], &ws.text[kLineRecordStart],
                 static_cast<std::size_t>(length));
  ws.program_end += change;

  if (ws.dynamic_line == number) ws.dynamic_line = 0;
  if (length > 0 && ws.at(kLineStart) == kw::kDynamic) ws.dynamic_line = number;
  program_changed(ws);
}

void auto_statement(Workspace& ws) {
  if (ws.running) raise(kCommandModeOnly);
  const float n = eval_real(ws);
  if (!(n >= 0.0f && n < 32767.0f)) raise(kBadIncrement);
  ws.auto_increment = static_cast<int>(n);
  return_to_text_mode(ws);
}

void begin_file_input(Workspace& ws, int increment, int last_line) {
  TextChannel& in = ws.text_channels[0];
  in.connected = true;
  in.end_seen = false;
  ws.auto_increment = increment;
  ws.last_line = last_line;
  ws.current_line = 0;
  ws.startup_file = true;
  ws.reading_other_file = false;
}

void end_file_input(Workspace& ws) {
  // Only DOVIZO.LST holds lines that the exit listing must not lose.
  if (ws.startup_file && !ws.reading_other_file) ws.startup_file_cut = true;
  finish_file_input(ws);
}

}  // namespace veskal
