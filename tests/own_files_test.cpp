// The files the system names itself, through the real program: sessions
// side by side in one folder keep their own graphs and journals, a symbolic
// link at such a name is never followed, and a replaced file keeps its mode.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using namespace std::chrono_literals;
using test::ChildProgram;
namespace fs = std::filesystem;

// A model whose x rises with the slope `slope` from 0 for t in 0..1, drawn
// against t in 11 points; each `run` draws a new frame.
std::string graph_program(const std::string& slope) {
  return "10 x=0|t=0|TMAX=1|DT=0.1|NN=11|irule 1\n20 drunr\n30 DYNAMIC\n40 d/dt x=" + slope +
         "\n50 dispt x\n";
}

// The screen row of x at scale 1 on the 640 x 200 graph (x = 0 at row 90,
// x = 1 at row 0) and the column of t = 0.4 (t = 0 at 24, t = 1 at 632, so
// 24 + round(0.4 * 608)), where no grid line runs.
int row_of(double x) {
  return 90 - static_cast<int>(std::lround(x * 90.0));
}
constexpr double kSampleTime = 0.4;
constexpr int kColumn = 24 + 243;

// The pixels of a PNG file, one byte each (nonzero: lit); false unless the
// file is a whole PNG of 640 x 200.
bool read_graph(const fs::path& path, std::vector<png_byte>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  if (image.width != 640 || image.height != 200) {
    png_image_free(&image);
    return false;
  }
  pixels.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0 &&
         image.warning_or_error == 0;
}

bool lit(const std::vector<png_byte>& pixels, int column, int row) {
  return pixels[static_cast<std::size_t>(row * 640 + column)] != 0;
}

// The names after "-- graph saved in " in a journal, in order.
std::vector<std::string> saved_graphs(const std::string& journal) {
  std::vector<std::string> names;
  std::istringstream lines(journal);
  const std::string mark = "-- graph saved in ";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(mark, 0) == 0) names.push_back(line.substr(mark.size()));
  return names;
}

// Runs one whole session on `keys` in `folder`; its exit status.
int run_session(const fs::path& folder, const std::string& keys) {
  ChildProgram child(test::veskal_binary(), folder);
  if (!child.started() || !child.type(keys)) return -100;
  return child.finish(60s);
}

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Four sessions in one folder draw ten graphs each at the same time: each
// number goes to one session, every file is a whole PNG of the graph of the
// session whose journal names it, and each session keeps its journal.
TEST(OwnFiles, SessionsSideBySideKeepTheirGraphsAndJournals) {
  if (!test::veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::vector<double> slopes = {0.25, 0.5, 0.75, 1.0};
  const std::vector<std::string> slope_text = {"0.25", "0.5", "0.75", "1.0"};
  constexpr int kRuns = 10;
  std::vector<std::unique_ptr<ChildProgram>> sessions;
  // All four hold their journals before any of them draws.
  for (const std::string& slope : slope_text) {
    sessions.push_back(std::make_unique<ChildProgram>(test::veskal_binary(), folder.path()));
    ASSERT_TRUE(sessions.back()->started());
    ASSERT_TRUE(sessions.back()->type(graph_program(slope) + "note #\nprint 7\n"));
  }
  for (auto& s : sessions) ASSERT_TRUE(s->wait_for(" 7.00000E+00", 1, 30s)) << s->output();
  std::string runs;
  for (int i = 0; i < kRuns; ++i) runs += "run\n";
  for (auto& s : sessions) ASSERT_TRUE(s->type(runs + "bye\n"));
  for (auto& s : sessions) EXPECT_EQ(s->finish(60s), 0) << s->output();

  std::set<std::string> journals;
  int pictures = 0;
  for (const auto& e : fs::directory_iterator(folder.path())) {
    const std::string f = e.path().filename().string();
    if (f.size() > 4 && f.substr(f.size() - 4) == ".JRN") {
      journals.insert(f);
    } else if (f.size() > 4 && f.substr(f.size() - 4) == ".png") {
      ++pictures;
    } else {
      EXPECT_EQ(f, "DOVIZO.LST") << "a stranger in the folder";
    }
  }
  EXPECT_EQ(journals,
            (std::set<std::string>{"NOTES-2.JRN", "NOTES-3.JRN", "NOTES-4.JRN", "NOTES.JRN"}));
  EXPECT_EQ(pictures, 4 * kRuns);

  std::set<std::string> named;
  std::set<std::size_t> sessions_seen;
  for (const std::string& journal : journals) {
    const std::string text = test::file_text(folder.path() / journal);
    std::size_t session = slopes.size();
    for (std::size_t j = 0; j < slopes.size(); ++j)
      if (text.find("d/dt x=" + slope_text[j] + "\n") != std::string::npos) session = j;
    ASSERT_LT(session, slopes.size()) << journal << ":\n" << text;
    sessions_seen.insert(session);
    const std::vector<std::string> names = saved_graphs(text);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kRuns)) << journal << ":\n" << text;
    for (const std::string& name : names) {
      EXPECT_TRUE(named.insert(name).second) << name << " named twice";
      std::vector<png_byte> pixels;
      ASSERT_TRUE(read_graph(folder.path() / name, pixels)) << name << " is no whole graph";
      // x = slope * t: this session's curve there, no other's.
      for (std::size_t j = 0; j < slopes.size(); ++j)
        EXPECT_EQ(lit(pixels, kColumn, row_of(slopes[j] * kSampleTime)), j == session)
            << name << " in " << journal << ", the curve of slope " << slope_text[j];
    }
  }
  EXPECT_EQ(sessions_seen.size(), slopes.size());
}

// A second session started while the first runs writes a journal of its
// own; the first keeps all of its journal, and a session started after
// both ended replaces NOTES.JRN again.
TEST(OwnFiles, SecondSessionLeavesTheFirstOnesJournalWhole) {
  if (!test::veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  ChildProgram first(test::veskal_binary(), folder.path());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.type("note 'before'\nprint 7\n"));
  ASSERT_TRUE(first.wait_for(" 7.00000E+00", 1, 30s)) << first.output();
  EXPECT_EQ(run_session(folder.path(), "note 'second'\nbye\n"), 0);
  ASSERT_TRUE(first.type("note 'after'\nbye\n"));
  EXPECT_EQ(first.finish(60s), 0) << first.output();

  const std::string journal = test::file_text(folder.path() / "NOTES.JRN");
  EXPECT_EQ(journal.rfind("------ NOTEBOOK FILE NOTES.JRN ------\n", 0), 0u) << journal;
  EXPECT_NE(journal.find("\n--  before\n--  after\n"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("second"), std::string::npos) << journal;
  const std::string other = test::file_text(folder.path() / "NOTES-2.JRN");
  EXPECT_NE(other.find("\n--  second\n"), std::string::npos) << other;

  EXPECT_EQ(run_session(folder.path(), "note 'third'\nbye\n"), 0);
  const std::string again = test::file_text(folder.path() / "NOTES.JRN");
  EXPECT_NE(again.find("\n--  third\n"), std::string::npos) << again;
  EXPECT_EQ(again.find("before"), std::string::npos) << again;
}

// A symbolic link at a graph's name or at the journal's is not followed:
// the file it points to is neither created nor written.
TEST(OwnFiles, LinksAtItsOwnNamesAreNotFollowed) {
  if (!test::veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const fs::path dir = folder.path();
  fs::create_directory(dir / "other");
  fs::create_symlink("other/file.png", dir / "DOVIZO-001.png");  // dangling
  test::write_text(dir / "other.txt", "keep\n");
  fs::create_symlink("other.txt", dir / "NOTES.JRN");
  EXPECT_EQ(run_session(dir, graph_program("0.6") + "note 'mine'\nrun\nbye\n"), 0);

  EXPECT_FALSE(fs::exists(dir / "other" / "file.png"));
  EXPECT_TRUE(is_link(dir / "DOVIZO-001.png"));
  EXPECT_EQ(test::file_text(dir / "other.txt"), "keep\n");
  EXPECT_FALSE(is_link(dir / "NOTES.JRN"));
  const std::string journal = test::file_text(dir / "NOTES.JRN");
  EXPECT_NE(journal.find("\n--  mine\n"), std::string::npos) << journal;
  EXPECT_EQ(saved_graphs(journal), std::vector<std::string>{"DOVIZO-002.png"}) << journal;
  std::vector<png_byte> pixels;
  ASSERT_TRUE(read_graph(dir / "DOVIZO-002.png", pixels));
  EXPECT_TRUE(lit(pixels, kColumn, row_of(0.6 * kSampleTime)));
}

// `save`, `list 'name'` and the exit listing replace files of mode 600 with
// files of mode 600 (and the same group); a new file has 0666 less the umask.
TEST(OwnFiles, ReplacedFilesKeepTheirMode) {
  if (!test::veskal_binary()) GTEST_SKIP() << "VESKAL_BINARY is not set";
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const fs::path dir = folder.path();
  const std::vector<std::string> kept = {"P.PRC", "L.LST", "DOVIZO.LST"};
  std::map<std::string, gid_t> groups;
  for (const std::string& name : kept) {
    test::write_text(dir / name, "old\n");
    ASSERT_EQ(::chmod((dir / name).c_str(), 0600), 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
    groups[name] = info.st_gid;
  }
  const mode_t before = ::umask(022);
  const int status = run_session(dir, "10 x=12345\nsave 'P'\nsave 'Q'\nlist 'L'\nbye\n");
  ::umask(before);
  EXPECT_EQ(status, 0);
  for (const std::string& name : kept) {
    const fs::path path = dir / name;
    EXPECT_NE(test::file_text(path), "old\n") << name << " was not replaced";
    EXPECT_EQ(mode_of(path), 0600u) << name;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, groups[name]) << name;
  }
  EXPECT_NE(test::file_text(dir / "L.LST").find("x=12345"), std::string::npos);
  EXPECT_NE(test::file_text(dir / "DOVIZO.LST").find("x=12345"), std::string::npos);
  EXPECT_FALSE(test::file_text(dir / "Q.PRC").empty());
  EXPECT_EQ(mode_of(dir / "Q.PRC"), 0644u);
}

}  // namespace
}  // namespace veskal
