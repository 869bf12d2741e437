/*
 * Takes the updater through its whole path against local HTTP servers: check reads a manifest and
 * yields an offer, download fetches the offered file and verifies its digest, and install hands
 * the verified file over to a new process. Each step depends on the one before it in the same
 * Updater, so most tests queue the manifest reply first and the installer reply second. The
 * redirect tests repeat the first two steps over https, and the hand-over tests run a real fixture
 * program that records how it was started.
 */
#include "desktop/native/updater/updater.hpp"

#include "core/util/log.hpp"
#include "desktop/native/app/commands/register_commands.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run_coro.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/test_pki.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::FakeResponse;
using test::run_coro;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps each event as "name payload" in one string, so tests can compare order and content
// together. The lock covers emit only; the tests read events directly, after the download call has
// returned.
class RecordingEmitter final : public Emitter {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> events;

 private:
  std::mutex mutex_;
};

// run_coro needs a default-constructible result.
template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> work) {
  // The awaitable is taken by value, so it lives in this coroutine's frame for as long as the work
  // is suspended.
  co_return co_await std::move(work);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the caller's comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds an offer for linux-x86_64 with fixed version, notes and date, so callers vary only
// address and digest. The digest goes in unchecked and dump escapes it, which lets a test pass one
// that ends in a newline.
std::string manifest(std::string_view url, std::string_view sha256) {
  nlohmann::ordered_json doc;
  doc["version"] = "1.2.0";
  doc["notes"] = "n";
  doc["pub_date"] = "2026-01-01T00:00:00Z";
  doc["platforms"]["linux-x86_64"]["url"] = url;
  doc["platforms"]["linux-x86_64"]["sha256"] = sha256;
  return doc.dump();
}

// Gives each test its own server, event recorder and directory. The directory is only cleared
// here, not created, so the updater has to make its "updates" folder itself.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    // The process id keeps parallel runs apart, and the test name keeps tests of one run apart.
    // The re-executed child of the exit test gets a directory of its own in the same way.
    dir_ = fs::temp_directory_path() /
           ("quillon-updater-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  ~UpdaterTest() override { fs::remove_all(dir_); }

  UpdaterOptions options() {
    UpdaterOptions o;
    o.origin = server_.url();
    o.manifest_policy = net::SchemePolicy::https_or_loopback_http;
    o.installer_policy = net::SchemePolicy::https_or_loopback_http;
    o.timeout = std::chrono::seconds(5);
    o.connect_timeout = std::chrono::seconds(2);
    o.download_dir = dir_ / "updates";
    // Setting this callback replaces the delayed process exit, which would otherwise end the test
    // program; started_ then counts hand-overs. It captures the fixture, so an Updater must not
    // outlive it.
    o.after_install_started = [this] { ++started_; };
    return o;
  }

  Result<std::optional<UpdateInfo>> check(Updater& updater) {
    return *run_coro(io_, optional_of(updater.check()));
  }
  Result<std::string> download(Updater& updater, UpdateInfo info) {
    return *run_coro(io_, optional_of(updater.download(std::move(info), events_)));
  }
  // Checks a manifest naming the installer at /installer with `sha256`; the installer reply
  // comes next from the queue.
  UpdateInfo offer(Updater& updater, std::string_view sha256, FakeResponse installer) {
    server_.enqueue(FakeResponse::json(200, manifest(server_.url("/installer"), sha256)));
    server_.enqueue(std::move(installer));
    // The check has to run on the same updater that will download, because download refuses an
    // offer its own check did not produce.
    auto checked = check(updater);
    EXPECT_TRUE(checked.ok() && checked->has_value());
    // A failed check is reported above, and the caller then gets an empty offer instead of a
    // dereferenced error.
    return checked.ok() && *checked ? **checked : UpdateInfo{};
  }
  fs::path final_path() const { return dir_ / "updates" / Updater::kInstallerName; }
  fs::path partial_path() const { return dir_ / "updates" / Updater::kPartialName; }

  FakeHttpServer server_;
  boost::asio::io_context io_;
  RecordingEmitter events_;
  fs::path dir_;
  int started_ = 0;
};

TEST_F(UpdaterTest, CheckAnswersAnOfferOrNull) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* expected;  // compact reply; nullptr: an error starting "Parse update manifest"
  };
  // The 404 and 500 rows carry a valid manifest, so the status alone must turn them into null. A
  // missing digest still makes an offer, with an empty sha256 that download refuses later, and
  // "AB" keeps its case. Only a body that is not JSON is an error.
  const Case cases[] = {
      {"not found", 404, manifest("https://x/i", "ab"), "null"},
      {"server error", 500, manifest("https://x/i", "ab"), "null"},
      {"empty object", 200, "{}", "null"},
      {"not an object", 200, "[1]", "null"},
      {"other platform only", 200,
       R"({"version":"1","pub_date":"p","platforms":{"windows-x86_64":{"url":"https://x/i","sha256":"ab"}}})",
       "null"},
      {"numeric version", 200,
       R"({"version":1,"platforms":{"linux-x86_64":{"url":"https://x/i","sha256":"ab"}}})", "null"},
      {"no digest, odd notes", 200,
       R"({"version":"1.0.0","notes":7,"pub_date":"p","platforms":{"linux-x86_64":{"url":"https://x/i"}}})",
       R"({"version":"1.0.0","notes":"","url":"https://x/i","sha256":"","pubDate":"p"})"},
      {"full offer", 200, manifest("https://x/i", "AB"),
       R"({"version":"1.2.0","notes":"n","url":"https://x/i","sha256":"AB","pubDate":"2026-01-01T00:00:00Z"})"},
      {"html page", 200, "<html>oops</html>", nullptr},
  };
  for (const Case& c : cases) {
    Updater updater(options());
    server_.enqueue(FakeResponse::json(c.status, c.body));
    log::Capture capture;
    auto answer = check(updater);
    if (c.expected == nullptr) {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_THAT(answer.error(), StartsWith("Parse update manifest failed: ")) << c.name;
      EXPECT_TRUE(capture.contains("[UPDATE] check error: Parse update manifest failed")) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
    EXPECT_EQ(ReplyWriter<std::optional<UpdateInfo>>::write(*answer), c.expected) << c.name;
    // The log line is expected exactly when there is an offer; a null answer must not claim that a
    // manifest was fetched.
    EXPECT_EQ(capture.contains("[UPDATE] manifest fetched: "), answer->has_value()) << c.name;
  }
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/download/quillon/latest.json");
  }
}

TEST_F(UpdaterTest, CheckFailsWithoutAReplyOrOverPlainHttpToTheRealServer) {
  UpdaterOptions closed = options();
  // Nothing is expected to listen on this loopback port, so the check ends without a reply.
  closed.origin = "http://127.0.0.1:1";
  Updater unreachable(closed);
  auto answer = check(unreachable);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), StartsWith("Update check failed: "));

  UpdaterOptions strict = options();
  strict.manifest_policy = net::SchemePolicy::https_only;
  Updater https_only(strict);
  answer = check(https_only);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), StartsWith("Update check failed: "));
  // The fixture's server speaks plain http. A count of zero shows that the strict policy refused
  // the address before any request was sent, not after reading a reply.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(UpdaterTest, DownloadOfOneBlockSendsTwoEventsAndAnswersTheVerifiedFile) {
  const std::string body(1000, 'x');
  Updater updater(options());
  // An upper-case digest matches.
  std::string digest = sha256_hex(body);
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  UpdateInfo info = offer(updater, digest, FakeResponse::json(200, body));
  auto path = download(updater, info);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, final_path().string());
  EXPECT_EQ(read_file(final_path()), body);
  EXPECT_FALSE(fs::exists(partial_path()));
  // Masking with perms::all drops the set-id and sticky bits; what remains must be access for the
  // owner alone.
  EXPECT_EQ((fs::status(dir_ / "updates").permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_THAT(events_.events,
              ::testing::ElementsAre(R"(update-progress {"downloaded":1000,"total":1000})",
                                     R"(update-progress {"downloaded":1000,"total":1000,"status":"ready"})"));
}

TEST_F(UpdaterTest, DownloadWithoutALengthReportsTotalOne) {
  const std::string body = "abcdef";
  Updater updater(options());
  FakeResponse reply = FakeResponse::json(200, body);
  // Without a length the total is unknown and reported as 1. The closing event says 1 of 1, so a
  // progress display still ends complete, although six bytes arrived.
  reply.omit_length = true;
  reply.trickle_bytes = 3;
  // The pause separates the two pieces of three bytes, so the first block read holds 3 bytes and
  // the first event says "downloaded":3.
  reply.trickle_pause = std::chrono::milliseconds(20);
  auto path = download(updater, offer(updater, sha256_hex(body), reply));
  ASSERT_TRUE(path.ok()) << path.error();
  // Only the first and last events are fixed; how the rest of the body is split into blocks may
  // vary.
  ASSERT_GE(events_.events.size(), 2u);
  EXPECT_EQ(events_.events.front(), R"(update-progress {"downloaded":3,"total":1})");
  EXPECT_EQ(events_.events.back(), R"(update-progress {"downloaded":1,"total":1,"status":"ready"})");
}

TEST_F(UpdaterTest, FailedDownloadsLeaveNoInstaller) {
  const std::string body = "installer bytes";
  struct Case {
    const char* name;
    std::string digest;
    FakeResponse reply;
    const char* error_start;
  };
  FakeResponse trickle = FakeResponse::json(200, std::string(64, 'z'));
  trickle.trickle_bytes = 8;
  trickle.trickle_pause = std::chrono::milliseconds(400);  // about 3 s in all
  // The newline row has the right digest apart from its last character, so the comparison must not
  // trim. The slow row also has the right digest, so only the time limit can make it fail: 64
  // bytes in pieces of 8 with 400 ms pauses need about 3 s against a limit of 1.5 s.
  const Case cases[] = {
      {"digest with newline", sha256_hex(body) + "\n", FakeResponse::json(200, body),
       "SHA-256 checksum mismatch \u2014 update file corrupted"},
      {"wrong digest", sha256_hex("other"), FakeResponse::json(200, body),
       "SHA-256 checksum mismatch \u2014 update file corrupted"},
      {"not found", sha256_hex(body), FakeResponse::json(404, "gone"),
       "Download failed with status 404 Not Found"},
      {"too slow", sha256_hex(std::string(64, 'z')), trickle, "Download error: "},
  };
  for (const Case& c : cases) {
    UpdaterOptions o = options();
    // Well inside the trickle, well above what a loaded machine needs for the other replies.
    o.timeout = std::chrono::milliseconds(1500);
    Updater updater(o);
    // The recorder belongs to the fixture and would otherwise carry events over from the previous
    // row.
    events_.events.clear();
    auto path = download(updater, offer(updater, c.digest, c.reply));
    ASSERT_FALSE(path.ok()) << c.name;
    EXPECT_THAT(path.error(), StartsWith(c.error_start)) << c.name;
    EXPECT_FALSE(fs::exists(final_path())) << c.name;
    for (const auto& event : events_.events) EXPECT_THAT(event, Not(HasSubstr("ready"))) << c.name;
    // Nothing this updater downloaded may be installed.
    EXPECT_THAT(updater.install(final_path().string()).error(), StartsWith("Installer ")) << c.name;
  }
  // No install attempt in the loop may have reached the point where an installer was started.
  EXPECT_EQ(started_, 0);
}

TEST_F(UpdaterTest, DownloadRefusesOffersNotCheckedInThisRunOrWithoutDigest) {
  Updater updater(options());
  // The address is that of the running server and the digest is well formed, so the only thing
  // wrong with this offer is that no check produced it.
  const UpdateInfo forged{"9.9.9", "", server_.url("/installer"), sha256_hex("x"), "p"};
  auto path = download(updater, forged);
  ASSERT_FALSE(path.ok());
  EXPECT_THAT(path.error(), HasSubstr("did not come from this run's update check"));

  server_.enqueue(FakeResponse::json(
      200, R"({"version":"1","pub_date":"p","platforms":{"linux-x86_64":{"url":")" +
               server_.url("/installer") + R"("}}})"));
  auto checked = check(updater);
  ASSERT_TRUE(checked.ok() && checked->has_value());
  EXPECT_EQ((*checked)->sha256, "");
  path = download(updater, **checked);
  ASSERT_FALSE(path.ok());
  EXPECT_THAT(path.error(), HasSubstr("no SHA-256 digest"));
  EXPECT_EQ(server_.request_count(), 1u);  // the check only
  EXPECT_TRUE(events_.events.empty());
  // Both refusals come before any work on disk, so not even the download folder exists.
  EXPECT_FALSE(fs::exists(dir_ / "updates"));
}

TEST_F(UpdaterTest, ArgumentReaderNamesTheMissingKeyAndIgnoresExtras) {
  // Empty strings count as present, so only the absent key is named. The argument uses "pubDate",
  // like the reply, while the manifest spells it "pub_date".
  auto missing = ArgReader<UpdateInfo>::read(
      nlohmann::json::parse(R"({"version":"1","notes":"","sha256":"","pubDate":""})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `url`");
  auto extra = ArgReader<UpdateInfo>::read(nlohmann::json::parse(
      R"({"version":"1","notes":"","url":"u","sha256":"s","pubDate":"d","more":1})"));
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(*extra, (UpdateInfo{"1", "", "u", "s", "d"}));
  EXPECT_FALSE(ArgReader<UpdateInfo>::read(nlohmann::json::parse(R"({"version":1})")).ok());
}

// The update server over https with a throw-away CA, checked with the product's own policies
// (manifest https only, installer http or https).
class UpdaterRedirectTest : public UpdaterTest {
 protected:
  UpdaterRedirectTest() {
    // The base constructor has just removed this directory, so it must be made before the
    // certificate can be written into it.
    fs::create_directories(dir_);
    std::ofstream(dir_ / "ca.pem") << pki().ca_pem;
  }
  static const test::TestPki& pki() {
    // A function-local static is generated once, on first use, and shared by the tests of this
    // process, so the server and the client's CA file come from the same set.
    static const test::TestPki generated = test::TestPki::generate();
    return generated;
  }
  UpdaterOptions https_options() {
    UpdaterOptions o = options();
    o.origin = https_.url();
    o.manifest_policy = net::SchemePolicy::https_only;
    o.installer_policy = net::SchemePolicy::http_or_https;
    // The throw-away CA is not in the system's store; without this file the https connection would
    // fail verification.
    o.ca_file = (dir_ / "ca.pem").string();
    return o;
  }
  // Queues one redirect per location (relative or absolute, status codes taken in turn), then
  // `final` if given.
  void enqueue_redirects(const std::vector<std::string>& locations,
                         std::optional<FakeResponse> final = std::nullopt) {
    // The codes are taken in turn, so five redirects cover all five, and a sixth starts again with
    // 302.
    static constexpr int kCodes[] = {302, 301, 307, 308, 303};
    for (std::size_t i = 0; i < locations.size(); ++i) {
      FakeResponse moved = FakeResponse::json(kCodes[i % 5], "moved");
      moved.reason = "Moved";
      moved.content_type = "text/plain";
      moved.headers = {{"Location", locations[i]}};
      https_.enqueue(std::move(moved));
    }
    if (final) https_.enqueue(std::move(*final));
  }
  // `count` redirects within this server, relative and absolute in turn: /moved/0, /moved/1...
  std::vector<std::string> hops(int count) {
    std::vector<std::string> locations;
    // For a count of 3 this yields "/moved/0", the full https address of /moved/1, and "/moved/2".
    for (int i = 0; i < count; ++i) {
      const std::string path = "/moved/" + std::to_string(i);
      locations.push_back(i % 2 == 0 ? path : https_.url(path));
    }
    return locations;
  }

  // This initialiser runs before the constructor body, so it is the first user of pki(); the
  // static function makes that order harmless.
  FakeHttpServer https_{0, pki().server};
};

TEST_F(UpdaterRedirectTest, ManifestAndInstallerAreFollowedThroughUpToFiveHttpsRedirects) {
  const std::string body = "installer behind redirects";
  for (const int count : {1, 2, 5}) {
    SCOPED_TRACE(count);
    Updater updater(https_options());
    // The server keeps its request list across the loop's rounds, so each round looks only at what
    // came after this count.
    const std::size_t before = https_.request_count();
    enqueue_redirects(hops(count),
                      FakeResponse::json(200, manifest(https_.url("/installer"), sha256_hex(body))));
    auto checked = check(updater);
    ASSERT_TRUE(checked.ok()) << checked.error();
    ASSERT_TRUE(checked->has_value());
    enqueue_redirects(hops(count), FakeResponse::json(200, body));
    auto path = download(updater, **checked);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(read_file(*path), body);

    // Each request went where the previous reply sent it.
    const auto requests = https_.requests();
    // Each of the two fetches takes one request per redirect and one for the final reply: with 5
    // redirects that is 2 x 6 = 12.
    ASSERT_EQ(requests.size(), before + 2 * (count + 1));
    std::vector<std::string> targets;
    for (std::size_t i = before; i < requests.size(); ++i) targets.push_back(requests[i].target);
    std::vector<std::string> expected = {"/download/quillon/latest.json"};
    for (int i = 0; i < count; ++i) expected.push_back("/moved/" + std::to_string(i));
    expected.push_back("/installer");
    for (int i = 0; i < count; ++i) expected.push_back("/moved/" + std::to_string(i));
    // Relative and absolute locations must lead to the same targets, so the expected list does not
    // tell them apart.
    EXPECT_EQ(targets, expected);
  }
}

TEST_F(UpdaterRedirectTest, RedirectsAwayFromHttpsOrBeyondFiveFailAndTheDigestStillDecides) {
  const std::string body = "installer bytes";
  struct Case {
    const char* name;
    bool at_manifest;  // else at the installer
    std::vector<std::string> locations;
    bool reaches_final;  // the chain ends at a reply of this server
    std::string digest;
    const char* error;
  };
  // Errors are compared in full, prefix included, since it tells a failed check from a failed
  // download. Names under .invalid do not resolve, so following such a redirect would end in a
  // different message. The last row reaches its file by permitted redirects and must still fail on
  // the digest.
  const Case cases[] = {
      {"manifest to plain http", true, {"http://updates.example.invalid/latest.json"}, false, "",
       "Update check failed: redirect refused: plain http is not allowed for this server (https required)"},
      {"manifest to a file", true, {"file:///etc/passwd"}, false, "",
       "Update check failed: redirect to a file: address refused (only https is followed)"},
      {"manifest, six redirects", true, hops(6), false, "", "Update check failed: more than 5 redirects"},
      {"installer to plain http", false, {"http://downloads.example.invalid/setup"}, false, sha256_hex(body),
       "Download failed: redirect refused: plain http is not allowed for this server (https required)"},
      {"installer to a file", false, {"/moved/0", "file:///etc/passwd"}, false, sha256_hex(body),
       "Download failed: redirect to a file: address refused (only https is followed)"},
      {"installer, six redirects", false, hops(6), false, sha256_hex(body), "Download failed: more than 5 redirects"},
      {"wrong file behind redirects", false, hops(2), true, sha256_hex("the real installer"),
       "SHA-256 checksum mismatch \u2014 update file corrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Updater updater(https_options());
    const std::size_t before = https_.request_count();
    std::optional<FakeResponse> final;
    if (c.reaches_final) final = FakeResponse::json(200, body);
    if (c.at_manifest) {
      enqueue_redirects(c.locations, final);
      auto checked = check(updater);
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error(), c.error);
    } else {
      // In this branch the manifest is answered directly, so the redirects queued after the check
      // apply to the installer alone.
      https_.enqueue(FakeResponse::json(200, manifest(https_.url("/installer"), c.digest)));
      auto checked = check(updater);
      ASSERT_TRUE(checked.ok() && checked->has_value());
      enqueue_redirects(c.locations, final);
      auto path = download(updater, **checked);
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error(), c.error);
      EXPECT_FALSE(fs::exists(final_path()));
      EXPECT_FALSE(fs::exists(partial_path()));
    }
    // Every queued reply was asked for (no sixth redirect followed) and nothing else was.
    EXPECT_EQ(https_.request_count() - before,
              (c.at_manifest ? 0 : 1) + c.locations.size() + (c.reaches_final ? 1 : 0));
  }
}

// Ignores `sig` in this process while it lives, as libraries of the app do with some signals.
class IgnoredSignal {
 public:
  // An ignored signal stays ignored across exec, unlike one with a handler, so a started program
  // would inherit this setting unless the updater resets it. The old action is saved for the
  // destructor.
  explicit IgnoredSignal(int sig) : sig_(sig) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(sig_, &ignore, &previous_);
  }
  ~IgnoredSignal() { sigaction(sig_, &previous_, nullptr); }
  // A copy would restore the saved action a second time, possibly over a newer one.
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int sig_;
  struct sigaction previous_ {};
};

class HandOverTest : public UpdaterTest {
 protected:
  // Downloads the fixture installer through `updater` and answers its verified path.
  std::string download_fixture(Updater& updater) {
    // The real fixture program is served as the installer, and its digest is computed from the
    // same bytes, so the verified download is something that can be executed.
    const std::string program = read_file(QUILLON_INSTALLER_FIXTURE);
    auto path = download(updater, offer(updater, sha256_hex(program),
                                        FakeResponse::json(200, program)));
    EXPECT_TRUE(path.ok()) << (path.ok() ? "" : path.error());
    return path.ok() ? *path : std::string();
  }
};

TEST_F(HandOverTest, StartsTheVerifiedInstallerDetachedWithSlashS) {
  Updater updater(options());
  const std::string installer = download_fixture(updater);
  const fs::path record = dir_ / "record.txt";
  // The started program inherits this variable and writes its record there. It must be set before
  // install runs.
  test::ScopedEnv env("QUILLON_FIXTURE_RECORD", record.c_str());
  log::Capture capture;
  {
    // Whatever this process ignores, the installer starts with every signal at its default.
    IgnoredSignal pipe(SIGPIPE), hangup(SIGHUP), user(SIGUSR2);
    ASSERT_TRUE(updater.install(installer).ok());
  }
  EXPECT_EQ(started_, 1);
  EXPECT_TRUE(capture.contains("[UPDATE] installing from " + installer));
  // The fixture renames its finished record into place, so once the name exists the content is
  // complete. The wait is at most 5 s.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string text = read_file(record);
  // The two arguments are the program name and /S. A session of its own separates the installer
  // from the app, the empty "ignored=" shows that the three signals were reset, and exactly three
  // descriptors, all on /dev/null, show that no socket or file of this process leaked into it.
  const std::string expected = "argc=2\nargv[1]=/S\nown_session=1\ncwd=" +
                               fs::current_path().string() +
                               "\nignored=\nfd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null\n";
  EXPECT_EQ(text, expected);
}

TEST_F(HandOverTest, RefusesMissingUnverifiedAndChangedFiles) {
  Updater updater(options());
  auto missing = updater.install((dir_ / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Installer not found: " + (dir_ / "nope").string());

  const std::string installer = download_fixture(updater);
  // A file that exists but is not our verified download.
  const fs::path other = dir_ / "other.sh";
  std::ofstream(other) << "#!/bin/sh\n";
  fs::permissions(other, fs::perms::owner_all);
  EXPECT_THAT(updater.install(other.string()).error(), StartsWith("Installer refused: "));
  // A directory exists too, so it gets past the "not found" answer and must be turned down as
  // something other than the verified file.
  EXPECT_THAT(updater.install(dir_.string()).error(), StartsWith("Installer refused: "));
  // The verified file altered after its check.
  std::ofstream(installer, std::ios::app) << "tampered";
  EXPECT_THAT(updater.install(installer).error(), StartsWith("Installer refused: "));
  EXPECT_EQ(started_, 0);
}

TEST_F(HandOverTest, ProcessEndsWithCodeZeroAboutOnePointTwoSecondsAfterTheStart) {
  // This style runs the test program afresh for the child. A plain fork would copy only the
  // calling thread, which is unreliable in a process that has others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto begin = std::chrono::steady_clock::now();
  // The exit codes tell the outcomes apart: 3 means install failed, 4 means the process was still
  // alive ten seconds later, and only 0 from the updater's own exit passes.
  EXPECT_EXIT(
      {
        UpdaterOptions o = options();
        o.after_install_started = nullptr;  // the real delayed exit
        Updater updater(o);
        const std::string installer = download_fixture(updater);
        test::ScopedEnv env("QUILLON_FIXTURE_RECORD", (dir_ / "record.txt").c_str());
        if (!updater.install(installer).ok()) std::_Exit(3);
        // The command has answered; the process must end on its own.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
  // The measured time also covers starting the child and downloading, so this is only a lower
  // bound on the delay; the child's ten-second sleep limits it from above.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1200));
}

}  // namespace
}  // namespace quillon
