/*
 * Checks the file helpers beneath the settings code: trimming, finding the umask in a process
 * status text, and atomic writing with its permissions and error texts. The first two are tested
 * as pure functions on tables of strings. The writer runs on real files in a temporary folder
 * under a chosen umask, since the mode of a new file depends on it.
 */
#include "desktop/native/config/file_io.hpp"

#include "temp_config_home.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon {
namespace {

using FileIo = testing::TempConfigHome;

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnBothEndsOnly) {
  // A multi-byte space must go as a whole: dropping single bytes would leave broken UTF-8 behind.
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

TEST(UmaskInStatus, ReadsTheUmaskLineAndNothingElse) {
  const std::string normal =
      "Name:\tquillon\nUmask:\t0022\nState:\tR (running)\nUid:\t1000\t1000\t1000\t1000\n";
  // The value is octal, so 0089 is refused, as are a sign, a hex prefix, trailing words and 01000,
  // which lies above 0777. Trailing blanks are allowed. Zero is a real mask, so an unknown one
  // needs nullopt to stay distinct from it.
  const std::vector<std::pair<std::string, std::optional<mode_t>>> cases = {
      {normal, 022},
      {"Name:\tq\nUmask:\t0077", 077},  // last line, no line end
      {"Umask:\t0000\n", 0},
      {"Umask: 0777 \n", 0777},
      {"Name:\tq\nState:\tR (running)\n", std::nullopt},  // a kernel that shows none
      {"", std::nullopt},
      {"Name:\tUmask: 0022\nXUmask:\t0022\n", std::nullopt},  // only at a line's start
      {"Umask:\n", std::nullopt},
      {"Umask:\t0x22\n", std::nullopt},
      {"Umask:\t0089\n", std::nullopt},
      {"Umask:\t-022\n", std::nullopt},
      {"Umask:\t01000\n", std::nullopt},
      {"Umask:\t0022 kB\n", std::nullopt},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(config_io::umask_in_status(status), expected) << status;
  }
}

TEST_F(FileIo, AtomicWriteReplacesWholeKeepsAnOldModeGivesANewFileTheUsualOneAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> old_mode;  // nothing: a new file
    mode_t expected;
  };
  // A new file gets 0666 without the umask bits: 022 gives 0644 and 066 gives 0600. A replaced
  // file keeps its old mode even where the umask would remove bits, as 0644 under 077.
  const Case cases[] = {
      {"new, umask 022", 022, std::nullopt, 0644},
      {"new, umask 066", 066, std::nullopt, 0600},
      {"new, umask 000", 0, std::nullopt, 0666},
      {"private file replaced", 022, 0600, 0600},
      {"group-readable file replaced", 022, 0640, 0640},
      {"replaced under a stricter umask", 077, 0644, 0644},
  };
  std::size_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = root() / ("f" + std::to_string(made++) + ".json");
    testing::ScopedUmask mask(c.umask);
    if (c.old_mode) {
      // The first content is longer than the second, so an overwrite in place without truncation
      // would leave a visible tail.
      ASSERT_TRUE(config_io::write_file_atomic(path, "first, longer content").ok());
      ASSERT_EQ(::chmod(path.c_str(), *c.old_mode), 0);
    }
    ASSERT_TRUE(config_io::write_file_atomic(path, "second").ok());
    EXPECT_EQ(read(path), "second");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
  // Each case used its own path, so more entries than cases would mean a leftover temporary file.
  EXPECT_EQ(entries(root()), made);
}

TEST_F(FileIo, FailuresCarryTheSystemText) {
  // The writer does not create missing parent folders; that is left to create_folders.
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
