// A long session keeps its resident size and its open descriptors, and every
// error report closes the files of the channels; measured on the real
// program through /proc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using namespace std::chrono_literals;
using test::ChildProgram;

// A data file of `records` records (t, value) as a stash run writes them:
// 32-bit little-endian REALs.
std::string stash_records(int records, float step, float value) {
  std::string bytes;
  for (int r = 0; r < records; ++r) {
    for (float v : {static_cast<float>(r) * step, value}) {
      unsigned char b[4];
      uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(bits >> (8 * k));
      bytes.append(reinterpret_cast<const char*>(b), 4);
    }
  }
  return bytes;
}

float real_at(const std::string& bytes, std::size_t index) {
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k)
    bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[index * 4 + k])) << (8 * k);
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A job-control loop of n iterations (a FUNCTION call, an array element, a
// condition), then m runs of the model, each storing x in the stash file
// and reading y back from the stash file of the run before, every 50th with
// its graph (saved as a PNG when the next one comes).
constexpr std::string_view kLongProgram =
    "10 FUNCTION f(a)=a*0.5+1\n"
    "20 dimension v[10]\n"
    "30 s=0 | j=0 | for i=1 to n | s=s+f(i) | j=j+1-10*trnc((j+1)/10) | v[j+1]=s | next\n"
    "40 print 1111\n"
    "50 TMAX=1 | NN=9 | irule 3 | DT=1/16\n"
    "60 for k=1 to m\n"
    "70 x=1 | y=0 | connect 'DOVIZO.TIM' as input -9\n"
    "80 if k-50*trnc(k/50)=0 then display 1 | else display 0 | proceed\n"
    "90 drunr\n"
    "100 next\n"
    "110 print y\n"
    "120 STOP\n"
    "130 DYNAMIC\n"
    "140 d/dt x = -x\n"
    "150 stash x\n"
    "160 recover y\n"
    "170 dispt x\n";

// Adds to ASAN_OPTIONS for the programs started while it lives.
class SanitizerOptions {
 public:
  explicit SanitizerOptions(const std::string& options) {
    const char* before = std::getenv("ASAN_OPTIONS");
    had_ = before != nullptr;
    if (had_) before_ = before;
    const std::string now = had_ && !before_.empty() ? before_ + ":" + options : options;
    setenv("ASAN_OPTIONS", now.c_str(), 1);
  }
  SanitizerOptions(const SanitizerOptions&) = delete;
  SanitizerOptions& operator=(const SanitizerOptions&) = delete;
  ~SanitizerOptions() {
    if (had_)
      setenv("ASAN_OPTIONS", before_.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }

 private:
  bool had_ = false;
  std::string before_;
};

int png_files(const std::filesystem::path& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".png") ++n;
  return n;
}

TEST(Resources, LongSessionKeepsItsResidentSizeAndDescriptors) {
  const char* program = test::veskal_binary();
  if (!program) GTEST_SKIP() << "VESKAL_BINARY is not set";
  // Under the sanitizers the program runs several times slower: a tenth of
  // the work there.
  const int iterations = test::kSanitized ? 100000 : 1000000;
  const int runs = test::kSanitized ? 1000 : 10000;
  // The sanitizer holds freed blocks back for a while, which would show as
  // growth: the program under test reuses them at once.
  SanitizerOptions reuse_freed_memory("quarantine_size_mb=0");
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  test::write_text(folder.path() / "DOVIZO.TIM", stash_records(9, 0.125f, 1.0f));
  ChildProgram child(program, folder.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.type(kLongProgram));
  ASSERT_TRUE(child.wait_for(">170 dispt x\n", 1, 10s)) << child.output();
  const int base_descriptors = child.open_descriptors();
  ASSERT_GT(base_descriptors, 3);  // the standard ones and the journal at least

  // The warm-up: every kind of work once, so that what is made once and
  // kept (buffers, the compiled segment, the symbols) is there.
  ASSERT_TRUE(child.type("clear | n=20000 | m=200 | go to 10\n"));
  ASSERT_TRUE(child.wait_for("Stopped at Line 120", 1, 60s, "Error")) << child.output();
  const long warm_kb = child.resident_kb();
  const int warm_descriptors = child.open_descriptors();
  ASSERT_GT(warm_kb, 0);

  ASSERT_TRUE(child.type("clear | n=" + std::to_string(iterations) +
                         " | m=" + std::to_string(runs) + " | go to 10\n"));
  ASSERT_TRUE(child.wait_for("Stopped at Line 120", 2, 120s, "Error")) << child.output();
  const long end_kb = child.resident_kb();
  const int end_descriptors = child.open_descriptors();
  EXPECT_EQ(child.output().find("Error"), std::string::npos) << child.output();

  EXPECT_EQ(warm_descriptors, base_descriptors);
  EXPECT_EQ(end_descriptors, base_descriptors);
  // Constant up to what the allocator keeps in hand and pages touched late.
  // Under the sanitizers that slack is larger, and does not grow with the
  // work: about 500 kB after a tenth of the normal work and 580 kB after
  // three tenths, where the normal build grows by some 12 kB over all of it.
  const long slack_kb = test::kSanitized ? 1024 : 512;
  EXPECT_LE(end_kb, warm_kb + slack_kb) << "warm-up " << warm_kb << " kB, end " << end_kb << " kB";
  std::printf("resident: %ld kB after the warm-up, %ld kB after %d iterations and %d runs\n",
              warm_kb, end_kb, iterations, runs);

  // The work was done: the last stash file holds x = exp(-t) at 9 points,
  // what the recover list read back was the stash of the run before (x at
  // t = 1), and every 50th run left a graph.
  const std::string stash = test::file_text(folder.path() / "DOVIZO.TIM");
  ASSERT_EQ(stash.size(), 9u * 2u * 4u);
  EXPECT_EQ(real_at(stash, 16), 1.0f);
  EXPECT_NEAR(real_at(stash, 17), std::exp(-1.0f), 1e-6f);
  const std::string& out = child.output();
  const std::size_t stop = out.rfind("\n\n  Stopped at Line 120");
  ASSERT_NE(stop, std::string::npos);
  const float y = std::strtof(out.c_str() + out.rfind('\n', stop - 1), nullptr);
  EXPECT_NEAR(y, std::exp(-1.0f), 2e-6f) << out.substr(stop - 40, 40);
  EXPECT_GE(png_files(folder.path()), (200 + runs) / 50 - 1);
  ASSERT_TRUE(child.type("bye\n"));
  EXPECT_EQ(child.finish(20s), 0) << child.output();
}

// Every error report closes the files of all channels, text and data, and
// puts channels 0 and 1 back on the console: after each report the program
// holds the descriptors it held before anything was connected, and what
// was written before the error is in its file.
TEST(Resources, EveryErrorReportClosesTheChannelFiles) {
  const char* program = test::veskal_binary();
  if (!program) GTEST_SKIP() << "VESKAL_BINARY is not set";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  test::write_text(folder.path() / "in.txt", "1\n2\nnot a number\n");
  test::write_text(folder.path() / "bad.SRC", "/x=2\n/x=1/(x-2)\n/x=3\n");
  test::write_text(folder.path() / "rec.DAT", stash_records(9, 0.125f, 1.0f));
  test::write_text(folder.path() / "din.DAT", stash_records(4, 1.0f, 2.0f));
  ChildProgram child(program, folder.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.type("print 1\n"));
  ASSERT_TRUE(child.wait_for(" 1.00000E+00", 1, 10s)) << child.output();
  const int base = child.open_descriptors();
  ASSERT_GT(base, 3);

  // The four kinds of channel file are seen while connected.
  const std::string all_four =
      "connect 'a' as output 2 | connect 'in.txt' as input 3 | connect 'd' as output -4 | "
      "connect 'din' as input -5";
  ASSERT_TRUE(child.type(all_four + " | print 2\n"));
  ASSERT_TRUE(child.wait_for(" 2.00000E+00", 1, 10s)) << child.output();
  EXPECT_EQ(child.open_descriptors(), base + 4);
  ASSERT_TRUE(child.type("disconnect 2,3,-4,-5 | print 3\n"));
  ASSERT_TRUE(child.wait_for(" 3.00000E+00", 1, 10s)) << child.output();
  EXPECT_EQ(child.open_descriptors(), base);

  // A model run that fails at t = 0.5 with its stash file and recover
  // channel open (line 30), and a value on a text channel that cannot be
  // read (line 45).
  ASSERT_TRUE(
      child.type("10 TMAX=1 | NN=9 | irule 3 | DT=1/16\n"
                 "20 connect 'rec' as input -9 | connect 'a' as output 2\n"
                 "30 print #2, 'before' | drun\n"
                 "40 STOP\n"
                 "50 DYNAMIC\n"
                 "60 d/dt x = -x\n"
                 "70 z = sqrt(0.4 - t)\n"
                 "80 stash x\n"
                 "90 recover y\n"
                 "45 input #3, p, q, r\n"));
  struct Case {
    std::string line;
    const char* report;
  } cases[] = {
      {all_four + " | x=1/0", "Error 5:"},
      {all_four + " | connect 'a' as input 3", "Error 63:"},
      {all_four + " | go to 45", " at Line 45:"},
      {"connect 'o' as output 1 | " + all_four + " | print 'gone' | x=sqrt(-1)", "Error 47:"},
      {"connect 'l' as output 10 | " + all_four + " | list 'p'", "Error 63:"},
      {all_four + " | run", "Error 3 at Line 30:"},
      // Lines read from a file on channel 0; one of them fails.
      {"connect 'in.txt' as input 3 | connect 'd' as output -4 | load 'bad'", "Error 5:"},
  };
  int reports = 0;
  for (const Case& c : cases) {
    for (int again = 0; again < 3; ++again) {
      ASSERT_TRUE(child.type(c.line + "\n"));
      ++reports;
      ASSERT_TRUE(child.wait_for("\nError ", reports, 20s)) << child.output();
      ASSERT_TRUE(child.wait_for(c.report, again + 1, 10s)) << c.line << child.output();
      EXPECT_EQ(child.open_descriptors(), base) << c.line;
    }
  }
  // Channel 1 is the screen again, and the files hold what was written.
  ASSERT_TRUE(child.type("print 4\n"));
  EXPECT_TRUE(child.wait_for(" 4.00000E+00", 1, 10s)) << child.output();
  EXPECT_EQ(test::file_text(folder.path() / "o.DAT"), "gone\n");
  EXPECT_EQ(test::file_text(folder.path() / "a.DAT"), "before\n");
  ASSERT_TRUE(child.type("bye\n"));
  EXPECT_EQ(child.finish(20s), 3) << child.output();  // errors were reported
}

}  // namespace
}  // namespace veskal
