/*
 * Runs a shell command or shows a help page, set off in reverse video. Both statements take their
 * argument from the program text at ws.pos and leave ws.pos on the character that ended it. The
 * errors raised here come before reverse video is switched on or after normal video is back, so
 * they do not leave the screen reversed.
 */
#include "data/system_commands.h"

#include <cstdio>
#include <string>

#include "core/error.h"
#include "data/channels.h"
#include "platform/files.h"

namespace veskal {

namespace {

constexpr std::size_t kLongestCommand = 45;
constexpr std::size_t kLongestTopic = 40;
constexpr std::string_view kReverseVideo = "\x1b[7m";
constexpr std::string_view kNormalVideo = "\x1b[0m";

}  // namespace

void stmt_at(Workspace& ws) {
  ws.console.write(kReverseVideo);
  std::string command;
  while (ws.ch() != kLineFeed) command.push_back(static_cast<char>(ws.at(ws.pos++)));
  bool started = true;
  // A command of 46 characters is read to its end but not run; `started` stays true, so the error
  // raised below is kLineTooLong.
  if (command.size() <= kLongestCommand) {
    ws.console.end_line();
    started = ws.system.run_command(command);
    ws.console.end_line();
  }
  ws.console.write(kNormalVideo);
  if (command.size() > kLongestCommand) raise(kLineTooLong);
  if (!started) raise(kCannotLoadShell);
}

void stmt_help(Workspace& ws) {
  const int start = ws.pos;
  while (ws.ch() != '|' && ws.ch() != kLineFeed) ++ws.pos;
  // Without a topic the text is `0`, so topic[0] below has a character to test.
  const std::string topic =
      ws.pos == start
          ? std::string(1, '0')
          : std::string(reinterpret_cast<const char*>(&ws.text[static_cast<std::size_t>(start)]),
                        static_cast<std::size_t>(ws.pos - start));
  // The topic names a page and nothing else: no path, no pager option.
  if (topic.size() > kLongestTopic || topic.find('/') != std::string::npos || topic[0] == '-')
    raise(kLineTooLong);
  std::string page = topic;
  if (!file_readable(page)) {
    const std::string folder = ws.system.help_directory();
    std::string installed = folder;
    installed.append("/").append(topic);
    if (!folder.empty() && file_readable(installed)) page = installed;
  }
  if (!file_readable(page)) {
    set_working_file_name(ws, topic);
    raise(kFileNotFound);
  }
  ws.console.write(kReverseVideo);
  ws.console.end_line();
  const bool shown = ws.system.show_pages(page);
  ws.console.end_line();
  ws.console.write(kNormalVideo);
  if (!shown) raise(kCannotLoadShell);
}

}  // namespace veskal
