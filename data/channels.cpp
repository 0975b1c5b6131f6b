#include "data/channels.h"

#include <cerrno>

#include "core/error.h"
#include "platform/files.h"

namespace veskal {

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

bool close_text_channel(Workspace& ws, int n) {
  TextChannel& c = ws.text_channels[static_cast<std::size_t>(n)];
  bool ok = true;
  if (c.file) {
    errno = 0;
    ok = std::fclose(c.file) == 0;
    if (!ok) note_file_failure(ws.console, errno);
  }
  c = TextChannel{};
  return ok;
}

void reset_channels(Workspace& ws) {
  for (int n = 0; n <= kLastChannel; ++n) {
    if (ws.text_channels[static_cast<std::size_t>(n)].connected ||
        ws.text_channels[static_cast<std::size_t>(n)].file)
      close_text_channel(ws, n);
    DataChannel& d = ws.data_channels[static_cast<std::size_t>(n)];
    if (d.file) std::fclose(d.file);
    d = DataChannel{};
  }
  connect_console_channels(ws);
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

void set_working_file_name(Workspace& ws, std::string_view name) {
  ws.working_file_name.fill(' ');
  for (std::size_t i = 0; i < name.size() && i < ws.working_file_name.size(); ++i)
    ws.working_file_name[i] = name[i];
}

void read_file_name(Workspace& ws, std::string_view default_extension) {
  if (ws.ch() != '\'') raise(kFileNameNeeded);
  ++ws.pos;
  std::array<char, 30>& field = ws.working_file_name;
  std::size_t length = 0;
  bool has_dot = false;
  while (ws.ch() != '\'' && ws.ch() != kLineFeed) {
    if (length == field.size()) raise(kIllegalFileName);
    const char c = static_cast<char>(ws.ch());
    has_dot = has_dot || c == '.';
    field[length++] = c;
    ++ws.pos;
  }
  if (length == 0) raise(kIllegalFileName);
  if (!has_dot) {
    if (length > 26) raise(kIllegalFileName);
    for (char c : default_extension) field[length++] = c;
  }
  while (length < field.size()) field[length++] = ' ';
  if (ws.ch() == '\'') ++ws.pos;
}

int read_channel_number(Workspace& ws) {
  ++ws.pos;
  int value = 0;
  int digits = 0;
  while (ws.ch() >= '0' && ws.ch() <= '9') {
    value = value * 10 + (ws.ch() - '0');
    if (value > 100) value = 100;
    ++digits;
    ++ws.pos;
  }
  if (digits == 0 || value > kLastChannel) raise(kIllegalChannel);
  ws.last_channel = value;
  return value;
}

bool open_journal(Workspace& ws) {
  int errnum = 0;
  ws.journal = open_file(ws.console, "NOTES.JRN", "w", errnum);
  return ws.journal != nullptr;
}

bool journal_line(Workspace& ws, std::string_view line) {
  if (!ws.journal) return false;
  errno = 0;
  bool ok = std::fwrite(line.data(), 1, line.size(), ws.journal) == line.size() &&
            std::fputc('\n', ws.journal) != EOF && std::fflush(ws.journal) == 0;
  if (!ok) note_file_failure(ws.console, errno);
  return ok;
}

void close_journal(Workspace& ws) {
  if (ws.journal) std::fclose(ws.journal);
  ws.journal = nullptr;
}

}  // namespace veskal
