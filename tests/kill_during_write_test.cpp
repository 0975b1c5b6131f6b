// A process killed with SIGKILL while it writes a file leaves the old file
// or the new one, never a part of the new one: `save`, `list 'name'`, the
// stash file of a model run and the exit listing, each killed at many
// moments from the start of the statement to past its end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_process.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using namespace std::chrono_literals;
using test::ChildProgram;

// A program of about 8 kB (long comment lines) that ends in a model whose
// run of k points stores x at every point.
std::string large_program() {
  std::string keys =
      "5 x=1 | TMAX=1 | NN=k | irule 2 | DT=1/(k-1)\n"
      "6 drun\n"
      "7 STOP\n";
  for (int line = 10; line <= 500; line += 10)
    keys +=
        std::to_string(line) + " -- " + std::string(140, static_cast<char>('a' + line % 26)) + "\n";
  keys +=
      "900 DYNAMIC\n"
      "910 d/dt x = -x\n"
      "920 stash x\n";
  return keys;
}

struct Operation {
  const char* name;
  std::string command;  // the statement whose file is written
  std::string file;     // the file it writes
  bool ends_session;    // the statement ends the session
};

// Starts the program in `folder`, types the large program and waits until
// all of it is in.
bool start_with_program(ChildProgram& child) {
  return child.started() && child.type(large_program() + "k=50001 | print 8\n") &&
         child.wait_for(" 8.00000E+00", 1, 20s);
}

// The temporary files of a replacement that a kill left behind:
// NAME.XXXXXX beside NAME, which only a kill between the naming of the
// finished file and its rename leaves where the system can create a file
// without a name. They are counted and removed; any other file that
// appears is a stranger.
int remove_temporaries(const std::filesystem::path& folder, const std::string& name,
                       std::vector<std::string>& strangers) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string f = e.path().filename().string();
    // A stash file's description beside it is replaced in the same way.
    const std::string description = name + ".json";
    if ((f.size() == name.size() + 7 && f.rfind(name + ".", 0) == 0) ||
        (f.size() == description.size() + 7 && f.rfind(description + ".", 0) == 0)) {
      ++n;
      std::filesystem::remove(e.path());
    } else if (f != name && f != "NOTES.JRN" && f != "DOVIZO.LST" && f != description) {
      strangers.push_back(f);
    }
  }
  return n;
}

TEST(KillDuringWrite, LeavesTheOldFileOrTheNewNeverATornOne) {
  const char* program = test::veskal_binary();
  if (!program) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const Operation operations[] = {
      {"save", "save 'P'\n", "P.PRC", false},
      {"list 'name'", "list 'L'\n", "L.LST", false},
      {"stash", "go to 5\n", "DOVIZO.TIM", false},
      {"exit listing", "bye\n", "DOVIZO.LST", true},
  };
  const int kills = test::kSanitized ? 12 : 30;
  std::mt19937 random(20261221);  // fixed: a failure can be replayed
  for (const Operation& op : operations) {
    test::ScratchFolder folder;
    ASSERT_TRUE(folder.ready());
    const std::filesystem::path file = folder.path() / op.file;
    const std::string old_text = "the file as it was before\n";

    // The new file as the statement writes it when nothing stops it, and
    // how long the statement takes.
    test::write_text(file, old_text);
    std::chrono::steady_clock::duration took{};
    {
      ChildProgram child(program, folder.path());
      ASSERT_TRUE(start_with_program(child)) << child.output();
      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(child.type(op.command + (op.ends_session ? "" : "print 9\n")));
      if (op.ends_session) {
        EXPECT_EQ(child.finish(20s), 0) << child.output();
      } else {
        ASSERT_TRUE(child.wait_for(" 9.00000E+00", 1, 20s)) << child.output();
      }
      took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(child.output().find("Error"), std::string::npos) << child.output();
    }
    const std::string new_text = test::file_text(file);
    ASSERT_GT(new_text.size(), 4000u) << op.name;
    ASSERT_NE(new_text, old_text);

    int old_seen = 0;
    int new_seen = 0;
    int temporaries = 0;
    std::vector<std::string> strangers;
    for (int k = 0; k < kills; ++k) {
      test::write_text(file, old_text);
      ChildProgram child(program, folder.path());
      ASSERT_TRUE(start_with_program(child)) << child.output();
      // The moment of the kill: spread over the statement's time and a
      // half beyond, each at a random point of its share.
      std::uniform_real_distribution<double> within(0.0, 1.0);
      const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
          took * 1.5 * ((k + within(random)) / kills));
      ASSERT_TRUE(child.type(op.command));
      std::this_thread::sleep_for(delay);
      child.kill_now();
      const std::string text = test::file_text(file);
      if (text == old_text) {
        ++old_seen;
      } else if (text == new_text) {
        ++new_seen;
      } else {
        ADD_FAILURE() << op.name << ": killed after " << delay.count() << " us, the file holds "
                      << text.size() << " bytes, neither the old " << old_text.size()
                      << " nor the new " << new_text.size();
      }
      temporaries += remove_temporaries(folder.path(), op.file, strangers);
    }
    EXPECT_EQ(old_seen + new_seen, kills) << op.name;
    EXPECT_TRUE(strangers.empty()) << op.name << ": " << strangers.front();
    std::printf(
        "%s (%lld us): %d kills left the old file, %d the new one, %d a temporary\n", op.name,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()),
        old_seen, new_seen, temporaries);
  }
}

}  // namespace
}  // namespace veskal
