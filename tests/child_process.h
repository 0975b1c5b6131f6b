// The real program as a child process on pipes, for the tests that look at
// it from outside: its files, its descriptors and memory through /proc, its
// end by a signal. The tests need the path of the built `veskal` in the
// environment variable VESKAL_BINARY and are skipped without it.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace veskal::test {

inline const char* veskal_binary() {
  const char* program = std::getenv("VESKAL_BINARY");
  return program && *program ? program : nullptr;
}

// Whether the tests themselves were built with AddressSanitizer (the
// program then is too, and runs several times slower).
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

class ChildProgram {
 public:
  // Starts `program argument` in `folder` with standard input and output on
  // pipes; `engine`, when given, is put in VESKAL_ENGINE.
  ChildProgram(const char* program, const std::filesystem::path& folder, const char* argument = "0",
               const char* engine = nullptr) {
    int in[2];
    int out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      // Only the three standard descriptors go with it.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      if (chdir(folder.c_str()) != 0) _exit(126);
      if (engine) setenv("VESKAL_ENGINE", engine, 1);
      execl(program, program, argument, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  // A program still running is killed before its input closes: the end of
  // its input would start the exit listing.
  ~ChildProgram() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
  }

  bool started() const { return pid_ > 0 && to_child_ >= 0; }
  pid_t pid() const { return pid_; }
  // The process has been waited for elsewhere.
  void disown() { reaped_ = true; }
  void interrupt() const { ::kill(pid_, SIGINT); }
  void signal(int sig) const { ::kill(pid_, sig); }
  void close_input() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
  }

  [[nodiscard]] bool type(std::string_view keys) {
    while (!keys.empty()) {
      const ssize_t n = write(to_child_, keys.data(), keys.size());
      if (n <= 0) return false;
      keys.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads output until `what` has appeared `times` times in all of it, or
  // until the deadline, or until `unless` (when given) appears; returns
  // whether `what` did.
  bool wait_for(std::string_view what, int times, std::chrono::milliseconds limit,
                std::string_view unless = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count(what) < times) {
      if (!unless.empty() && output_.find(unless) != std::string::npos) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      if (!read_some()) return count(what) >= times;
    }
    return true;
  }

  // Reads output until `what` appears at or after offset `from` of all of
  // it, or until the deadline; returns whether it did.
  bool wait_after(std::size_t from, std::string_view what, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(what, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      if (!read_some()) return output_.find(what, from) != std::string::npos;
    }
    return true;
  }

  // Ends it with SIGKILL, at once, and waits for it.
  void kill_now() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

  // Closes its input and waits for the process to end; its exit status, or
  // a negative number (the deadline passed, or a signal ended it).
  int finish(std::chrono::seconds limit) {
    close_input();
    return wait_exit(limit);
  }

  // Waits for the process to end, its input left as it is; the same result.
  // `usage`, when given, receives the processor time the process used.
  int wait_exit(std::chrono::seconds limit, rusage* usage = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      rusage spent{};
      if (wait4(pid_, &status, WNOHANG, &spent) == pid_) {
        reaped_ = true;
        if (usage) *usage = spent;
        // What it wrote last, still in the pipe.
        for (pollfd p{from_child_, POLLIN, 0}; poll(&p, 1, 0) > 0 && read_some();) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      // The output is read meanwhile: a full pipe would hold the process.
      wait_for("\x01", 1, std::chrono::milliseconds(20));
    }
  }

  const std::string& output() const { return output_; }

  // The resident size in kB (VmRSS of /proc/PID/status), -1 if unknown.
  long resident_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

  // The number of open descriptors (entries of /proc/PID/fd), -1 if unknown.
  int open_descriptors() const {
    DIR* dir = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
  }

  // The process waits until it can write into a full pipe (where the
  // kernel says it waits).
  bool waits_to_write() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/wchan");
    std::string where;
    std::getline(file, where);
    return where.find("pipe_write") != std::string::npos;
  }

  // How many times `what` stands in all the output read so far.
  int count(std::string_view what) const {
    int n = 0;
    for (std::size_t p = output_.find(what); p != std::string::npos;
         p = output_.find(what, p + what.size()))
      ++n;
    return n;
  }

 private:
  // Reads what the pipe holds into the output; false at its end or on an
  // error.
  bool read_some() {
    char buffer[65536];
    const ssize_t n = read(from_child_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// Runs a shell command line in `folder` and returns what it wrote, its
// standard error with its output.
inline std::string shell(const std::filesystem::path& folder, const std::string& command) {
  const std::string line = "cd '" + folder.string() + "' && { " + command + "; } 2>&1";
  std::string out;
  if (std::FILE* p = popen(line.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace veskal::test
