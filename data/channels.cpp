#include "data/channels.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstring>

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/waiting_writes.h"

namespace veskal {

// Overwrites both slots without closing anything, so a file held by channel 0 or 1 must be closed
// first, as reset_channels does.
void connect_console_channels(Workspace& ws) {
  TextChannel& in = ws.text_channels[0];
  in = TextChannel{};
  in.device = ChannelDevice::kKeyboard;
  in.connected = true;
  TextChannel& out = ws.text_channels[1];
  out = TextChannel{};
  out.device = ChannelDevice::kScreen;
  out.connected = true;
}

namespace {

// Closes the channel's file, if it has one, and leaves the channel as new.
// The close must not wait for a reader that takes nothing (a named pipe
// whose reader is idle): what a failed write left in the buffer is dropped,
// and once a signal has come the last flush takes only what fits at once
// (a regular file takes it all).
template <typename Channel>
bool close_channel(Workspace& ws, Channel& c) {
  bool ok = true;
  if (c.file) {
    if (c.status != 0 || std::ferror(c.file)) {
      __fpurge(c.file);
    } else if (host_signals::exit_requested() || host_signals::interrupt_pending()) {
      never_wait_writing(c.file);
    }
    errno = 0;
    ok = std::fclose(c.file) == 0;
    if (!ok) note_file_failure(ws.console, errno);
  }
  c = Channel{};
  return ok;
}

}  // namespace

bool close_text_channel(Workspace& ws, int n) {
  return close_channel(ws, ws.text_channels[static_cast<std::size_t>(n)]);
}

bool close_data_channel(Workspace& ws, int n) {
  return close_channel(ws, ws.data_channels[static_cast<std::size_t>(n)]);
}

void reset_channels(Workspace& ws) {
  for (int n = 0; n <= kLastChannel; ++n) {
    if (ws.text_channels[static_cast<std::size_t>(n)].connected ||
        ws.text_channels[static_cast<std::size_t>(n)].file)
      close_text_channel(ws, n);
    close_data_channel(ws, n);
  }
  // Must follow the loop, which also clears channels 0 and 1.
  connect_console_channels(ws);
}

bool data_write(Workspace& ws, int n, float value) {
  DataChannel& d = ws.data_channels[static_cast<std::size_t>(n)];
  if (!d.file || !d.writing) {
    d.status = EBADF;
    return false;
  }
  // A channel whose write failed (one a signal interrupted, say) is not
  // written again: on a pipe that takes nothing it would wait once more.
  if (d.status != 0) return false;
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Little-endian whatever the host's order.
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
      static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
  errno = 0;
  if (std::fwrite(bytes, 1, sizeof bytes, d.file) != sizeof bytes) {
    d.status = errno ? errno : EIO;
    note_file_failure(ws.console, d.status);
    return false;
  }
  return true;
}

bool data_at_end(Workspace& ws, int n) {
  DataChannel& d = ws.data_channels[static_cast<std::size_t>(n)];
  if (!d.file) return true;
  // Peeks one byte and puts it back. A read error counts as not at the end, so the data_read that
  // follows meets it and reports it. One to three leftover bytes also count as data, and that read
  // then fails.
  const int c = std::fgetc(d.file);
  if (c == EOF) return !std::ferror(d.file);
  std::ungetc(c, d.file);
  return false;
}

bool data_read(Workspace& ws, int n, float& value) {
  DataChannel& d = ws.data_channels[static_cast<std::size_t>(n)];
  unsigned char bytes[4];
  errno = 0;
  // A read that failed before (one a signal interrupted, say) is not tried
  // again: on a device that gives nothing it would wait once more.
  if (!d.file || d.writing || std::ferror(d.file) ||
      std::fread(bytes, 1, sizeof bytes, d.file) != sizeof bytes) {
    d.status = errno ? errno : EIO;
    note_file_failure(ws.console, d.status);
    return false;
  }
  const uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                        static_cast<uint32_t>(bytes[2]) << 16 |
                        static_cast<uint32_t>(bytes[3]) << 24;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

void channel_write(Workspace& ws, int n, std::string_view s) {
  TextChannel& c = ws.text_channels[static_cast<std::size_t>(n)];
  if (c.device == ChannelDevice::kScreen || c.device == ChannelDevice::kKeyboard) {
    ws.console.write(s);
    return;
  }
  if (!c.file) {
    c.status = EBADF;
    return;
  }
  // After a failed write nothing more goes out until the channel is closed:
  // a write that a signal interrupted on a pipe that takes nothing would
  // wait again for every line that follows.
  if (c.status != 0) return;
  errno = 0;
  if (std::fwrite(s.data(), 1, s.size(), c.file) != s.size()) {
    c.status = errno ? errno : EIO;
    note_file_failure(ws.console, c.status);
  }
}

void channel_end_line(Workspace& ws, int n) {
  channel_write(ws, n, "\n");
}

bool channel_failed(const Workspace& ws, int n) {
  return ws.text_channels[static_cast<std::size_t>(n)].status != 0;
}

bool startup_file_unread(Workspace& ws) {
  if (!ws.startup_file || ws.reading_other_file) return false;
  std::FILE* f = ws.text_channels[0].file;
  if (!f || std::ferror(f)) return false;
  const int c = std::fgetc(f);
  if (c == EOF) {
    std::clearerr(f);  // the line input meets the end (or the failure) itself
    return false;
  }
  std::ungetc(c, f);
  return true;
}

void set_working_file_name(Workspace& ws, std::string_view name) {
  put_padded(ws.working_file_name, name);
}

void read_file_name(Workspace& ws, std::string_view default_extension) {
  if (ws.ch() != '\'') raise(kFileNameNeeded);
  ++ws.pos;
  std::array<char, 30>& field = ws.working_file_name;
  std::size_t length = 0;
  bool has_dot = false;
  while (ws.ch() != '\'' && ws.ch() != kLineFeed) {
    // Tested before storing: the 30th character still fits, the 31st raises.
    if (length == field.size()) raise(kIllegalFileName);
    const char c = static_cast<char>(ws.ch());
    has_dot = has_dot || c == '.';
    field[length++] = c;
    ++ws.pos;
  }
  if (length == 0) raise(kIllegalFileName);
  if (!has_dot) {
    // 26 characters plus a four-character extension fill the field of 30 exactly; a longer default
    // extension would need a lower limit.
    if (length > 26) raise(kIllegalFileName);
    for (char c : default_extension) field[length++] = c;
  }
  while (length < field.size()) field[length++] = ' ';
  if (ws.ch() == '\'') ++ws.pos;
}

int read_channel_number(Workspace& ws) {
  ++ws.pos;
  const int first = ws.pos;
  const int value = read_clamped_digits(ws, ws.pos, 100);
  // An unmoved position means there were no digits, which would otherwise pass as channel 0.
  if (ws.pos == first || value > kLastChannel) raise(kIllegalChannel);
  ws.last_channel = value;
  return value;
}

namespace {

// The keyword code after the embedded-keyword marker, or 0.
int embedded_keyword(const Workspace& ws) {
  return ws.ch() == '~' ? ws.at(ws.pos + 1) : 0;
}

}  // namespace

void stmt_connect(Workspace& ws) {
  read_file_name(ws, ".DAT");
  const int form = embedded_keyword(ws);
  if (form != kw::kAsInput && form != kw::kAsOutput) raise(kBadConnect);
  ++ws.pos;  // on the keyword code, the character before the number
  const bool data = ws.at(ws.pos + 1) == '-';
  // Now on the `-`, which read_channel_number skips in place of the keyword code.
  if (data) ++ws.pos;
  const int n = read_channel_number(ws);
  const bool input = form == kw::kAsInput;
  const std::string name = host_file_name(ws.working_file_name);
  int errnum = 0;
  if (data) {
    DataChannel& d = ws.data_channels[static_cast<std::size_t>(n)];
    if (d.connected) raise(kChannelAlreadyConnected);
    // Only a channel that was never connected can hold a file here; it
    // goes before the new one comes.
    close_data_channel(ws, n);
    std::FILE* f = open_file(ws.console, name, input ? "rb" : "wb", errnum);
    if (!f) raise(input && errnum == ENOENT ? kFileNotFound : kCannotConnect);
    d.file = f;
    d.writing = !input;
    d.connected = true;
    return;
  }
  TextChannel& t = ws.text_channels[static_cast<std::size_t>(n)];
  // Only input refuses a connected channel; output closes the old connection and takes its place.
  if (input && t.connected) raise(kChannelAlreadyConnected);
  // The end-of-file flag outlives a new connection; only disconnect and
  // the reset after an error clear it.
  const bool end_seen = t.end_seen;
  // Resets the whole slot, hence the saved flag. If the open below fails, the old connection is
  // already gone.
  close_text_channel(ws, n);
  t.end_seen = end_seen;
  std::FILE* f = open_file(ws.console, name, input ? "r" : "w", errnum);
  if (!f) raise(input && errnum == ENOENT ? kFileNotFound : kCannotConnect);
  t.file = f;
  t.device = input ? ChannelDevice::kFileIn : ChannelDevice::kFileOut;
  t.connected = true;
}

void stmt_disconnect(Workspace& ws) {
  for (;;) {
    // read_channel_number skips the character before the digits: the `-`,
    // or the keyword code or comma just before the text position.
    const bool data = ws.ch() == '-';
    // For `3,-2` the first pass steps back one so the skip lands on the 3; the second starts on
    // the `-` and needs no step back.
    if (!data) --ws.pos;
    const int n = read_channel_number(ws);
    const bool closed = data ? close_data_channel(ws, n) : close_text_channel(ws, n);
    // The slot is already free by now, but the channels later in the list stay connected.
    if (!closed) raise(kCannotDisconnect);
    if (ws.ch() != ',') return;
    ++ws.pos;
  }
}

bool open_journal(Workspace& ws) {
  int errnum = 0;
  // A journal that another running session holds is left to it: this one
  // then writes NOTES-2.JRN (or the next free number).
  std::string taken;
  ws.journal = open_own_file(ws.console, "NOTES.JRN", taken, errnum);
  return ws.journal != nullptr;
}

bool journal_line(Workspace& ws, std::string_view line) {
  if (!ws.journal) return false;
  errno = 0;
  // Stops at the first step that fails. Flushing each line makes a write error show up at that
  // line instead of at the close.
  bool ok = std::fwrite(line.data(), 1, line.size(), ws.journal) == line.size() &&
            std::fputc('\n', ws.journal) != EOF && std::fflush(ws.journal) == 0;
  if (!ok) note_file_failure(ws.console, errno);
  return ok;
}

void close_journal(Workspace& ws) {
  if (ws.journal) std::fclose(ws.journal);
  // Makes a second close harmless and lets journal_line return false without a stream.
  ws.journal = nullptr;
}

}  // namespace veskal
