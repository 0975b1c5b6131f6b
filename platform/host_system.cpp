/*
 * Gives the program its clock, its child processes and the place of its help pages. Shell commands
 * and the editor go through run_shell, which puts "sh" in front and hands on to run_child; the
 * pager goes to run_child directly. run_child alone starts and waits for children, and it brackets
 * each one with suspend and a matching resume of the shared console. Its callers read the returned
 * number: negative means nothing was started.
 */
#include "platform/host_system.h"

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
  // The pointers borrow the strings of `arguments`, which must stay unchanged until the spawn. The
  // cast only meets the char* signature; the closing null pointer marks the end of the list.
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

  // The console lets go of the terminal before the child can touch it. From here on each way out
  // must resume it, the failed spawn included.
  console_.suspend();
  pid_t pid = -1;
  const int failure =
      ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) {
    console_.resume();
    return -1;
  }
  int status = 0;
  // A signal handled here while the child runs interrupts the wait with EINTR, so the wait is
  // repeated. After another error the child's status can't be known and counts as 0.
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
  // A child ended by signal 2 gives 130, as a shell would report it.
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
    // `c` is an int so that EOF stays distinct from a byte 0xFF. Carriage returns are dropped, so
    // lines ending in "\r\n" come out like those ending in "\n".
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == '\n') {
        console_.write(line);
        console_.end_line();
        line.clear();
      } else if (c != '\r') {
        line.push_back(static_cast<char>(c));
      }
    }
    // A last line without a line feed is still written.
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
  if (words.empty()) words.push_back("more");
  // The file name is added after the splitting, so blanks in it survive: PAGER "less -R" gives the
  // three words less, -R and the file.
  words.push_back(file);
  const int status = run_child(words.front(), words, true);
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

}  // namespace veskal
