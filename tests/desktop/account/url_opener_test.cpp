/*
 * Checks that opening an address starts xdg-open from PATH with the address as a single untouched
 * argument, and that a missing program is reported. The fixture's script records what it was
 * given, and the tests poll for that record because the script may still be running when the call
 * returns.
 */
#include "desktop/native/account/url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/scoped_env.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in xdg-open on PATH that writes its argument count and arguments to a file.
class UrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-opener-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path script = dir_ / "xdg-open";
    // The record is written under a temporary name and then renamed, so a poll that finds "args"
    // finds it complete. mv has a full path because PATH holds only this directory while the
    // script runs.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \""
                          << (dir_ / "args.tmp").string() << "\"\n/bin/mv \""
                          << (dir_ / "args.tmp").string() << "\" \"" << (dir_ / "args").string()
                          << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string wait_for_args() const {
    // Waits at most 500 x 10 ms, about 5 s; without a record the result is an empty string.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "args"); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(dir_ / "args");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(UrlOpenerTest, PassesTheAddressAsOneArgumentWithoutAShell) {
  test::ScopedEnv path("PATH", dir_.c_str());
  // A shell would split this at the space and act on the rest; the leading "1" in the record
  // proves one argument.
  const std::string url = "https://quillon.app/signin?a=1&b=$(touch pwned) `id`;x";
  ASSERT_TRUE(open_in_browser(url).ok());
  EXPECT_EQ(wait_for_args(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(UrlOpenerTest, MissingProgramIsAnError) {
  test::ScopedEnv path("PATH", (dir_ / "empty").c_str());
  auto opened = open_in_browser("https://quillon.app/");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().rfind("cannot start xdg-open: ", 0), 0u) << opened.error();
}

}  // namespace
}  // namespace quillon
