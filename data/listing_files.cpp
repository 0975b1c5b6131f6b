#include "data/listing_files.h"

#include <string>

#include "core/error.h"
#include "core/listing.h"
#include "data/channels.h"
#include "platform/files.h"

namespace veskal {

namespace {

// Lends a file to the listing channel for one listing; the channel lets go
// of it on every way out, so that only its owner closes it.
class ListingChannel {
 public:
  ListingChannel(Workspace& ws, std::FILE* f) : ws_(ws), saved_(ws.listing_channel) {
    TextChannel& listing = ws_.text_channels[10];
    listing = TextChannel{};
    listing.device = ChannelDevice::kFileOut;
    listing.file = f;
    listing.connected = true;
    ws_.listing_channel = 10;
  }
  ListingChannel(const ListingChannel&) = delete;
  ListingChannel& operator=(const ListingChannel&) = delete;
  ~ListingChannel() {
    ws_.text_channels[10] = TextChannel{};
    ws_.listing_channel = saved_;
  }

 private:
  Workspace& ws_;
  int saved_;
};

constexpr std::string_view kBackupNotice =
    "-- old DOVIZO.LST, not read to its end, kept as DOVIZO.BAK";

}  // namespace

void write_exit_listing(Workspace& ws) {
  ws.console.set_text_mode();
  if (ws.text_channels[10].connected && !close_text_channel(ws, 10)) raise(95);
  int errnum = 0;
  ReplacementFile out(ws.console, "DOVIZO.LST", errnum);
  if (!out.file()) {
    set_working_file_name(ws, "DOVIZO.LST");
    raise(11);
  }
  {
    ListingChannel listing(ws, out.file());
    list_lines(ws, kProgramStart, ws.program_end, true, false);
    std::string pic = "/PIC '" + std::string(ws.program_name.data(), ws.program_name.size()) + "'";
    for (std::string_view line :
         {std::string_view("/--"), std::string_view(pic), std::string_view("/--")}) {
      channel_write(ws, 10, line);
      channel_end_line(ws, 10);
    }
    if (channel_failed(ws, 10)) raise(106);
  }
  // A full or failing device shows when the buffered lines go out; until the
  // new file is whole on the device the old one stays in place.
  if (out.finish() != 0) raise(106);
  // The lines of a start-up file that was not read to its end are only in
  // the old file: it is kept.
  const bool keep_old = (ws.startup_file && !ws.reading_other_file) || ws.startup_file_cut;
  if (out.commit(keep_old ? "DOVIZO.BAK" : "") != 0) raise(106);
  if (out.backup_kept()) {
    ws.console.write(kBackupNotice);
    ws.console.end_line();
    journal_line(ws, kBackupNotice);
  }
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
