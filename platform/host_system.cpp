#include "platform/host_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern char** environ;

namespace veskal {

namespace {

// Follows one word of less's options (from $LESS or the command line) for
// the two that make it end at the end of the text without a key: -E (at
// the end) and -F (when the text fits on one screen). "-+X" turns X off.
void follow_less_option(std::string_view word, bool& quits) {
  if (word == "--QUIT-AT-EOF" || word == "--quit-if-one-screen") {
    quits = true;
    return;
  }
  if (word.starts_with("--")) return;
  if (word.starts_with('-')) word.remove_prefix(1);
  bool reset = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '+') {
      reset = true;
      continue;
    }
    if (c == 'E' || c == 'F') quits = !reset;
    reset = false;
    // A number follows some options, and more letters may follow it; a
    // text takes the rest of the word.
    if (std::string_view("bhjxyz#").find(c) != std::string_view::npos) {
      while (i + 1 < word.size() &&
             std::string_view("0123456789.,").find(word[i + 1]) != std::string_view::npos)
        ++i;
    } else if (std::string_view("kDoOpPtT").find(c) != std::string_view::npos) {
      return;
    }
  }
}

}  // namespace

bool pager_waits_at_end(const std::vector<std::string>& words, std::string_view less_options) {
  if (words.empty()) return false;
  const std::string& program = words.front();
  const std::size_t slash = program.rfind('/');
  const std::string_view name =
      std::string_view(program).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name == "most") return true;
  if (name != "less") return false;
  bool quits = false;
  std::size_t start = 0;
  while (start < less_options.size()) {
    std::size_t end = less_options.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = less_options.size();
    if (end > start) follow_less_option(less_options.substr(start, end - start), quits);
    start = end + 1;
  }
  for (std::size_t i = 1; i < words.size(); ++i)
    if (words[i].starts_with('-')) follow_less_option(words[i], quits);
  return !quits;
}

DateTime HostSystem::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  const std::time_t seconds = ts.tv_sec;
  ::localtime_r(&seconds, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. The nanoseconds become
  // whole hundredths, cut off and not rounded: 987654321 gives 98.
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(ts.tv_nsec / 10000000)};
}

int HostSystem::run_shell(const std::vector<std::string>& arguments, bool show_output) {
  std::vector<std::string> all{"sh"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return run_child("/bin/sh", all, show_output);
}

int HostSystem::run_child(const std::string& program, const std::vector<std::string>& arguments,
                          bool show_output) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child starts with every signal at its default action and none
  // blocked (SIGQUIT is ignored here, and an ignored signal stays ignored
  // across exec).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGWINCH}) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Input that is not a terminal holds the lines meant for the session
  // (a script): the child reads nothing of them, its standard input is
  // /dev/null. At a terminal it reads the keyboard as ever.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (::isatty(STDIN_FILENO) != 1)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  console_.suspend();
  pid_t pid = -1;
  const int failure =
      ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) {
    console_.resume();
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 0;
      break;
    }
  }
  if (show_output)
    console_.resume_after_command();
  else
    console_.resume();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

bool HostSystem::run_command(const std::string& command) {
  return run_shell({"-c", command}, true) >= 0;
}

bool HostSystem::run_editor(const std::string& file) {
  std::string editor;
  // A variable that is set but empty counts as unset, so the next name is tried.
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      editor = v;
      break;
    }
  }
  if (editor.empty()) editor = "vi";
  // The file name goes in as "$1", so no character of it is taken by the shell.
  const int status = run_shell({"-c", editor + " \"$1\"", "sh", file}, false);
  return status >= 0 && status != 126 && status != 127;
}

bool HostSystem::show_pages(const std::string& file) {
  if (::isatty(STDOUT_FILENO) != 1) {
    // Nobody turns pages on a pipe or a file: the page goes to the output.
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return false;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == '\n') {
        console_.write(line);
        console_.end_line();
        line.clear();
      } else if (c != '\r') {
        line.push_back(static_cast<char>(c));
      }
    }
    if (!line.empty()) {
      console_.write(line);
      console_.end_line();
    }
    std::fclose(f);
    return true;
  }
  std::vector<std::string> words;
  const char* pager = std::getenv("PAGER");
  std::string text = pager != nullptr ? pager : "";
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  // more ends at the end of the file: the return prompt that follows keeps
  // the last page on the screen. A pager that waits there itself needs no
  // second key.
  if (words.empty()) words = {"more", "-e"};
  const char* less_options = std::getenv("LESS");
  const bool waits = pager_waits_at_end(words, less_options != nullptr ? less_options : "");
  words.push_back(file);
  const int status = run_child(words.front(), words, !waits);
  return status >= 0 && status != 126 && status != 127;
}

std::string HostSystem::help_directory() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  // readlink writes no closing zero; its result is the length.
  std::string program(path.data(), static_cast<std::size_t>(n));
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string folder = program.substr(0, slash + 1);
  // A built program has its pages beside it; an installed one (prefix/bin)
  // in prefix/share/veskal/help.
  for (const char* place : {"help", "../share/veskal/help"}) {
    struct stat info {};
    const std::string candidate = folder + place;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return candidate;
  }
  return {};
}

std::string HostSystem::history_file() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::string name(home);
  if (name.back() != '/') name += '/';
  return name + ".veskal_history";
}

}  // namespace veskal
