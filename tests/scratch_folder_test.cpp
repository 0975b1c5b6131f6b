// The tests' scratch folders: in the temporary directory, and gone with
// what they hold when the test is over.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/test_support.h"

namespace veskal {
namespace {

namespace fs = std::filesystem;

TEST(ScratchFolder, LivesInTheTemporaryDirectoryAndGoesWithItsContents) {
  fs::path kept;
  {
    test::ScratchFolder folder;
    ASSERT_TRUE(folder.ready());
    kept = folder.path();
    EXPECT_TRUE(fs::equivalent(kept.parent_path(), fs::temp_directory_path()));
    fs::create_directory(kept / "inner");
    std::FILE* f = std::fopen((kept / "inner" / "file").string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ScratchFolder, EnteredFolderGivesTheDirectoryBack) {
  const fs::path before = fs::current_path();
  fs::path kept;
  {
    test::ScratchFolder folder(test::ScratchFolder::kEnter);
    ASSERT_TRUE(folder.ready());
    kept = folder.path();
    EXPECT_TRUE(fs::equivalent(fs::current_path(), kept));
  }
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace veskal
