#include "platform/history_file.h"

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/files.h"

namespace veskal {

namespace {

// The replacement writer tells the user of a failing device on a console;
// the history is written without a word, so its console shows nothing.
class QuietConsole : public Console {
 public:
  bool key_waiting() override { return false; }

 protected:
  Key wait_key(bool) override { throw SessionEnd{0}; }
};

}  // namespace

bool read_history_file(const std::string& name, std::size_t limit,
                       std::vector<std::string>& lines) {
  lines.clear();
  if (name.empty()) return false;
  errno = 0;
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (!f) return errno == ENOENT;
  std::string line;
  bool whole = true;
  for (;;) {
    const int c = std::fgetc(f);
    if (c == EOF) {
      whole = !std::ferror(f);
      break;
    }
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
    // Only the last `limit` lines count; the older ones go in batches.
    if (lines.size() >= 2 * limit + 1)
      lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
  }
  std::fclose(f);
  if (!line.empty()) lines.push_back(std::move(line));  // the last line had no line end
  if (!whole) {
    lines.clear();
    return false;
  }
  if (lines.size() > limit)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
  return true;
}

bool write_history_file(const std::string& name, const std::vector<std::string>& lines) {
  if (name.empty()) return false;
  QuietConsole quiet;
  int errnum = 0;
  ReplacementFile out(quiet, name, errnum);
  if (!out.file()) return false;
  for (const std::string& line : lines) {
    if (std::fwrite(line.data(), 1, line.size(), out.file()) != line.size() ||
        std::fputc('\n', out.file()) == EOF)
      return false;
  }
  return out.commit() == 0;
}

}  // namespace veskal
