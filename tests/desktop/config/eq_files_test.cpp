/*
 * Checks how the two EQ settings files and the save path are loaded, saved and answered, comparing
 * exact reply text and exact file bytes. The tests plant files in a temporary configuration
 * folder, call a body or command function, then look at the reply, the captured log and what is
 * left on disk. EQ values pass through three forms: camelCase arguments, sorted snake_case members
 * on disk with floats widened to double, and compact replies with short floats. A log capture must
 * exist before the calls whose messages it is to hold.
 */
#include "desktop/native/config/config_commands.hpp"
#include "desktop/native/config/eq_files.hpp"

#include "temp_config_home.hpp"

namespace quillon {
namespace {

// The accessors only build paths under the fresh root that XDG_CONFIG_HOME points to. They create
// nothing, so a test can still check whether the code under test made the folder.
class EqFiles : public testing::TempConfigHome {
 protected:
  std::filesystem::path lexaro() const { return root() / "lexaro"; }
  std::filesystem::path eq_file() const { return lexaro() / "eq_settings.json"; }
  std::filesystem::path advanced_file() const { return lexaro() / "eq_advanced.json"; }
  std::filesystem::path save_file() const { return lexaro() / "save_path.txt"; }
};

// Compared as whole text, so member order counts too: the reply starts with the denoiser members,
// while the saved file is sorted and starts with breath_amount. Whole floats keep a decimal, as in
// 8000.0.
const std::string kAdvancedDefaultsReply =
    "{\"denoiser_enabled\":false,\"denoiser_threshold\":-50.0,\"spectral_enabled\":false,"
    "\"spectral_amount\":0.3,\"spectral_freq\":8000.0,\"breath_enabled\":false,"
    "\"breath_amount\":0.5,\"noise_gate_enabled\":false,\"noise_gate_threshold\":-40.0,"
    "\"noise_gate_release\":50.0,\"compressor_enabled\":false,\"compressor_threshold\":-20.0,"
    "\"compressor_ratio\":2.0,\"compressor_attack\":10.0,\"compressor_release\":80.0,"
    "\"exciter_enabled\":false,\"exciter_amount\":0.3,\"limiter_enabled\":true,"
    "\"limiter_threshold\":-1.0,\"limiter_release\":10.0,\"loudness_enabled\":false,"
    "\"loudness_target\":-16.0}";

TEST_F(EqFiles, MissingFilesGiveNullAndDefaultsAndCreateTheFolder) {
  log::Capture capture;
  EXPECT_EQ(*eq_load_settings_body(), "null");
  EXPECT_TRUE(std::filesystem::is_directory(lexaro()));
  EXPECT_EQ(*eq_load_advanced_settings_body(), kAdvancedDefaultsReply);
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"EQ settings file not found",
                                                       "EQ advanced settings file not found"}));
}

TEST_F(EqFiles, LoadReadsWhatItCanFromTheFile) {
  const std::string ten_zeros = "[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]";
  // Replies are positional: gains, enabled, presets. A missing or non-array gains becomes ten
  // zeros, but an empty array stays empty. Bad elements are dropped singly: [1,"a",2.5,null]
  // leaves [1.0,2.5]. Among the presets, ["b"] lacks its gains, 3 is no name and the object is no
  // pair, so they vanish, while ["d",[],"third"] is kept without its third element.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "[" + ten_zeros + ",true,[]]"},
      {"[]", "[" + ten_zeros + ",true,[]]"},
      {"null", "[" + ten_zeros + ",true,[]]"},
      {"{\"gains\":[]}", "[[],true,[]]"},
      {"{\"gains\":[1,\"a\",2.5,null]}", "[[1.0,2.5],true,[]]"},
      {"{\"gains\":{},\"enabled\":\"off\"}", "[" + ten_zeros + ",true,[]]"},
      {"{\"enabled\":0}", "[" + ten_zeros + ",true,[]]"},
      {"{\"enabled\":false,\"gains\":[0,2.5]}", "[[0.0,2.5],false,[]]"},
      {"{\"preset_custom\":[[\"a\",[1,2]],[\"b\"],[3,[1]],[\"d\",[],\"third\"],{\"e\":[]}],"
       "\"gains\":[0.30000001192092896]}",
       "[[0.3],true,[[\"a\",[1.0,2.0]],[\"d\",[]]]]"},
  };
  for (const auto& [file, reply] : cases) {
    SCOPED_TRACE(file);
    write(eq_file(), file);
    const auto loaded = eq_load_settings_body();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, reply);
  }
}

TEST_F(EqFiles, LoadFailuresReplyTheReaderTextAndLeaveTheFile) {
  // An empty file is an error, unlike a missing one, which gives null or defaults. Columns count
  // from 1: in {"gains":[1,2} the stray brace is character 14, and the duplicate key is reported
  // at its closing quote, character 25. Bad UTF-8 is reported without a position.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unexpected end of input at line 1 column 1"},
      {"{\"gains\":[1,2}", "expected ',' or ']' at line 1 column 14"},
      {"{\"enabled\":true,\"enabled\":false}", "duplicate member at line 1 column 25"},
      {"{\"gains\":\"\xFF\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [file, error] : cases) {
    SCOPED_TRACE(error);
    write(eq_file(), file);
    write(advanced_file(), file);
    log::Capture capture;
    EXPECT_EQ(eq_load_settings_body().error(), error);
    EXPECT_EQ(eq_load_advanced_settings_body().error(), error);
    // A failed load shows only in the reply: it logs nothing and does not replace the broken file
    // with defaults.
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(read(eq_file()), file);
  }
  // The file must go first, since a directory cannot be made over it. Reading the directory then
  // gives the system's error text, not a parser message.
  std::filesystem::remove(eq_file());
  std::filesystem::create_directory(eq_file());
  EXPECT_EQ(eq_load_settings_body().error(), "Is a directory");
}

TEST_F(EqFiles, SaveWritesSortedWideFileAndLoadRepliesNarrowValues) {
  log::Capture capture;
  const auto saved = eq_save_settings_command(nlohmann::json::parse(
      "{\"presetCustom\":[[\"flat\",[1,-2]],[\"empty\",[]]],\"enabled\":true,"
      "\"gains\":[0.3,-50,8000,2.5]}"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, "null");
  // The argument 0.3 is held as a 32-bit float and written as the double of that value,
  // 0.30000001192092896. Integers such as -50 become floats, and an empty array stays on one line.
  EXPECT_EQ(read(eq_file()),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"gains\": [\n"
            "    0.30000001192092896,\n"
            "    -50.0,\n"
            "    8000.0,\n"
            "    2.5\n"
            "  ],\n"
            "  \"preset_custom\": [\n"
            "    [\n"
            "      \"flat\",\n"
            "      [\n"
            "        1.0,\n"
            "        -2.0\n"
            "      ]\n"
            "    ],\n"
            "    [\n"
            "      \"empty\",\n"
            "      []\n"
            "    ]\n"
            "  ]\n"
            "}");
  // Reading narrows 0.30000001192092896 back to the same float, whose shortest text is 0.3, so
  // saving and loading again does not drift.
  EXPECT_EQ(*eq_load_settings_body(), "[[0.3,-50.0,8000.0,2.5],true,[[\"flat\",[1.0,-2.0]],[\"empty\",[]]]]");
  EXPECT_TRUE(capture.contains("EQ settings saved to " + eq_file().string()));
  EXPECT_TRUE(capture.contains("EQ settings loaded from " + eq_file().string() +
                               ": gains=[0.3, -50.0, 8000.0, 2.5], enabled=true"));

  ASSERT_TRUE(eq_save_settings_body(EqSettings{std::vector<float>(10, 0.0F), false, {}}).ok());
  const std::string file = read(eq_file());
  EXPECT_NE(file.find("\n  \"preset_custom\": []\n}"), std::string::npos);
  EXPECT_EQ(file.back(), '}');
  // Two saves leave a single entry, so no temporary file stays beside eq_settings.json.
  EXPECT_EQ(entries(lexaro()), 1u);
}

TEST_F(EqFiles, AdvancedFileMembersTakeDefaultsWhenMissingOrMistyped) {
  // The integer 1 is not taken as a boolean nor "x" as a number, so limiter_enabled stays true and
  // denoiser_threshold stays -50. The integer -30 does count as a number.
  write(advanced_file(),
        "{\"limiter_enabled\":1,\"denoiser_threshold\":\"x\",\"spectral_enabled\":true,"
        "\"loudness_target\":-30,\"breath_amount\":0.30000001192092896}");
  auto expected = EqAdvancedSettings{};
  expected.spectral_enabled = true;
  expected.loudness_target = -30.0F;
  expected.breath_amount = 0.3F;
  EXPECT_EQ(*load_eq_advanced_settings(), expected);

  write(advanced_file(), "{\"limiter_enabled\":false,\"denoiser_threshold\":-30}");
  const std::string reply = *eq_load_advanced_settings_body();
  EXPECT_NE(reply.find("\"denoiser_threshold\":-30.0,"), std::string::npos);
  EXPECT_NE(reply.find("\"limiter_enabled\":false,"), std::string::npos);
}

TEST_F(EqFiles, AdvancedSaveWritesAllValuesSortedAndReadsBack) {
  // Every known value equals its default except denoiserEnabled. The unknown member is accepted
  // and does not reach the file.
  nlohmann::json args = {
      {"denoiserEnabled", true},    {"denoiserThreshold", -50},   {"spectralEnabled", false},
      {"spectralAmount", 0.3},      {"spectralFreq", 8000},       {"breathEnabled", false},
      {"breathAmount", 0.5},        {"noiseGateEnabled", false},  {"noiseGateThreshold", -40},
      {"noiseGateRelease", 50},     {"compressorEnabled", false}, {"compressorThreshold", -20},
      {"compressorRatio", 2},       {"compressorAttack", 10},     {"compressorRelease", 80},
      {"exciterEnabled", false},    {"exciterAmount", 0.3},       {"limiterEnabled", true},
      {"limiterThreshold", -1},     {"limiterRelease", 10},       {"loudnessEnabled", false},
      {"loudnessTarget", -16},      {"ignored", "x"},
  };
  log::Capture capture;
  ASSERT_EQ(*eq_save_advanced_settings_command(args), "null");
  EXPECT_TRUE(capture.contains("EQ advanced settings saved to " + advanced_file().string()));
  EXPECT_EQ(read(advanced_file()),
            "{\n"
            "  \"breath_amount\": 0.5,\n"
            "  \"breath_enabled\": false,\n"
            "  \"compressor_attack\": 10.0,\n"
            "  \"compressor_enabled\": false,\n"
            "  \"compressor_ratio\": 2.0,\n"
            "  \"compressor_release\": 80.0,\n"
            "  \"compressor_threshold\": -20.0,\n"
            "  \"denoiser_enabled\": true,\n"
            "  \"denoiser_threshold\": -50.0,\n"
            "  \"exciter_amount\": 0.30000001192092896,\n"
            "  \"exciter_enabled\": false,\n"
            "  \"limiter_enabled\": true,\n"
            "  \"limiter_release\": 10.0,\n"
            "  \"limiter_threshold\": -1.0,\n"
            "  \"loudness_enabled\": false,\n"
            "  \"loudness_target\": -16.0,\n"
            "  \"noise_gate_enabled\": false,\n"
            "  \"noise_gate_release\": 50.0,\n"
            "  \"noise_gate_threshold\": -40.0,\n"
            "  \"spectral_amount\": 0.30000001192092896,\n"
            "  \"spectral_enabled\": false,\n"
            "  \"spectral_freq\": 8000.0\n"
            "}");
  // The default reply serves again with one member changed; 24 is the length of
  // "denoiser_enabled":false with its quotes.
  std::string expected_reply = kAdvancedDefaultsReply;
  expected_reply.replace(expected_reply.find("\"denoiser_enabled\":false"), 24, "\"denoiser_enabled\":true");
  EXPECT_EQ(*eq_load_advanced_settings_body(), expected_reply);
}

TEST_F(EqFiles, ArgumentErrorsStopBeforeAnyFileIsTouched) {
  struct Case {
    const char* name;
    std::string args;
    std::string error;
  };
  // The first case lacks both gains and presetCustom, and the error names gains alone: one problem
  // ends the check. 1e39 is a valid double but exceeds the largest 32-bit float, about 3.4e38, and
  // is refused rather than stored as infinity.
  const std::vector<Case> cases = {
      {"gains first", "{\"enabled\":true}",
       "invalid args `gains` for command `eq_save_settings`: command eq_save_settings missing "
       "required key gains"},
      {"gain not a number", "{\"gains\":[1,\"2\"],\"enabled\":true,\"presetCustom\":[]}",
       "invalid args `gains` for command `eq_save_settings`: invalid type: string \"2\", "
       "expected a number"},
      {"enabled mistyped", "{\"gains\":[],\"enabled\":1,\"presetCustom\":[]}",
       "invalid args `enabled` for command `eq_save_settings`: invalid type: integer `1`, "
       "expected a boolean"},
      {"preset with three elements", "{\"gains\":[],\"enabled\":true,\"presetCustom\":[[\"a\",[],1]]}",
       "invalid args `presetCustom` for command `eq_save_settings`: invalid length 3, expected 2 "
       "values"},
      {"gain beyond 32 bits", "{\"gains\":[1e39],\"enabled\":true,\"presetCustom\":[]}",
       "invalid args `gains` for command `eq_save_settings`: invalid value: floating point "
       "`1e39`, expected a finite 32-bit float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eq_save_settings_command(nlohmann::json::parse(c.args)).error(), c.error);
  }
  EXPECT_EQ(eq_save_advanced_settings_command(nlohmann::json{{"denoiserEnabled", true}}).error(),
            "invalid args `denoiserThreshold` for command `eq_save_advanced_settings`: command "
            "eq_save_advanced_settings missing required key denoiserThreshold");
  EXPECT_EQ(set_save_path_command(nlohmann::json{{"path", 5}}).error(),
            "invalid args `path` for command `set_save_path`: invalid type: integer `5`, expected "
            "a string");
  // A save would have made the folder, so its absence shows that arguments are checked first. This
  // holds only while nothing earlier in the test writes a file.
  EXPECT_FALSE(std::filesystem::exists(lexaro()));
}

TEST_F(EqFiles, SaveFailureRepliesTheSystemText) {
  // A directory at the target path makes the save fail even for root, whom file permissions would
  // not stop.
  std::filesystem::create_directories(eq_file());
  std::filesystem::create_directories(advanced_file());
  log::Capture capture;
  EXPECT_EQ(eq_save_settings_body(EqSettings{}).error(), "Is a directory");
  EXPECT_EQ(eq_save_advanced_settings_body(EqAdvancedSettings{}).error(), "Is a directory");
  EXPECT_TRUE(capture.texts().empty());
}

TEST_F(EqFiles, SavePathIsStoredExactlyAndRepliedTrimmed) {
  EXPECT_EQ(get_save_path_body(), "null");
  EXPECT_FALSE(std::filesystem::exists(lexaro()));  // reading never creates the folder

  log::Capture capture;
  // The leading space and the line end survive in the file and in the log, hence the two spaces
  // after "to" in the expected message. Trimming happens on reading and leaves the inner space
  // alone.
  ASSERT_EQ(*set_save_path_command(nlohmann::json{{"path", " /home/u/my notes.txt\n"}}), "null");
  EXPECT_EQ(read(save_file()), " /home/u/my notes.txt\n");
  EXPECT_EQ(get_save_path_body(), "\"/home/u/my notes.txt\"");
  EXPECT_TRUE(capture.contains("[SAVE] Save path updated to  /home/u/my notes.txt\n"));

  // An empty path clears the setting: the file remains, empty, and reads as null just like a
  // missing one.
  ASSERT_EQ(*set_save_path_body(""), "null");
  EXPECT_EQ(read(save_file()), "");
  EXPECT_EQ(get_save_path_body(), "null");

  // Invalid UTF-8 gives null here, where the EQ loaders reply an error. In the next case an
  // ideographic space between two plain ones is trimmed too, which leaves nothing.
  write(save_file(), "\xFF/path");
  EXPECT_EQ(get_save_path_body(), "null");
  write(save_file(), " \xE3\x80\x80 ");
  EXPECT_EQ(get_save_path_body(), "null");
}

TEST_F(EqFiles, SavePathFolderFailureRepliesTheSystemText) {
  // The root exists but lexaro is a regular file, so save_path.txt has no folder to go into.
  write(lexaro(), "a file where the folder belongs");
  const auto reply = set_save_path_body("/x");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Not a directory");
}

}  // namespace
}  // namespace quillon
