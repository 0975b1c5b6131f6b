#include "data/system_commands.h"

#include <cstdio>
#include <string>

#include "core/error.h"
#include "data/channels.h"
#include "data/help_topics.h"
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
  // The topic as typed, without the blanks the line input dropped; a keyword
  // stored as `~` and its code reads as the keyword's text.
  std::string topic;
  while (ws.ch() != '|' && ws.ch() != kLineFeed) {
    const uint8_t c = ws.at(ws.pos++);
    if (c == '~' && ws.ch() != kLineFeed)
      topic.append(keyword_text(ws.at(ws.pos++)));
    else
      topic.push_back(static_cast<char>(c));
  }
  if (topic.empty()) topic = std::to_string(kHelpIndexPage);
  // A statement's name stands for the page that describes the statement.
  if (const int page = help_page_of(topic); page >= 0) topic = std::to_string(page);
  // The topic names a page and nothing else: no path (`.` and `..` are
  // folders, not pages), no pager option.
  if (topic.size() > kLongestTopic || topic.find('/') != std::string::npos || topic[0] == '-' ||
      topic[0] == '.')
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
