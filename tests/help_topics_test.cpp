// `help` with a statement's name: every keyword of the language leads to the
// help page that comes with the program, and that page names the keyword.
#include "data/help_topics.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/keywords.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// The pages the build copies beside the program ("" outside ctest).
std::string built_help_folder() {
  const char* program = std::getenv("VESKAL_BINARY");
  if (!program || !*program) return {};
  return (std::filesystem::path(program).parent_path() / "help").string();
}

// `word` stands in `text` on its own: no letter, digit or `$` touches it.
bool names_word(const std::string& text, std::string_view word) {
  auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '$';
  };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool alone_before = at == 0 || !name_char(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool alone_after = end == text.size() || !name_char(text[end]);
    if (alone_before && alone_after) return true;
  }
  return false;
}

class HelpByName : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = built_help_folder();
    if (folder_.empty()) GTEST_SKIP() << "VESKAL_BINARY is not set";
    ASSERT_TRUE(here_.ready());
    session_.clock.help_folder = folder_;
  }
  // The files the pager was given for one typed line, and the screen.
  std::vector<std::string> shown(const std::string& line, std::string* out = nullptr) {
    session_.clock.pages.clear();
    const std::string screen = session_.run(line + "\n");
    if (out) *out = screen;
    return session_.clock.pages;
  }
  std::string page(int n) const { return folder_ + "/" + std::to_string(n); }

  std::string folder_;
  test::ScratchFolder here_{test::ScratchFolder::kEnter};  // no page of its own
  test::Session session_;
};

// Walks the keyword table itself, so that a statement added there is met
// here whether or not the topics know it.
TEST_F(HelpByName, EveryStatementShowsAPageThatNamesIt) {
  int statements = 0;
  for (int code = kFirstKeywordCode; code <= kLastKeywordCode; ++code) {
    if (keyword_without_topic(code)) continue;
    const std::string name(keyword_text(code));
    std::string out;
    const std::vector<std::string> files = shown("help " + name, &out);
    ASSERT_EQ(files.size(), 1u) << "help " << name << "\n" << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << "help " << name << "\n" << out;
    const std::string text = test::file_text(files[0]);
    ASSERT_FALSE(text.empty()) << files[0];
    EXPECT_TRUE(names_word(text, name)) << files[0] << " does not name " << name;
    ++statements;
  }
  EXPECT_GT(statements, 0);
}

TEST_F(HelpByName, NamesAsTypedInEitherCase) {
  struct Case {
    const char* line;
    int page;
  };
  const Case cases[] = {
      {"help drun", 8},    {"help DRUN", 8},      {"help Irule", 10},   {"help print", 6},
      {"help stop", 2},    {"help end while", 3}, {"help endwhile", 3}, {"help go to", 3},
      {"help  list+ ", 2}, {"help d/dt", 8},      {"help --", 1},       {"help as output", 7},
      {"help 12", 12},     {"help", 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> files = shown(c.line);
    ASSERT_FALSE(files.empty()) << c.line;
    EXPECT_EQ(files[0], page(c.page)) << c.line;
  }
  EXPECT_EQ(shown("help drun | help 11"), (std::vector<std::string>{page(8), page(11)}));
  // A keyword the tokeniser stored as `~` and its code reads as its name.
  session_.clock.pages.clear();
  test::command(session_, "{help}~{drun}");
  EXPECT_EQ(session_.clock.pages, std::vector<std::string>{page(8)});
}

TEST_F(HelpByName, AnythingElseIsStillAFileName) {
  std::string out;
  for (const char* line : {"help FORTRAN", "help drunx", "help 99"}) {
    EXPECT_TRUE(shown(line, &out).empty()) << line;
    EXPECT_NE(out.find("Error 38:     file "), std::string::npos) << line << "\n" << out;
    EXPECT_NE(out.find(" not found on the specified device"), std::string::npos) << out;
  }
  // The folder and its parent are no pages.
  for (const char* line : {"help .", "help .."}) {
    EXPECT_TRUE(shown(line, &out).empty()) << line;
    EXPECT_NE(out.find("Error 12:"), std::string::npos) << line << "\n" << out;
  }
  // A page of the current folder under a name that is no statement.
  if (std::FILE* f = std::fopen("mine", "wb")) {
    std::fputs("my own page\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(shown("help mine"), std::vector<std::string>{"mine"});
}

}  // namespace
}  // namespace veskal
