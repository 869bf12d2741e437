/*
 * Checks the reading of .env text and the loading of such a file into the process environment.
 * parse_dotenv turns text into ordered name and value pairs, while load_dotenv climbs from a
 * folder through its parents, picks the first file it accepts and sets variables from it. The file
 * tests build a small folder tree under the temporary directory and change real environment
 * variables, so they clean up both. Variables that are already set win over the file, which is why
 * names have to be unset before a load.
 */
#include "desktop/native/app/dotenv.hpp"

#include "core/util/log.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace quillon {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotenv, LineForms) {
  // The C++ escapes hide what the parser sees. SINGLE holds a backslash and an n, which stay two
  // characters, while in DOUBLE the same pair becomes a line break. A # begins a comment after a
  // space, as in COMMENTED, but belongs to the value in a#b and inside quotes. The last line ends
  // in CR LF, and the CR must not reach the value.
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
  // The order of the lines is kept, comment and blank lines leave no pair, and EMPTY is present
  // with an empty value.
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
    // Pairs read before the bad line stay in vars, and nothing after it is added.
    EXPECT_EQ(vars, (Vars{{"A", "1"}})) << text;
  }
}

class DotenvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("quillon-dotenv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "a" / "b");
  }
  void TearDown() override {
    // load_dotenv changes the environment of the whole process, which outlives a single test, so
    // leftovers would change the result of the next one.
    for (const char* k : {"QUILLON_T_SET", "QUILLON_T_NEW", "QUILLON_T_EMPTY", "QUILLON_T_LATER"}) unsetenv(k);
    std::filesystem::remove_all(root_);
  }
  // A `.env` only this user may write (a umask could leave it group-writable, and so skipped).
  static void put(const std::filesystem::path& path, const std::string& text) {
    // The unnamed stream closes at the end of this statement, so the text is written before the
    // mode is changed.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
  }
  std::filesystem::path root_;
};

TEST_F(DotenvFiles, FoundInAParentAndNeverOverrides) {
  put(root_ / ".env", "QUILLON_T_SET=from-file\nQUILLON_T_NEW=new\nQUILLON_T_EMPTY=from-file\n");
  setenv("QUILLON_T_SET", "from-env", 1);
  setenv("QUILLON_T_EMPTY", "", 1);  // set, even though empty
  // Neither a/b nor a has a file, so the search climbs two levels to root_.
  auto loaded = load_dotenv(root_ / "a" / "b");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, root_ / ".env");
  EXPECT_STREQ(std::getenv("QUILLON_T_SET"), "from-env");
  EXPECT_STREQ(std::getenv("QUILLON_T_NEW"), "new");
  EXPECT_STREQ(std::getenv("QUILLON_T_EMPTY"), "");
}

TEST_F(DotenvFiles, NearestFileWinsAndAMalformedLineKeepsEarlierVariables) {
  put(root_ / ".env", "QUILLON_T_NEW=outer\n");
  put(root_ / "a" / ".env", "QUILLON_T_NEW=inner\n???\nQUILLON_T_LATER=x\n");
  auto loaded = load_dotenv(root_ / "a" / "b");
  EXPECT_FALSE(loaded.ok());
  EXPECT_STREQ(std::getenv("QUILLON_T_NEW"), "inner");
  EXPECT_EQ(std::getenv("QUILLON_T_LATER"), nullptr);
}

TEST_F(DotenvFiles, UnreadableFileIsReportedNotFatal) {
  // Something named .env that cannot be read ends the load with an error.
  std::filesystem::create_directories(root_ / "a" / ".env");  // a folder of that name
  EXPECT_FALSE(load_dotenv(root_ / "a" / "b").ok());
}

TEST_F(DotenvFiles, AFileOthersCouldHaveWrittenIsSkippedWithAWarningNamingIt) {
  struct Case {
    const char* name;
    mode_t mode;
    std::optional<uid_t> owner;  // nothing: this user's
    const char* skipped_because;  // nullptr: taken
  };
  // The write bits decide, not the read bits: 0644 is taken, while 0660 lets the group write and
  // 0602 lets everyone else. For the owner, root (0) is accepted like this user, and another id
  // such as 4321 is not.
  const Case cases[] = {
      {"private", 0600, std::nullopt, nullptr},
      {"readable by all", 0644, std::nullopt, nullptr},
      {"group-writable", 0660, std::nullopt, "other users may write it"},
      {"writable by others", 0602, std::nullopt, "other users may write it"},
      {"another user's", 0644, 4321, "it is owned by another user"},
      {"root's", 0644, 0, nullptr},
  };
  const auto inner = root_ / "a" / ".env";
  put(root_ / ".env", "QUILLON_T_NEW=outer\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("QUILLON_T_NEW");
    std::ofstream(inner) << "QUILLON_T_NEW=inner\n";
    ASSERT_EQ(::chmod(inner.c_str(), c.mode), 0);
    if (c.owner && ::chown(inner.c_str(), *c.owner, static_cast<gid_t>(-1)) != 0) {
      continue;  // only root can give a file away; as root every case runs
    }
    // Made anew for each case and before the load, so that a warning from an earlier case cannot
    // satisfy or spoil this one.
    log::Capture capture;
    auto loaded = load_dotenv(root_ / "a" / "b");
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    if (c.skipped_because == nullptr) {
      EXPECT_EQ(*loaded, inner);
      EXPECT_STREQ(std::getenv("QUILLON_T_NEW"), "inner");
      EXPECT_EQ(capture.joined(), "");
    } else {
      // The search goes on upwards.
      EXPECT_EQ(*loaded, root_ / ".env");
      EXPECT_STREQ(std::getenv("QUILLON_T_NEW"), "outer");
      EXPECT_TRUE(capture.contains(".env file " + inner.string() + " skipped: " + c.skipped_because))
          << capture.joined();
    }
    std::filesystem::remove(inner);
  }

  // A link another user placed there, even to a file of this user's own.
  put(root_ / "mine", "QUILLON_T_NEW=linked\n");
  std::filesystem::create_symlink(root_ / "mine", inner);
  if (::lchown(inner.c_str(), 4321, static_cast<gid_t>(-1)) == 0) {
    unsetenv("QUILLON_T_NEW");
    log::Capture capture;
    auto loaded = load_dotenv(root_ / "a" / "b");
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, root_ / ".env");
    EXPECT_TRUE(capture.contains(".env file " + inner.string() + " skipped: it is a link made by another user"));
  }
}

TEST_F(DotenvFiles, VariablesThatLoadCodeOrChangeTrustAreNeverTakenButProxiesAre) {
  const std::vector<std::string> refused = {
      "LD_PRELOAD",        "LD_LIBRARY_PATH",        "LD_AUDIT",      "GTK_MODULES",
      "GTK3_MODULES",      "GIO_EXTRA_MODULES",      "GDK_PIXBUF_MODULE_FILE",
      "SSL_CERT_FILE",     "SSL_CERT_DIR",           "CURL_CA_BUNDLE", "XDG_CACHE_HOME",
      "XDG_CONFIG_HOME",   "XDG_DATA_DIRS",
      // Code loading.
      "OPENSSL_MODULES",   "GIO_MODULE_DIR",         "GTK_PATH",      "GST_PLUGIN_PATH_1_0",
      "GST_PLUGIN_SCANNER", "__EGL_VENDOR_LIBRARY_FILENAMES", "GCONV_PATH", "BROWSER",
      "GIO_LAUNCH_DESKTOP", "BASH_ENV",        "ENV",           "GST_REGISTRY_1_0",
      "LIBVA_DRIVERS_PATH", "GBM_BACKENDS_PATH", "VK_ICD_FILENAMES", "VK_ADD_LAYER_PATH",
      "GST_PLUGIN_SCANNER_1_0", "GST_PTP_HELPER", "GST_PTP_HELPER_1_0", "VK_IMPLICIT_LAYER_PATH",
      "VK_ADD_IMPLICIT_LAYER_PATH",
      // The page's sandbox and debugging doors.
      "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS",
      // TLS configuration and secrets.
      "OPENSSL_CONF",      "SSLKEYLOGFILE",
      // Where the keyring's calls go.
      "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"};
  const std::vector<std::pair<std::string, std::string>> taken = {
      {"https_proxy", "http://127.0.0.1:3128"}, {"HTTP_PROXY", "http://127.0.0.1:3129"},
      {"ALL_PROXY", "socks5://127.0.0.1:1080"}, {"no_proxy", "localhost"},
      {"QUILLON_T_NEW", "kept"},
      {"QUILLON_T_WEBKIT_LIKE", "kept"},  // a refused prefix only counts at the start
      {"ENVIRONMENT", "kept"}, {"VK_ICD_FILENAMES_NOTE", "kept"}};  // refused names match whole
  // The guards are kept in a vector so that they last until the test ends. Each name must be unset
  // before the load, since a variable that is already set would be left alone whatever the file
  // says.
  std::vector<std::unique_ptr<test::ScopedEnv>> saved;
  std::string text;
  for (const auto& name : refused) {
    saved.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), nullptr));
    // The word planted marks the refused values, so the log can be searched for it below: a
    // warning may name the variable but not show its value.
    text += name + "=/tmp/planted-by-someone\n";
  }
  for (const auto& [name, value] : taken) {
    saved.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), nullptr));
    text += "export " + name + "=" + value + "\n";
  }
  put(root_ / ".env", text);

  log::Capture capture;
  ASSERT_TRUE(load_dotenv(root_ / "a").ok());
  for (const auto& name : refused) {
    EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
    EXPECT_TRUE(capture.contains("Variable " + name + " of " + (root_ / ".env").string() + " ignored"))
        << name;
  }
  for (const auto& [name, value] : taken) {
    // Stops on a missing variable, because comparing a null pointer with a string is undefined.
    ASSERT_NE(std::getenv(name.c_str()), nullptr) << name;
    EXPECT_EQ(std::getenv(name.c_str()), value) << name;
  }
  EXPECT_EQ(capture.joined().find("planted"), std::string::npos) << capture.joined();
  // One line for each refused name and no more, so the accepted variables cause no warning.
  EXPECT_EQ(capture.lines().size(), refused.size());
}

}  // namespace
}  // namespace quillon
