#include "session/line_input.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/program_record.h"
#include "data/channels.h"
#include "data/program_listing.h"
#include "language/evaluator.h"
#include "language/keyboard_stop.h"
#include "platform/history_file.h"
#include "session/screen_editor.h"
#include "session/tokeniser.h"

namespace veskal {

namespace {

constexpr int kMaxLineChars = 175;
constexpr uint8_t kEndOfFile = 26;
// Ctrl-D at a terminal: the end of the input on an empty line, else Del.
constexpr uint8_t kCtrlD = 4;
// The lines entered at a terminal that are kept, here and in the history file.
constexpr std::size_t kHistoryLimit = 1000;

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

// Function key `s`: its statement becomes the command line and takes the
// place of the `shown` cells of typed text before the cursor (or F10 asks
// for the screen editor). False for any other key.
bool function_key(Workspace& ws, int s, int shown, Input& input) {
  for (const FunctionKey& key : kFunctionKeys) {
    if (key.scan != s) continue;
    if (key.code == 0) {
      input = Input::kEditor;
      return true;
    }
    put_command(ws, key.code);
    // The typed text is discarded: the screen shows only what runs.
    ws.console.rub_out(shown);
    ws.console.write(keyword_text(key.code));
    ws.console.end_line();
    input = Input::kCommand;
    return true;
  }
  return false;
}

// The line being typed at a terminal, and its cursor. Every change is
// drawn at once, so that the screen shows the line as it stands (the
// screen editor reads back what is visible). The cursor goes back by "\b"
// within a row, which a character stream follows too, and over the wrap
// into the row above by the screen alone; it goes forward by drawing the
// characters it passes again.
class EditedLine {
 public:
  explicit EditedLine(Console& con) : con_(con), start_column_(con.screen().column()) {}

  const std::string& text() const { return text_; }
  bool at_end() const { return cursor_ == text_.size(); }
  // The cells the whole line takes on the screen.
  int cells() const { return cells_to(text_, text_.size()); }

  void insert(uint8_t c) {
    std::string t = text_;
    t.insert(cursor_, 1, static_cast<char>(c));
    change(std::move(t), cursor_, cursor_ + 1);
  }
  void erase_before() {
    if (cursor_ == 0) return;
    std::string t = text_;
    t.erase(cursor_ - 1, 1);
    change(std::move(t), cursor_ - 1, cursor_ - 1);
  }
  void erase_at() {
    if (at_end()) return;
    std::string t = text_;
    t.erase(cursor_, 1);
    change(std::move(t), cursor_, cursor_);
  }
  void left() {
    if (cursor_ > 0) move_to(cursor_ - 1);
  }
  void right() {
    if (!at_end()) move_to(cursor_ + 1);
  }
  void home() { move_to(0); }
  void end() { move_to(text_.size()); }
  // Another line in place of this one, with the cursor at its end.
  void replace(const std::string& t) {
    std::size_t same = 0;
    while (same < t.size() && same < text_.size() && t[same] == text_[same]) ++same;
    change(t, same, t.size());
  }
  // Shows `c` after the end of the line, as the echo of a key the line
  // refuses.
  void show_after_end(uint8_t c) {
    end();
    draw(c);
  }

 private:
  // The screen cells that the first `n` characters of `t` take: one each,
  // a tab up to the next multiple of 8 (the rows are 80 wide, so the tab
  // stops are the same on every row).
  int cells_to(const std::string& t, std::size_t n) const {
    int cells = 0;
    for (std::size_t i = 0; i < n; ++i) cells += t[i] == '\t' ? 8 - (start_column_ + cells) % 8 : 1;
    return cells;
  }
  // The character as its echo shows it: a tab as blanks, another control
  // character as its glyph.
  void draw(uint8_t c) {
    if (c == key::kTab)
      con_.write("\t");
    else if (c < ' ')
      con_.screen().put_glyph(c);
    else
      con_.write(std::string_view(reinterpret_cast<const char*>(&c), 1));
  }
  void back(int cells) {
    for (; cells > 0; --cells) {
      if (con_.screen().column() > 0)
        con_.write("\b");
      else if (!con_.screen().step_back())
        break;
    }
  }
  void move_to(std::size_t n) {
    if (n < cursor_) {
      back(cells_to(text_, cursor_) - cells_to(text_, n));
    } else {
      for (std::size_t i = cursor_; i < n; ++i) draw(static_cast<uint8_t>(text_[i]));
    }
    cursor_ = n;
  }
  // The line becomes `t`, which reads as the line shown up to character
  // `from` (at most its length), with the cursor on character `cursor`.
  void change(std::string t, std::size_t from, std::size_t cursor) {
    move_to(from);
    for (std::size_t i = from; i < t.size(); ++i) draw(static_cast<uint8_t>(t[i]));
    int drawn = cells_to(t, t.size());
    // What is left of a longer line is blanked.
    for (const int shown = cells(); drawn < shown; ++drawn) con_.write(" ");
    back(drawn - cells_to(t, cursor));
    text_ = std::move(t);
    cursor_ = cursor;
  }

  Console& con_;
  const int start_column_;
  std::string text_;
  std::size_t cursor_ = 0;
};

// A line entered at the terminal joins the history; blank lines and the
// newest entry again do not.
void remember_line(Workspace& ws, const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  std::vector<std::string>& history = ws.history;
  if (!history.empty() && history.back() == line) return;
  history.push_back(line);
  if (history.size() > kHistoryLimit) history.erase(history.begin());
  if (ws.history_added < static_cast<int>(kHistoryLimit)) ++ws.history_added;
}

// Keys typed at a terminal, edited as a shell's line is: Left, Right, Home
// and End move the cursor, characters go in at it, Backspace removes the
// one before it, Del (and Ctrl-D) the one under it; Up and Down walk through
// the lines entered before, the line being typed coming back after the
// newest. Ctrl-D on an empty line ends the session as `bye` does.
Input read_edited_line(Workspace& ws) {
  Console& con = ws.console;
  const std::vector<std::string>& history = ws.history;
  EditedLine line(con);
  std::size_t shown = history.size();  // the entry shown; size(): the line being typed
  std::string typed;                   // that line, while an entry is shown
  for (;;) {
    const int c = con.read_key_silent();
    if (c == 0) {
      const int s = con.read_scan_code();
      switch (s) {
        case scan::kLeft:
          line.left();
          continue;
        case scan::kRight:
          line.right();
          continue;
        case scan::kHome:
          line.home();
          continue;
        case scan::kEnd:
          line.end();
          continue;
        case scan::kDel:
          line.erase_at();
          continue;
        case scan::kUp:
          if (shown == 0) continue;
          if (shown == history.size()) typed = line.text();
          line.replace(history[--shown]);
          continue;
        case scan::kDown:
          if (shown == history.size()) continue;
          ++shown;
          line.replace(shown == history.size() ? typed : history[shown]);
          continue;
        default:
          break;
      }
      line.end();
      Input input = Input::kLine;
      if (function_key(ws, s, line.cells(), input)) return input;
      raise_on_entry(kUndefinedStatement);
    }
    switch (c) {
      case key::kEnter: {
        line.end();
        const std::string& text = line.text();
        std::memcpy(&ws.text[kLineStart], text.data(), text.size());
        put(ws, kLineStart + static_cast<int>(text.size()), kLineFeed);
        remember_line(ws, text);
        con.screen().put('\r');
        con.end_line();
        return Input::kLine;
      }
      case key::kEraseLine:
        line.end();
        con.end_line();
        return Input::kPromptAgain;
      case key::kBackspace:
        line.erase_before();
        continue;
      case kCtrlD:
        if (line.text().empty()) {
          con.end_line();
          throw SessionEnd{0};
        }
        line.erase_at();
        continue;
      default:
        break;
    }
    if (line.text().size() == kMaxLineChars) {
      line.show_after_end(static_cast<uint8_t>(c));
      con.discard_line();
      raise_on_entry(kLineTooLong);
    }
    line.insert(static_cast<uint8_t>(c));
  }
}

Input read_keyboard_line(Workspace& ws) {
  if (ws.terminal_input) return read_edited_line(ws);
  Console& con = ws.console;
  int n = 0;
  for (;;) {
    const int c = con.read_key_echo();
    if (c == 0) {
      const int s = con.read_scan_code();
      Input input = Input::kLine;
      if (function_key(ws, s, n, input)) return input;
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

// A line typed while the graph is on was echoed over it; the text screen
// that takes the graph's place begins with it, after its prompt, as if it
// had been typed there.
void echo_on_text_screen(Workspace& ws, const SourceLine& line) {
  return_to_text_mode(ws);
  if (line.at(skip_blanks(line, kLineStart)) == kLineFeed) return;
  prompt(ws);
  std::string text;
  for (int p = kLineStart; line.at(p) != kLineFeed; ++p)
    text.push_back(static_cast<char>(line.at(p)));
  ws.console.write(text);
  ws.console.end_line();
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
        // A file that never ends stops on a key as a long listing does, and
        // the keyboard takes over (the key is read there).
        if (ws.console.key_waiting()) {
          end_file_input(ws);
          keyboard_stop(ws, true);
        }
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
    if (!from_file) {
      line.take(ws);
      if (ws.graphics_shown) echo_on_text_screen(ws, line);
    }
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

void load_history(Workspace& ws) {
  ws.history.clear();
  ws.history_added = 0;
  std::vector<std::string> lines;
  if (!read_history_file(ws.system.history_file(), kHistoryLimit, lines)) return;
  for (std::string& line : lines) {
    // What a key cannot type, or a line too long to type, is no line of ours.
    if (line.size() > static_cast<std::size_t>(kMaxLineChars) ||
        line.find_first_of(std::string_view("\0\r", 2)) != std::string::npos ||
        line.find_first_not_of(" \t") == std::string::npos)
      continue;
    if (ws.history.empty() || ws.history.back() != line) ws.history.push_back(std::move(line));
  }
}

void save_history(Workspace& ws) {
  const std::size_t added = std::min(static_cast<std::size_t>(ws.history_added), ws.history.size());
  if (added == 0) return;
  const std::string file = ws.system.history_file();
  // Another session may have ended since this one began: its lines stay,
  // and this session's follow them. A file that cannot be read is left as
  // it is.
  std::vector<std::string> lines;
  if (!read_history_file(file, kHistoryLimit, lines)) return;
  for (std::size_t i = ws.history.size() - added; i < ws.history.size(); ++i)
    if (lines.empty() || lines.back() != ws.history[i]) lines.push_back(ws.history[i]);
  if (lines.size() > kHistoryLimit)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  if (write_history_file(file, lines)) ws.history_added = 0;
}

void end_file_input(Workspace& ws) {
  // Only DOVIZO.LST holds lines that the exit listing must not lose.
  if (ws.startup_file && !ws.reading_other_file) ws.startup_file_cut = true;
  finish_file_input(ws);
}

}  // namespace veskal
