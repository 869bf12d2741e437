/*
 * Finds, downloads, verifies and starts updates. A check fetches the manifest and remembers its
 * offer; a download accepts only a remembered offer, streams it to a partial file, compares its
 * SHA-256 with the offer's and renames it into place; an install starts only the file that the
 * last successful download recorded, after hashing it again. The calls must therefore come in the
 * order check, download, install on the same Updater. The remembered offers and the verified file
 * are shared between calls and guarded by one mutex, which is not held across a co_await.
 */
#include "desktop/native/updater/updater.hpp"

#include "core/net/http/curl_http_client.hpp"
#include "core/net/http/status_phrase.hpp"
#include "core/util/json.hpp"
#include "core/util/log.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifndef QUILLON_UPDATE_SERVER_ORIGIN
#error "QUILLON_UPDATE_SERVER_ORIGIN must be defined by the build"
#endif

extern char** environ;

namespace quillon {

namespace {

using Json = nlohmann::json;

// The manifest's entry for this build's platform.
constexpr const char* kPlatformKey = "linux-x86_64";
constexpr const char* kManifestPath = "/download/quillon/latest.json";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A member's text, or "" when it is absent, not a string, or its parent is not an object.
std::string text_at(const Json& parent, const char* key) {
  if (!parent.is_object()) return {};
  auto it = parent.find(key);
  if (it == parent.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Returns a reference into `parent`, or to one shared null, so lookups can be chained through
// missing levels without a check at each step. The parent must outlive the result.
const Json& member_or_null(const Json& parent, const char* key) {
  static const Json null_value;
  if (!parent.is_object()) return null_value;
  auto it = parent.find(key);
  return it == parent.end() ? null_value : *it;
}

// Compares hexadecimal text without regard to ASCII case, since a manifest may write "AB12" where
// hex() yields "ab12". Differing lengths never match, so a truncated digest is no prefix match.
bool same_digest(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(computed[i]) != lower(expected[i])) return false;
  }
  return true;
}

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes the descriptor held so far before taking over the new one; -1 stands for none.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports close's own error.
  [[nodiscard]] int close_checked() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    // The descriptor is given up even when close fails, so the destructor cannot close the same
    // number again after another thread has been handed it.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the block: if 4096 of 10000 bytes are taken, the loop continues
    // with the remaining 5904. A signal that interrupts it before anything is written only causes
    // a retry.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Write file failed: {}", errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Lower-case hexadecimal of a finished digest.
std::string hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xAF becomes "af", and a 32-byte SHA-256 becomes 64
    // characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

// SHA-256 of the file at `path`, read block by block (an installer may be gigabytes); errors
// name the step as the download's verification does.
Result<std::string> sha256_file(const std::string& path) {
  // With O_NOFOLLOW the open fails if the last path component is a symbolic link, so the digest is
  // that of the named file itself.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return fail("Open downloaded file failed: {}", errno_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("Read downloaded file failed: no SHA-256 context");
  }
  std::vector<char> block(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Read downloaded file failed: {}", errno_text(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

// Creates `dir` when missing and makes sure it is a real folder of ours with mode 0700.
Status ensure_private_dir(const std::filesystem::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return fail("no private download folder");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("{}", ec.message());
  struct stat info {};
  // lstat looks at the entry itself: a symbolic link in the folder's place fails the S_ISDIR test
  // even if it points to a folder. create_directories reports no error for a folder that already
  // exists, so the owner has to be checked here too.
  if (::lstat(dir.c_str(), &info) != 0) return fail("{}", errno_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail("the download folder is not a private folder of this user");
  }
  // The mask includes the set-id and sticky bits, so 01700 is corrected as well as 0755. A folder
  // already at exactly 0700 is left alone.
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail("{}", errno_text(errno));
  }
  return {};
}

// Builds the payload of "update-progress", in insertion order. "status" is present only in the
// final event, which is how a listener can tell a verified file from a transfer whose counts have
// merely met.
std::string progress_json(std::uint64_t downloaded, std::uint64_t total, bool ready) {
  nlohmann::ordered_json payload;
  payload["downloaded"] = downloaded;
  payload["total"] = total;
  if (ready) payload["status"] = "ready";
  return json::write_compact(payload);
}

std::optional<std::uint64_t> content_length(const net::HttpHeaders& headers) {
  auto value = net::find_header(headers, "Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, n);
  // The number must fill the whole value: "1234" gives 1234, while "12ab", an empty value or one
  // too large for 64 bits counts as no length at all.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return n;
}

constexpr int kMaxRedirects = 5;

// A reply that sends the request elsewhere (GET is repeated as GET for every one of them).
bool is_followed_redirect(const net::HttpResponse& head) {
  // A redirect status without a Location is not followed; it is handed back as the final reply and
  // then fails the callers' success test.
  const int s = head.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
         net::find_header(head.headers, "Location").has_value();
}

// The address a redirect from `from` leads to, when it may be followed: https only, or plain
// http to a loopback host where the request's own policy allows plain http (a test's loopback
// server; an installer, verified by its digest).
Result<std::string> redirect_target(const std::string& from, std::string_view location,
                                    net::SchemePolicy policy) {
  auto target = net::resolve_url(from, location);
  if (!target) return fail("redirect refused: {}", target.error());
  const std::string_view scheme = std::string_view(*target).substr(0, target->find(':'));
  if (scheme != "https" && scheme != "http") {
    return fail("redirect to a {}: address refused (only https is followed)", scheme);
  }
  // Any policy other than https_only is narrowed to loopback http here, so a redirect cannot lead
  // to plain http on another host even if the first address was allowed more.
  const net::SchemePolicy allowed = policy == net::SchemePolicy::https_only
                                        ? net::SchemePolicy::https_only
                                        : net::SchemePolicy::https_or_loopback_http;
  if (Status checked = net::check_url(*target, allowed); !checked) {
    return fail("redirect refused: {}", checked.error());
  }
  return target;
}

// A GET of `request.url` that follows up to five redirects to where redirect_target allows, all
// within one time limit (`budget`, zero: none). `request.on_head` and `on_body` see only the
// final reply; a redirect's own body is not read. The shared client itself follows none. Each
// hop carries only the URL, `max_body_bytes`, `on_head` and `on_body`: a request's credentials
// must not follow it elsewhere, and the update downloads set nothing else.
boost::asio::awaitable<Result<net::HttpResponse>> get_following_redirects(
    std::shared_ptr<net::HttpClient> client, net::HttpRequest request, net::SchemePolicy policy,
    std::chrono::milliseconds budget) {
  // One deadline covers the whole chain. With a budget of 30 s and a first hop that took 12 s, the
  // second hop gets 18 s.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::string url = std::move(request.url);
  // `redirects` counts those already followed. The requests run with values 0 to 5, six at most,
  // and a sixth redirect is an error.
  for (int redirects = 0;; ++redirects) {
    net::HttpRequest hop;
    hop.url = url;
    hop.max_body_bytes = request.max_body_bytes;
    hop.on_body = request.on_body;
    // Answering false for a redirect stops its body and keeps the caller's on_head from seeing it,
    // so state set there, such as head_seen, describes the final reply only. A missing on_head
    // accepts the reply.
    hop.on_head = [final_head = request.on_head](const net::HttpResponse& head) {
      if (is_followed_redirect(head)) return false;
      return final_head ? final_head(head) : true;
    };
    if (budget.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Kept at 1 ms or more, so that a spent budget never becomes a zero or negative timeout.
      hop.timeout = std::max(left, std::chrono::milliseconds(1));
    }
    auto reply = co_await net::async_send(client, std::move(hop));
    if (!reply || !is_followed_redirect(*reply)) co_return std::move(reply);
    if (redirects == kMaxRedirects) co_return fail("more than {} redirects", kMaxRedirects);
    // A relative Location is resolved against the address of the current hop, not against the
    // first one, which is why `url` is replaced on every round.
    auto next = redirect_target(url, *net::find_header(reply->headers, "Location"), policy);
    if (!next) co_return std::move(next).take_error();
    url = std::move(next).value();
  }
}

// One GET of the manifest and its offer for this platform (no logging, no memory).
boost::asio::awaitable<Result<std::optional<UpdateInfo>>> fetch_offer(
    std::shared_ptr<net::HttpClient> client, std::string origin, net::SchemePolicy policy,
    std::chrono::milliseconds budget) {
  // Tells a failure before the status line from one while reading the body.
  auto head_seen = std::make_shared<std::atomic<bool>>(false);
  // The callback shares ownership of head_seen, so the flag stays valid for as long as the request
  // still holds the callback.
  net::HttpRequest request;
  request.url = origin + kManifestPath;
  request.on_head = [head_seen](const net::HttpResponse& head) {
    head_seen->store(true);
    return head.success();
  };
  auto reply = co_await get_following_redirects(std::move(client), std::move(request), policy, budget);
  if (!reply) {
    // Once a status line has arrived, a transport failure is reported as a manifest that could not
    // be read; before that, including on a refused redirect, the check itself failed.
    if (head_seen->load()) co_return fail("Parse update manifest failed: {}", reply.error());
    co_return fail("Update check failed: {}", reply.error());
  }
  // An error status such as 404 means "no update offered", not a failed check; only transport and
  // parse errors reach the caller as errors.
  if (!reply->success()) co_return std::optional<UpdateInfo>{};
  json::ReadOptions read_options;
  read_options.allow_duplicate = [](std::string_view) { return true; };
  auto manifest = json::read_strict(reply->body, read_options);
  if (!manifest) co_return fail("Parse update manifest failed: {}", manifest.error());
  // Refers into `manifest`, which has to stay alive until the texts below have been copied out.
  const Json& platform = member_or_null(member_or_null(*manifest, "platforms"), kPlatformKey);
  UpdateInfo info{text_at(*manifest, "version"), text_at(*manifest, "notes"),
                  text_at(platform, "url"), text_at(platform, "sha256"),
                  text_at(*manifest, "pub_date")};
  // Version and address are the minimum for an offer. Notes, date and digest may be empty here; an
  // offer without a digest is shown but refused later by download().
  if (info.version.empty() || info.url.empty()) co_return std::optional<UpdateInfo>{};
  co_return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace

// The date is "pubDate" here although the manifest calls it "pub_date".
// update_info_from_command_arg reads these same five keys, so an offer sent out can come back and
// be matched with the remembered one; keep the two in step.
nlohmann::ordered_json to_json(const UpdateInfo& info) {
  nlohmann::ordered_json out;
  out["version"] = info.version;
  out["notes"] = info.notes;
  out["url"] = info.url;
  out["sha256"] = info.sha256;
  out["pubDate"] = info.pub_date;
  return out;
}

// The reverse of to_json, and stricter than the manifest reader: each of the five fields must be
// present and a string, though it may be empty. Additional members are ignored, and the first bad
// field in the table's order decides the error.
Result<UpdateInfo> update_info_from_command_arg(const nlohmann::json& value) {
  if (!value.is_object()) {
    return fail("invalid type: {}, expected struct UpdateInfo",
                value.is_null() ? std::string("null") : std::string(value.type_name()));
  }
  UpdateInfo info;
  const std::pair<const char*, std::string*> fields[] = {
      {"version", &info.version}, {"notes", &info.notes},     {"url", &info.url},
      {"sha256", &info.sha256},   {"pubDate", &info.pub_date},
  };
  for (const auto& [key, target] : fields) {
    auto it = value.find(key);
    if (it == value.end()) return fail("missing field `{}`", key);
    if (!it->is_string()) return fail("invalid type: {}, expected a string", it->type_name());
    *target = it->get<std::string>();
  }
  return info;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

std::string_view update_server_origin() { return QUILLON_UPDATE_SERVER_ORIGIN; }

UpdaterOptions default_updater_options() {
  UpdaterOptions options;
  options.origin = std::string(update_server_origin());
  std::filesystem::path cache;
  // A relative or empty XDG_CACHE_HOME is ignored in favour of HOME. With HOME=/home/u and no
  // XDG_CACHE_HOME, the folder is /home/u/.cache/quillon/updates.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::filesystem::path(home) / ".cache";
  }
  // With neither variable usable, download_dir is not set here. An empty folder is no error yet:
  // ensure_private_dir refuses it once a download's reply arrives.
  if (!cache.empty()) options.download_dir = cache / "quillon" / "updates";
  return options;
}

// Leaves 1.2 seconds for the result of install() to reach its caller. The flushes are needed
// because _exit runs no exit handlers or destructors and does not write out buffered stdio.
void exit_after_delay() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  log::flush();
  std::fflush(nullptr);
  ::_exit(0);
}

// A hook supplied in the options is kept; otherwise the default ends the process. It does so from
// a detached thread so that install() can return first; if no thread can be started, the delay
// runs on the caller's thread and install() never returns.
Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {
  if (!options_.after_install_started) {
    options_.after_install_started = [] {
      try {
        std::thread(exit_after_delay).detach();
      } catch (const std::system_error&) {
        // The installer already runs: end the process from here, after the same delay.
        exit_after_delay();
      }
    };
  }
}

// Built anew for each check or download, because the two use different scheme policies. The policy
// given here should be the one passed to get_following_redirects, which applies it to the
// redirects.
Result<std::shared_ptr<net::HttpClient>> Updater::build_client(net::SchemePolicy policy) const {
  net::HttpClientOptions client;
  client.timeout = options_.timeout;
  client.connect_timeout = options_.connect_timeout;
  client.scheme_policy = policy;
  client.ca_file = options_.ca_file;
  auto built = net::CurlHttpClient::create(std::move(client));
  if (!built) return fail("Update client error: {}", built.error());
  return std::shared_ptr<net::HttpClient>(std::move(built).value());
}

boost::asio::awaitable<Result<std::optional<UpdateInfo>>> Updater::check() {
  auto client = build_client(options_.manifest_policy);
  Result<std::optional<UpdateInfo>> answer = std::optional<UpdateInfo>{};
  if (client) {
    answer = co_await fetch_offer(std::move(client).value(), options_.origin,
                                  options_.manifest_policy, options_.timeout);
  } else {
    answer = std::move(client).take_error();
  }
  if (!answer) {
    log::warn("[UPDATE] check error: {}", answer.error());
  } else if (*answer) {
    const UpdateInfo& info = **answer;
    {
      std::lock_guard lock(mutex_);
      offers_.insert(info);
    }
    log::info("[UPDATE] manifest fetched: {} (pub {})", info.version, info.pub_date);
  }
  co_return answer;
}

// `events` is held by reference and used from the request's thread, so the emitter, like this
// Updater, must outlive the download.
boost::asio::awaitable<Result<std::string>> Updater::download(UpdateInfo info, Emitter& events) {
  {
    std::lock_guard lock(mutex_);
    // The offer passes through the caller on its way back here, so its address and digest are
    // accepted only if check() remembered it.
    if (offers_.count(info) == 0) {
      co_return fail("Update refused: the offer did not come from this run's update check");
    }
  }
  if (info.sha256.empty()) co_return fail("Update refused: the offer has no SHA-256 digest");
  log::info("[UPDATE] downloading v{} from {}", info.version, info.url);
  auto client = build_client(options_.installer_policy);
  if (!client) co_return std::move(client).take_error();

  const std::filesystem::path partial = options_.download_dir / kPartialName;
  const std::filesystem::path final_path = options_.download_dir / kInstallerName;

  // Shared with the request's callbacks, which run on the request's own thread.
  struct Transfer {
    bool head_seen = false;
    int status = 0;
    // on_head can only answer yes or no, so the reason it stopped the transfer is kept here and
    // returned once the request has ended.
    std::optional<Error> create_error;
    bool write_failed = false;
    Fd file;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 1;
  };
  auto transfer = std::make_shared<Transfer>();
  net::HttpRequest request;
  request.url = info.url;
  // An installer may be larger than a reply the client takes by default.
  request.max_body_bytes = std::uint64_t{4} << 30;
  request.on_head = [this, transfer, partial](const net::HttpResponse& head) {
    transfer->head_seen = true;
    transfer->status = head.status;
    // The status is tested before the disk is touched: an error page neither creates the folder
    // nor truncates an earlier partial file.
    if (!head.success()) return false;
    if (Status dir = ensure_private_dir(options_.download_dir); !dir) {
      transfer->create_error = fail("Create file failed: {}", dir.error());
      return false;
    }
    // O_TRUNC discards what an interrupted download left behind. The mode given to open is reduced
    // by the umask and ignored for an existing file, so fchmod sets it exactly; the owner's
    // execute bit is needed because install() runs this file.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0700);
    if (fd < 0 || ::fchmod(fd, 0700) != 0) {
      // The text is built before the close below, which could overwrite errno.
      transfer->create_error = fail("Create file failed: {}", errno_text(errno));
      if (fd >= 0) ::close(fd);
      return false;
    }
    transfer->file.reset(fd);
    const auto length = content_length(head.headers);
    // Without a usable, non-zero Content-Length the total stays 1, so it is never zero for a
    // listener that divides by it.
    transfer->total = (length && *length > 0) ? *length : 1;
    return true;
  };
  // Runs only after on_head has opened the file. A failed write is returned as the callback's
  // error, and write_failed marks that its text already names the step.
  request.on_body = [transfer, &events](std::string_view block) -> Status {
    if (Status written = write_all(transfer->file.get(), block); !written) {
      transfer->write_failed = true;
      return written;
    }
    transfer->downloaded += block.size();
    events.emit("update-progress", progress_json(transfer->downloaded, transfer->total, false));
    return {};
  };

  auto reply = co_await get_following_redirects(*client, std::move(request),
                                                options_.installer_policy, options_.timeout);
  // Three cases: no final reply yet is "Download failed", a disk error keeps its own text
  // unchanged, and a connection lost in the middle of the body is "Download error".
  if (!reply) {
    if (!transfer->head_seen) co_return fail("Download failed: {}", reply.error());
    if (transfer->write_failed) co_return Error{reply.error()};
    co_return fail("Download error: {}", reply.error());
  }
  if (!reply->success()) {
    co_return fail("Download failed with status {}", net::http_status_text(reply->status));
  }
  // Must be checked even though the status is a success: on_head stopped the transfer, so no file
  // is open for the fsync below.
  if (transfer->create_error) co_return std::move(*transfer->create_error);
  // The data is forced to disk before the file gets its final name, and close is checked as well
  // because some file systems report a failed write only then.
  if (::fsync(transfer->file.get()) != 0) co_return fail("Flush failed: {}", errno_text(errno));
  if (int error = transfer->file.close_checked(); error != 0) {
    co_return fail("Flush failed: {}", errno_text(error));
  }

  // The digest is taken from the file read back, not from the blocks as they arrived, so it covers
  // what was actually stored.
  auto digested = sha256_file(partial.string());
  if (!digested) co_return std::move(digested).take_error();
  const std::string digest = std::move(digested).value();
  if (!same_digest(digest, info.sha256)) {
    ::unlink(partial.c_str());
    log::warn("[UPDATE] SHA-256 mismatch: expected {}, got {}", info.sha256, digest);
    co_return fail("SHA-256 checksum mismatch \u2014 update file corrupted");
  }
  {
    // The final file is replaced now: until the rename is done, nothing may start it.
    std::lock_guard lock(mutex_);
    // Cleared before the rename: if that fails, install() refuses everything until another
    // download succeeds. Both names are in one folder, so the rename replaces the old installer in
    // a single step.
    verified_.reset();
    if (::rename(partial.c_str(), final_path.c_str()) != 0) {
      co_return fail("Create file failed: {}", errno_text(errno));
    }
    // Stores the computed digest rather than the manifest's, so it is in lower case and install()
    // can compare it with a plain !=.
    verified_ = Verified{final_path.string(), digest};
  }
  log::info("[UPDATE] downloaded {} bytes to {}", transfer->downloaded, final_path.string());
  // Sent only after verified_ is set, so a listener may call install() as soon as it sees "ready".
  // Passing the total twice makes the counts equal even when the length was unknown.
  events.emit("update-progress", progress_json(transfer->total, transfer->total, true));
  co_return final_path.string();
}

Status Updater::install(const std::string& installer_path) {
  struct stat entry {};
  if (::stat(installer_path.c_str(), &entry) != 0) {
    return fail("Installer not found: {}", installer_path);
  }
  {
    // Held while the file is hashed, so a download finishing at the same moment cannot rename a
    // new file into place halfway through. The call blocks for as long as the hashing takes.
    std::lock_guard lock(mutex_);
    if (!verified_ || verified_->path != installer_path) {
      return fail("Installer refused: not the verified update download");
    }
    auto digest = sha256_file(installer_path);
    if (!digest || *digest != verified_->digest) {
      // Forgetting the file means that a repeated call is refused at once; a new download is
      // needed. A file that can no longer be read is treated like a changed one.
      verified_.reset();
      return fail("Installer refused: the file changed after it was verified");
    }
  }
  log::info("[UPDATE] installing from {}", installer_path);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Standard streams on /dev/null, every other descriptor closed, a session of its own, no
  // signal blocked and every signal at its default action (an ignored one, such as the SIGPIPE
  // that libraries in this process ignore, would otherwise stay ignored across the exec): the
  // installer must not depend on or keep anything of ours.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so descriptors 0 to 2 already point to
  // /dev/null when everything from 3 upwards is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // The signal mask and the default set stored above take effect only with their flags set here;
  // the setters alone change nothing.
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF));
  // argv needs writable strings, so both arguments are local copies that live until posix_spawn
  // returns.
  std::string program = installer_path;
  std::string silent = "/S";
  char* argv[] = {program.data(), silent.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno. On failure verified_ is kept,
  // so the same file can be tried again, and the process is not told to end.
  if (rc != 0) return fail("Failed to start installer: {}", errno_text(rc));
  // Not waited for: the process ends shortly and the installer lives on by itself.
  options_.after_install_started();
  return {};
}

}  // namespace quillon
