// The version is defined once, in the build, and both the banner and
// `--version` show it. The banner's text is pinned by the session
// transcripts; here the build's number and `--version` are checked against it.
// Runs the built `veskal` named by VESKAL_BINARY; skipped without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

TEST(Version, BuildNumberIsTheBannersAndVersionOptionShowsIt) {
  EXPECT_EQ(std::string_view(VESKAL_VERSION), "4.45");  // "ENHANCED VESKAL V4.45"
  const char* program = std::getenv("VESKAL_BINARY");
  if (!program || !*program) GTEST_SKIP() << "VESKAL_BINARY is not set";
  const std::string command = std::string("'") + program + "' --version";
  std::FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_EQ(text, "veskal 4.45 (CGA display)\n");
}

}  // namespace
