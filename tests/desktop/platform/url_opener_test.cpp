/*
 * Checks which addresses may be opened and how an accepted one reaches the desktop's xdg-open
 * program. The fixture puts a small recording script first in PATH, so open_url starts that
 * instead of a browser, and the tests read back the arguments it received. The script runs as a
 * separate process, so its record is polled for.
 */
#include "desktop/native/platform/url_opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillon {
namespace {

TEST(OpenUrl, OnlyWebMailAndPhoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://quillon.app/dashboard/api-keys/", true},
      {"http://example.com", true},
      {"mailto:help@example.com", true},
      {"tel:+4912345", false},  // "+" is not a letter, digit or underscore
      {"tel:0049", true},
      {"https://_x", true},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"HTTPS://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"ftp://example.com", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_url(url), ok) << url;
}

// A stand-in for the desktop URL handler that records its arguments, one per line.
class FakeHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillon-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    log_ = dir_ / "args";
    // The script writes to a temporary name and renames it, so recorded() cannot see half a list.
    // The stream is a temporary, closed at the end of this statement, before the script can be
    // run.
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << log_.string()
                                     << ".tmp && mv " << log_.string() << ".tmp " << log_.string() << "\n";
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH");
    // The old path is kept behind the new directory because the script itself needs mv.
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::string recorded() {
    // Waits up to 500 x 10 ms = 5 s. If no record appears, the result is an empty string and the
    // caller's comparison fails.
    for (int i = 0; i < 500 && !std::filesystem::exists(log_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(log_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
  std::filesystem::path log_;
  std::string old_path_;
};

TEST_F(FakeHandler, PassesTheAddressAsOneArgument) {
  // A shell would split this at the space and act on $( ), the backticks, ; and &. One recorded
  // line equal to the address shows that none of it was interpreted.
  const std::string url = "https://example.com/a b?q=$(touch x);`id`&r=1";
  ASSERT_TRUE(open_url(url).ok());
  EXPECT_EQ(recorded(), url + "\n");
}

TEST_F(FakeHandler, MissingHandlerIsAnError) {
  // The directory "empty" is never created, so the search for the handler finds nothing; TearDown
  // puts PATH back.
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto opened = open_url("https://quillon.app/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().rfind("Failed to open URL: ", 0), 0u) << opened.error();
}

TEST_F(FakeHandler, RefusedAddressStartsNothing) {
  auto opened = open_url("file:///etc/passwd");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(),
            "Refused to open 'file:///etc/passwd': only http, https, mailto and tel addresses can be opened");
  // An absence cannot be polled for, so a fixed pause gives a wrongly started handler time to
  // leave its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(log_));
}

}  // namespace
}  // namespace quillon
