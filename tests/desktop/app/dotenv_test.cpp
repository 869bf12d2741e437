#include "desktop/native/app/dotenv.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillon {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotenv, LineForms) {
  const std::string text =
      "# comment\n"
      "\n"
      "PLAIN=value\n"
      "  SPACED = padded value  \n"
      "export EXPORTED=yes\n"
      "EMPTY=\n"
      "COMMENTED=abc # note\n"
      "HASH=a#b\n"
      "SINGLE='lit $X \\n # kept'\n"
      "DOUBLE=\"a\\nb \\\"q\\\" \\\\ # kept\" # note\n"
      "EQUALS=a=b=c\n"
      "DOTTED.KEY_2=x\r\n";
  Vars vars;
  ASSERT_TRUE(parse_dotenv(text, vars).ok());
  EXPECT_EQ(vars, (Vars{{"PLAIN", "value"},
                        {"SPACED", "padded value"},
                        {"EXPORTED", "yes"},
                        {"EMPTY", ""},
                        {"COMMENTED", "abc"},
                        {"HASH", "a#b"},
                        {"SINGLE", "lit $X \\n # kept"},
                        {"DOUBLE", "a\nb \"q\" \\ # kept"},
                        {"EQUALS", "a=b=c"},
                        {"DOTTED.KEY_2", "x"}}));
}

TEST(ParseDotenv, StopsAtTheFirstMalformedLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"A=1\nnot a pair\nB=2\n", "line 2"},
      {"A=1\n1ABC=x\n", "line 2"},
      {"A=1\nQ=\"open\nB=2\n", "line 2"},
      {"A=1\nQ='x' trailing\n", "line 2"},
  };
  for (const auto& [text, where] : cases) {
    Vars vars;
    auto parsed = parse_dotenv(text, vars);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.error().find(where), std::string::npos) << parsed.error();
    EXPECT_EQ(vars, (Vars{{"A", "1"}})) << text;
  }
}

class DotenvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("quillon-dotenv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "a" / "b");
  }
  void TearDown() override {
    for (const char* k : {"QUILLON_T_SET", "QUILLON_T_NEW", "QUILLON_T_EMPTY", "QUILLON_T_LATER"}) unsetenv(k);
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
};

TEST_F(DotenvFiles, FoundInAParentAndNeverOverrides) {
  std::ofstream(root_ / ".env") << "QUILLON_T_SET=from-file\nQUILLON_T_NEW=new\nQUILLON_T_EMPTY=from-file\n";
  setenv("QUILLON_T_SET", "from-env", 1);
  setenv("QUILLON_T_EMPTY", "", 1);  // set, even though empty
  auto loaded = load_dotenv(root_ / "a" / "b");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, root_ / ".env");
  EXPECT_STREQ(std::getenv("QUILLON_T_SET"), "from-env");
  EXPECT_STREQ(std::getenv("QUILLON_T_NEW"), "new");
  EXPECT_STREQ(std::getenv("QUILLON_T_EMPTY"), "");
}

TEST_F(DotenvFiles, NearestFileWinsAndAMalformedLineKeepsEarlierVariables) {
  std::ofstream(root_ / ".env") << "QUILLON_T_NEW=outer\n";
  std::ofstream(root_ / "a" / ".env") << "QUILLON_T_NEW=inner\n???\nQUILLON_T_LATER=x\n";
  auto loaded = load_dotenv(root_ / "a" / "b");
  EXPECT_FALSE(loaded.ok());
  EXPECT_STREQ(std::getenv("QUILLON_T_NEW"), "inner");
  EXPECT_EQ(std::getenv("QUILLON_T_LATER"), nullptr);
}

TEST_F(DotenvFiles, UnreadableFileIsReportedNotFatal) {
  std::filesystem::create_directories(root_ / "a" / ".env");  // a folder of that name
  EXPECT_FALSE(load_dotenv(root_ / "a" / "b").ok());
}

}  // namespace
}  // namespace quillon
