/*
 * Runs the history, file and speech-saving commands by name with JSON arguments and checks both
 * the reply and what is on disk afterwards. The fixture registers the commands against one
 * TranslateState, so a test seeds the history, the next id or the speech directly in the state and
 * reads the command's effect back from it. Failures come from real file-system conditions such as
 * folders, links, permissions and a size limit, so the expected replies contain the system's own
 * error texts.
 */
#include "core/util/log.hpp"
#include "desktop/native/app/commands/register_commands.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillon {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets a new state, registry and folder. The process id and test name in the folder's
// name keep test processes running side by side out of each other's files.
class HistoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(register_commands(registry_, state_).ok());
    dir_ = fs::temp_directory_path() /
           ("quillon-history-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died early may have left a folder of the same name, and its files would upset the
    // tests that read or count what is there.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // An unregistered name records a test failure and returns a default outcome, so the caller's own
  // checks still run without a null handler being called.
  CommandOutcome run(const std::string& name, const json& args = json::object()) {
    const CommandHandlers* handlers = registry_.find(name);
    EXPECT_NE(handlers, nullptr) << name;
    if (handlers == nullptr) return {};
    return handlers->run_sync(args);
  }
  // A file that cannot be opened also reads as "", so a test expecting an empty file has to check
  // separately that it exists.
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The reply of `name` run in a child process whose file writes may not go past `limit`
  // bytes: its write fails midway with "File too large", as on a full disk.
  std::string run_with_file_size_limit(const std::string& name, const json& args, rlim_t limit) {
    // The pipe carries the reply back, because whatever the child changes in its copy of the state
    // is lost to the parent.
    int reply_pipe[2];
    if (::pipe(reply_pipe) != 0) return "no pipe";
    // The limit applies to a whole process, so it is set in a child and the test process keeps
    // writing freely.
    const pid_t child = ::fork();
    // At the limit the system sends SIGXFSZ, which by default kills the process. With the signal
    // ignored, the write returns an error that the command can report.
    if (child == 0) {
      ::close(reply_pipe[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit size{};
      ::getrlimit(RLIMIT_FSIZE, &size);
      // Lowering just the soft limit needs no privilege.
      size.rlim_cur = limit;
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(2);
      const std::string reply = run(name, args).json;
      // Leaving through _exit skips the exit handlers and static destructors inherited from the
      // test process. Codes 2 and 3 tell a refused limit from a reply that was not fully sent.
      const bool sent = ::write(reply_pipe[1], reply.data(), reply.size()) ==
                        static_cast<ssize_t>(reply.size());
      ::_exit(sent ? 0 : 3);
    }
    ::close(reply_pipe[1]);
    std::string reply;
    char buffer[256];
    // The loop ends when the last write end closes, which is why the parent closes its own copy
    // first. Reading before waitpid also keeps a child with a long reply from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(reply_pipe[0], buffer, sizeof buffer)) > 0;) {
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reply_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return reply;
  }

  // Declared before the registry and so destroyed after it: a handler that refers to the state
  // goes first.
  TranslateState state_ = TranslateState::create(AppConfig{});
  CommandRegistry registry_;
  fs::path dir_;
};

TEST_F(HistoryCommands, ClearAndUndoRestoreTheListAndTheNextId) {
  EXPECT_EQ(run("get_history").json, "[]");
  EXPECT_EQ(run("undo_clear_history").json, "\"Nothing to undo\"");

  // The highest id is deliberately not the last one: counting on from the last entry would give 3,
  // not 10.
  state_.history->set({{4, "Hello", "10:00"}, {9, "World", "10:01"}, {2, "x", "10:02"}});
  state_.next_history_id->set(10);
  EXPECT_EQ(run("clear_history").json, "null");
  EXPECT_EQ(run("get_history").json, "[]");
  EXPECT_EQ(state_.next_history_id->get(), 0U);

  EXPECT_EQ(run("undo_clear_history").json, "null");
  EXPECT_EQ(state_.next_history_id->get(), 10U);  // highest id 9, plus 1
  EXPECT_EQ(run("get_history").json,
            R"([{"id":4,"text":"Hello","timestamp":"10:00"},{"id":9,"text":"World","timestamp":"10:01"},)"
            R"({"id":2,"text":"x","timestamp":"10:02"}])");
  // The first undo used up the backup, so a second one has nothing to restore.
  const auto again = run("undo_clear_history");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.json, "\"Nothing to undo\"");

  // A second clear backs up the already empty list: the undo restores it empty, next id 1.
  EXPECT_TRUE(run("clear_history").ok);
  EXPECT_TRUE(run("clear_history").ok);
  EXPECT_TRUE(run("undo_clear_history").ok);
  EXPECT_EQ(run("get_history").json, "[]");
  // With no entries the highest id counts as 0, so the undo gives 1, whereas the clear itself sets
  // 0.
  EXPECT_EQ(state_.next_history_id->get(), 1U);
}

TEST_F(HistoryCommands, SaveTranslationsSkipsBlankEntriesAndKeepsTextsAsStored) {
  // An entry of blanks only is left out, while the blanks around " World " stay. Each saved text
  // is followed by an empty line.
  state_.history->set({{0, "Hello", ""}, {1, "   ", ""}, {2, " World ", ""}});
  log::Capture capture;
  const fs::path file = dir_ / "out.txt";
  EXPECT_EQ(run("save_translations", json{{"path", file.string()}}).json, "null");
  EXPECT_EQ(slurp(file), "Hello\n\n World \n\n");
  EXPECT_TRUE(capture.contains("[SAVE] Saved translations to " + file.string()));

  state_.history->set({});
  EXPECT_TRUE(run("save_translations", json{{"path", file.string()}}).ok);
  // Saving an empty history still creates or empties the file.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(slurp(file), "");
}

TEST_F(HistoryCommands, RawSaveWritesExactBytesAndReadsThemBack) {
  const fs::path file = dir_ / "raw.txt";
  // Longer than the new content, so any old bytes left behind would show up in the comparison.
  put(file, "an older and much longer content");
  // A byte order mark, mixed line ends and trailing blanks would each reveal a text conversion or
  // trimming on the way to disk or back.
  const std::string content = "\xEF\xBB\xBFZ\xC3\xBCrich\r\n\n  tail ";
  log::Capture capture;
  EXPECT_EQ(run("save_translations_raw", json{{"path", file.string()}, {"content", content}}).json,
            "null");
  EXPECT_EQ(slurp(file), content);
  EXPECT_TRUE(capture.contains("[SAVE] Saved raw translations to " + file.string()));
  EXPECT_EQ(run("read_file_content", json{{"path", file.string()}}).json,
            json(content).dump());

  EXPECT_TRUE(run("save_translations_raw", json{{"path", file.string()}, {"content", ""}}).ok);
  EXPECT_EQ(slurp(file), "");
}

TEST_F(HistoryCommands, ReadFileContentAnswersEmptyOnlyWhenNothingIsThere) {
  put(dir_ / "plain", "text");
  put(dir_ / "latin1", "caf\xE9");
  // A link to itself can never be resolved, which gives an error other than "not found".
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
  struct Case {
    fs::path path;
    bool ok;
    std::string reply;
  };
  const Case cases[] = {
      {dir_ / "missing.txt", true, "\"\""},
      {dir_ / "plain" / "below", true, "\"\""},  // a component that is not a folder
      {dir_, false, "\"Failed to read: Is a directory\""},
      {dir_ / "latin1", false, "\"Failed to read: stream did not contain valid UTF-8\""},
      // Metadata that cannot be read for another reason is not "nothing there".
      {dir_ / "loop", false, "\"Failed to read: Too many levels of symbolic links\""},
  };
  for (const auto& c : cases) {
    const auto outcome = run("read_file_content", json{{"path", c.path.string()}});
    EXPECT_EQ(outcome.ok, c.ok) << c.path;
    EXPECT_EQ(outcome.json, c.reply) << c.path;
  }
}

TEST_F(HistoryCommands, AFileThatCannotBeLookedAtIsAnErrorNotAnEmptyFile) {
  // Root bypasses permission bits, so the expected refusal would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  put(locked / "notes.txt", "kept");
  // Without the execute bit, names inside the folder cannot be resolved, even though the file
  // itself is readable.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);  // not searchable
  const auto outcome = run("read_file_content", json{{"path", (locked / "notes.txt").string()}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.json, "\"Failed to read: Permission denied\"");

  const auto save = run("save_translations_raw",
                        json{{"path", (locked / "notes.txt").string()}, {"content", "x"}});
  EXPECT_EQ(save.json, "\"Failed to save: Permission denied\"");
}

TEST_F(HistoryCommands, AnAppendThatFailsMidwayLeavesTheOldFileByteForByte) {
  // The old text is 3019 bytes and the new one 9021, so the 4096-byte limit used below falls
  // between them and stops the write partway.
  const std::string saved = "Earlier session\n\n" + std::string(3000, 'a') + "\n\n";
  const std::string appended = saved + std::string(6000, 'b') + "\n\n";
  state_.history->set({{0, appended, ""}});
  const fs::path file = dir_ / "history.txt";
  struct Case {
    const char* command;
    json args;
  };
  const Case cases[] = {
      {"save_translations_raw", json{{"path", file.string()}, {"content", appended}}},
      {"save_translations", json{{"path", file.string()}}},
  };
  for (const Case& c : cases) {
    put(file, saved);
    // An unusual mode, so a file recreated with default permissions would be noticed.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Room for the old text, not for the new one.
    EXPECT_EQ(run_with_file_size_limit(c.command, c.args, 4096), "\"Failed to save: File too large\"")
        << c.command;
    const std::string now = slurp(file);
    // Compared as a bool so that a failure prints the two sizes and not thousands of letters.
    EXPECT_TRUE(now == saved) << c.command << ": " << now.size() << " bytes, " << saved.size()
                              << " before";
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << c.command;
    // The history file must be the only entry, which shows that no partial or temporary file stays
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << c.command;
  }
}

TEST_F(HistoryCommands, AReplacedHistoryFileKeepsItsModeOwnerAndLinks) {
  fs::create_directories(dir_ / "sessions");
  const fs::path file = dir_ / "sessions" / "notes.txt";
  put(file, "old");
  ::chmod(file.c_str(), 0604);
  // Only root may give a file to another owner, so the ownership checks are limited to that case.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  }
  // The save goes through this link: the target has to change while the link stays a link.
  fs::create_symlink(fs::path("sessions") / "notes.txt", dir_ / "latest.txt");

  const std::string content = "old\n\nnew line\n\n";
  EXPECT_EQ(run("save_translations_raw", json{{"path", (dir_ / "latest.txt").string()}, {"content", content}}).json,
            "null");
  EXPECT_TRUE(fs::is_symlink(dir_ / "latest.txt"));
  EXPECT_EQ(slurp(file), content);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0604U);
  if (root) {
    EXPECT_EQ(info.st_uid, 4321U);
    EXPECT_EQ(info.st_gid, 4322U);
  }

  // A pipe is written to, not replaced by a file.
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The reader is opened first because opening a pipe for writing normally waits for one.
  // O_NONBLOCK lets this open return although no writer exists yet.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(run("save_translations_raw", json{{"path", pipe.string()}, {"content", "through"}}).json, "null");
  // Zero-filled, so the 7 bytes read are already a terminated string.
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  EXPECT_STREQ(got, "through");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(HistoryCommands, SaveTtsAsWritesTheWavHeaderAndTheSpeech) {
  std::vector<std::uint8_t> speech(48000);
  // The varying pattern makes shifted, dropped or swapped bytes visible, which constant data would
  // hide.
  for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<std::uint8_t>(i * 7);
  state_.last_tts_audio->set(speech);
  const fs::path file = dir_ / "speech.wav";
  const auto saved = run("save_tts_as", json{{"dest", file.string()}, {"voice", "any"}});
  EXPECT_EQ(saved.json, json(file.string()).dump());

  const std::string bytes = slurp(file);
  ASSERT_EQ(bytes.size(), 48044U);
  // The length 44 is given explicitly because the header contains NUL bytes. The first size field
  // counts what follows it: 36 header bytes plus 48000 of speech.
  const std::string header(
      "RIFF\xA4\xBB\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\xC0\x5D\x00\x00"
      "\x80\xBB\x00\x00\x02\x00\x10\x00" "data\x80\xBB\x00\x00",
      44);
  EXPECT_EQ(bytes.substr(0, 44), header);  // 48036 and 48000 as the two lengths
  EXPECT_EQ(bytes.substr(44), std::string(speech.begin(), speech.end()));

  // A successful save takes the speech out of the state, so the same request now fails.
  const auto empty = run("save_tts_as", json{{"dest", file.string()}, {"voice", "any"}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.json, "\"No TTS audio available. Generate TTS first.\"");

  // Empty speech is not the same as none: it saves a bare 44-byte header whose data length is 0.
  state_.last_tts_audio->set(std::vector<std::uint8_t>{});
  EXPECT_TRUE(run("save_tts_as", json{{"dest", file.string()}, {"voice", ""}}).ok);
  EXPECT_EQ(slurp(file).size(), 44U);
  EXPECT_EQ(slurp(file).substr(40), std::string(4, '\0'));
}

TEST_F(HistoryCommands, AFailedSpeechWriteKeepsTheSpeechForARetry) {
  const std::vector<std::uint8_t> speech = {1, 2, 3, 4};
  state_.last_tts_audio->set(speech);
  // The destination is a folder, so the write fails after the speech has been found.
  const auto failed = run("save_tts_as", json{{"dest", dir_.string()}, {"voice", "v"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"Failed to write: Is a directory\"");
  // A failed write must leave the speech in place, or the retry below would have nothing to save.
  EXPECT_EQ(state_.last_tts_audio->get(), speech);

  const fs::path file = dir_ / "retry.wav";
  EXPECT_TRUE(run("save_tts_as", json{{"dest", file.string()}, {"voice", "v"}}).ok);
  EXPECT_EQ(slurp(file).substr(44), "\x01\x02\x03\x04");
}

}  // namespace
}  // namespace quillon
