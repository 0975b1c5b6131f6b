// The console on a terminal: the keyboard in raw mode, and the 80x25 screen
// drawn from the ScreenBuffer with ANSI/VT sequences, or (for a terminal
// without cursor addressing, or output that is no terminal) the screen's
// character stream as the stream console writes it. A reader thread takes
// the terminal's bytes as they come, so that key_waiting() is a load of a
// flag.
//
// Drawing: the screen takes the top rows of the terminal and moves down as
// it scrolls, as a teletype's lines do, until it reaches the bottom; from
// then on each scroll of the screen is a line feed at the terminal's last
// row, so the rows that leave the screen go to the terminal's scrollback.
// A terminal of fewer than 25 rows shows the rows that hold the cursor; one
// smaller than 80 x 24 shows the part around the cursor and a notice.
//
// While the graph screen is on, the whole terminal shows it instead, in
// braille (BrailleImage), with the text screen's characters over it at
// their scaled places.
#pragma once

#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/braille.h"
#include "platform/console.h"
#include "platform/framebuffer.h"
#include "platform/key_decoder.h"

namespace veskal {

// False for a terminal that cannot address its cursor (TERM dumb or unset).
bool terminal_addresses_cursor();

class TerminalConsole : public Console {
 public:
  enum class Output {
    kScreen,  // `out_fd` is the terminal and can address its cursor
    kStream,  // the character stream: a dumb terminal, or no terminal at all
  };

  // Takes over the terminal on `in_fd` (keys and mode) and writes the
  // screen to `out_fd`. The host's signal handlers should be installed. The
  // terminal goes back to its mode on destruction, at exit and on a crash.
  TerminalConsole(int in_fd, int out_fd, Output output = Output::kScreen);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // A key typed by hand (or the interrupt key, or a requested end) is
  // waiting; pasted text is not. Also draws output that has waited for its turn.
  bool key_waiting() override;
  void discard_line() override;
  void flush() override { draw(); }
  void suspend() override;
  void resume() override;
  void resume_after_command() override;
  void inject_key(Key k) override;

  // True where the screen is drawn on the terminal (not a character stream).
  bool draws_screen() const { return output_ == Output::kScreen; }
  // The graph screen instead of the text screen, until leave_graph(), which
  // draws the text screen again; `screen` must stay alive until then. A
  // changed picture is drawn at most kGraphInterval after the last.
  void show_graph(const Framebuffer& screen);
  void leave_graph();

  // How long a lone ESC waits for the rest of a sequence, and how often
  // streaming output is drawn.
  static constexpr std::chrono::milliseconds kEscapeTimeout{50};
  static constexpr std::chrono::milliseconds kDrawInterval{25};
  static constexpr std::chrono::milliseconds kGraphInterval{33};
  // The smallest terminal that shows whole rows of the screen.
  static constexpr int kMinimumRows = 24;

 protected:
  Key wait_key(bool discard_typed_ahead) override;
  void on_output(std::string_view s) override;
  void on_echo(uint8_t c) override;
  void on_clear() override;

 private:
  struct QueuedKey {
    Key key;
    bool pasted = false;  // came inside the terminal's paste marks
    long serial = 0;      // up to kept_until_: arrived during a wait, not typed ahead
  };

  void enter_raw_mode();
  void leave_raw_mode();
  // The next draw() clears the terminal and draws every row.
  void take_screen();
  void start_reader();
  void stop_reader();
  void reader_loop();
  void kick_reader();
  // Moves the reader's bytes to the decoder; false if there were none.
  bool take_incoming();
  // Moves decoded keys from the decoder into the queue.
  void sort_keys(bool more_may_follow);
  void drop_typed_ahead();
  // Output has been added: it is drawn now, or once it has waited a draw interval.
  void output_waits();
  // Draws the changed rows and the cursor (or writes the pending stream).
  void draw();
  void finish_frame(std::size_t empty_frame, int row, int column);
  void draw_screen();
  void draw_graph();
  int graph_row_of(int screen_row) const;
  void read_size();
  void place_window();
  // Sends the rows that scrolled off the screen to the terminal's scrollback.
  void push_scrolled_rows();
  void push_row(const ScreenBuffer::Row& row);
  void draw_row(int window_row, const ScreenBuffer::Row& row);
  void draw_notice();
  // Where the cursor goes when the terminal is handed back: below the
  // screen's last written row.
  std::string leave_position();
  void append_cell(std::string& out, uint8_t ch) const;
  // Waits up to `timeout` (negative: for ever) for input or a signal.
  void wait_for_event(int timeout_ms);
  void wait_for_any_key();

  int in_;
  int out_;
  Output output_;
  termios normal_{};
  termios raw_mode_{};
  bool raw_ = false;
  bool utf8_ = false;  // the terminal shows and sends UTF-8
  std::string utf8_carry_;
  KeyDecoder decoder_{false};
  std::deque<QueuedKey> keys_;
  int hand_keys_ = 0;  // keys in the queue neither pasted nor kept
  long key_serial_ = 0;
  long kept_until_ = 0;
  int paste_fd_ = -1;  // where the paste marks are switched on, if anywhere
  bool in_paste_ = false;
  bool closing_ = false;
  std::chrono::steady_clock::time_point incomplete_since_{};
  bool incomplete_ = false;

  // The terminal's picture of the screen.
  int term_rows_ = ScreenBuffer::kRows;
  int term_columns_ = ScreenBuffer::kColumns;
  bool small_ = false;                     // below 80 x 24: a part of the screen and a notice
  int window_rows_ = ScreenBuffer::kRows;  // screen rows the terminal shows
  int origin_ = 0;                         // the terminal row of the first row shown
  int first_row_ = 0;                      // the first screen row shown
  int first_column_ = 0;
  int window_columns_ = ScreenBuffer::kColumns;
  bool full_redraw_ = true;
  std::array<ScreenBuffer::Row, ScreenBuffer::kRows> shown_{};  // per window row
  std::array<bool, ScreenBuffer::kRows> shown_valid_{};
  int drawn_row_ = -1;
  int drawn_column_ = -1;
  std::string frame_;
  std::string stream_;  // Output::kStream: characters not yet written
  EscapeReader stream_escapes_;
  bool stream_line_open_ = false;
  bool output_closed_ = false;

  // The graph screen, while it is on.
  const Framebuffer* graph_ = nullptr;
  uint64_t graph_generation_ = 0;  // of the picture in braille_
  bool graph_rendered_ = false;
  bool graph_pending_ = false;  // a changed picture waits for its interval
  std::chrono::steady_clock::time_point next_graph_{};
  BrailleImage braille_;
  std::vector<ScreenBuffer::Cell> overlay_;           // the text over the graph, per terminal cell
  std::array<int, ScreenBuffer::kRows> text_rows_{};  // the terminal row of each text row
  std::vector<std::string> graph_rows_;               // as drawn, per terminal row
  std::string graph_row_;
  unsigned source_polls_ = 0;

  // Shared with the reader thread.
  std::thread reader_;
  int control_[2] = {-1, -1};  // wakes the reader thread
  std::mutex mutex_;
  std::string incoming_;
  std::atomic<bool> bytes_waiting_{false};
  std::atomic<bool> input_ended_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> output_pending_{false};
  std::atomic<bool> draw_due_{false};
};

}  // namespace veskal
