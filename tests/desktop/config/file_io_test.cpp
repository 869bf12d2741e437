#include "desktop/native/config/file_io.hpp"

#include "temp_config_home.hpp"

#include <sys/stat.h>

namespace quillon {
namespace {

using FileIo = testing::TempConfigHome;

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  /a b/c.txt \n", "/a b/c.txt"},
      {"\t\r\n\v\f", ""},
      {"\xE3\x80\x80/x\xC2\xA0", "/x"},             // ideographic space, no-break space
      {"\xE2\x80\x8B/x", "\xE2\x80\x8B/x"},          // zero-width space is not White_Space
      {"\xC2\x85/y\xE2\x80\xA8", "/y"},              // next line, line separator
      {"a \xE2\x80\x83 b", "a \xE2\x80\x83 b"},      // inner spaces stay
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(config_io::trim_white_space(input), expected) << input;
  }
}

TEST_F(FileIo, AtomicWriteReplacesWholeKeepsModeAndLeavesNoTemporaryFile) {
  const auto path = root() / "f.json";
  ASSERT_TRUE(config_io::write_file_atomic(path, "first, longer content").ok());
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(config_io::write_file_atomic(path, "second").ok());
  EXPECT_EQ(read(path), "second");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(root()), 1u);
}

TEST_F(FileIo, FailuresCarryTheSystemText) {
  EXPECT_EQ(config_io::write_file_atomic(root() / "missing" / "f", "x").error(),
            "No such file or directory");
  EXPECT_EQ(config_io::read_text_file(root()).error(), "Is a directory");
  write(root() / "latin1.txt", "caf\xE9");
  EXPECT_EQ(config_io::read_text_file(root() / "latin1.txt").error(),
            "stream did not contain valid UTF-8");
  write(root() / "blocker", "");
  EXPECT_FALSE(config_io::create_folders(root() / "blocker" / "sub").ok());
}

}  // namespace
}  // namespace quillon
