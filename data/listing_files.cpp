#include "data/listing_files.h"

#include <cerrno>
#include <string>

#include "core/error.h"
#include "core/listing.h"
#include "core/scoped_value.h"
#include "data/channels.h"
#include "platform/files.h"

namespace veskal {

void write_exit_listing(Workspace& ws) {
  ws.console.set_text_mode();
  if (ws.text_channels[10].connected && !close_text_channel(ws, 10)) raise(95);
  int errnum = 0;
  std::FILE* f = open_file(ws.console, "DOVIZO.LST", "w", errnum);
  if (!f) {
    set_working_file_name(ws, "DOVIZO.LST");
    raise(11);
  }
  TextChannel& listing = ws.text_channels[10];
  listing = TextChannel{};
  listing.device = ChannelDevice::kFileOut;
  listing.file = f;
  listing.connected = true;
  {
    const ScopedValue to_file(ws.listing_channel, 10);
    list_lines(ws, kProgramStart, ws.program_end, true, false);
  }
  std::string pic = "/PIC '" + std::string(ws.program_name.data(), ws.program_name.size()) + "'";
  for (std::string_view line :
       {std::string_view("/--"), std::string_view(pic), std::string_view("/--")}) {
    channel_write(ws, 10, line);
    channel_end_line(ws, 10);
  }
  // A full or failing device shows when the buffered lines go out.
  errno = 0;
  if (std::fflush(f) != 0 && !channel_failed(ws, 10)) {
    ws.text_channels[10].status = errno ? errno : EIO;
    note_file_failure(ws.console, ws.text_channels[10].status);
  }
  const bool written = !channel_failed(ws, 10);
  if (!close_text_channel(ws, 10) && written) raise(95);
  if (!written) raise(106);
  journal_line(ws, "/--");
  const char* stars = " *********************************************";
  ws.console.write(stars);
  ws.console.end_line();
  ws.console.write(" ***  your program is saved in DOVIZO.LST  ***");
  ws.console.end_line();
  ws.console.write(stars);
  ws.console.end_line();
}

}  // namespace veskal
