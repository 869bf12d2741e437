// The self-updater: the update check, the installer's download and verification, and the
// hand-over to the installer that ends this process.
//
// Trust: the manifest comes over https only (its digest is what makes the installer trusted);
// the installer may come over http or https because its SHA-256 is checked. Both follow up to
// five redirects, each to an https address only (plain http only to a loopback host, where the
// request's own policy allows plain http); any other redirect fails the request. `download` accepts
// only an offer that `check` returned during this run, and `install` starts only the file that
// this updater's last verified download produced, after checking its digest again. Downloads go
// to a private folder (mode 0700), are written as a partial file and get their final name only
// once the digest matched.
//
// Thread-safety: one Updater may serve any number of calls at once from any threads; the memory
// of offers and of the last verified download has a lock of its own. Callers keep to one
// download at a time (two would write the same partial file).
#pragma once

#include "core/engine/emitter.hpp"
#include "core/net/http/http_client.hpp"
#include "core/util/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace quillon {

// The offered update. `pub_date` is written as "pubDate".
struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string url;
  std::string sha256;  // hexadecimal, may be empty (such an offer is never downloaded)
  std::string pub_date;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
  friend bool operator<(const UpdateInfo& a, const UpdateInfo& b) {
    return std::tie(a.version, a.notes, a.url, a.sha256, a.pub_date) <
           std::tie(b.version, b.notes, b.url, b.sha256, b.pub_date);
  }
};

// {"version","notes","url","sha256","pubDate"}, every value a string, in that order.
[[nodiscard]] nlohmann::ordered_json to_json(const UpdateInfo& info);

// Reads the five string keys of an UpdateInfo object; other keys are ignored. The error is the
// cause: "invalid type: <found>, expected struct UpdateInfo" for a non-object, "missing field
// `<key>`", or "invalid type: <found>, expected a string" for a value of another type.
[[nodiscard]] Result<UpdateInfo> update_info_from_command_arg(const nlohmann::json& value);

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The program's own update server origin (a build constant, https).
[[nodiscard]] std::string_view update_server_origin();

struct UpdaterOptions {
  // Origin of the update server: "https://host[:port]" (tests: a loopback http origin with
  // `manifest_policy` https_or_loopback_http).
  std::string origin;
  net::SchemePolicy manifest_policy = net::SchemePolicy::https_only;
  net::SchemePolicy installer_policy = net::SchemePolicy::http_or_https;
  std::string ca_file;  // trusted CAs instead of the system's; empty: the system store
  // Whole request, connecting to the body's end; and connecting alone.
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connect_timeout{10000};
  // The private download folder; created with mode 0700 when missing.
  std::filesystem::path download_dir;
  // Runs once an installer has started; the default sleeps 1.2 s on a detached thread and then
  // ends the process with exit code 0 (log flushed, no static destructors).
  std::function<void()> after_install_started;
};

// Options for this program: the build's origin, https only, downloads under the user's cache
// folder ($XDG_CACHE_HOME or ~/.cache, then quillon/updates).
[[nodiscard]] UpdaterOptions default_updater_options();

// Sleeps 1.2 s, then ends the process with exit code 0. Does not return.
[[noreturn]] void exit_after_delay();

class Updater {
 public:
  explicit Updater(UpdaterOptions options);

  // The manifest's offer for this platform, or nothing (no 2xx reply, no version or url).
  // Errors: "Update client error: {}", "Update check failed: {}", "Parse update manifest
  // failed: {}".
  [[nodiscard]] boost::asio::awaitable<Result<std::optional<UpdateInfo>>> check();

  // Downloads and verifies `info`'s installer, emitting "update-progress" on `events`; answers
  // the verified file's full path.
  [[nodiscard]] boost::asio::awaitable<Result<std::string>> download(UpdateInfo info,
                                                                     Emitter& events);

  // Starts the verified installer with the single argument "/S" in a session of its own, then
  // runs `after_install_started`. Errors: "Installer not found: {}", "Installer refused: {}",
  // "Failed to start installer: {}".
  [[nodiscard]] Status install(const std::string& installer_path);

  // The final and the partial file names inside the download folder.
  static constexpr std::string_view kInstallerName = "Quillon_1.0.0_x64-setup.exe";
  static constexpr std::string_view kPartialName = "Quillon_1.0.0_x64-setup.exe.part";

 private:
  struct Verified {
    std::string path;
    std::string digest;  // lower case
  };

  [[nodiscard]] Result<std::shared_ptr<net::HttpClient>> build_client(
      net::SchemePolicy policy) const;

  UpdaterOptions options_;
  mutable std::mutex mutex_;
  std::set<UpdateInfo> offers_;       // every offer `check` returned in this run
  std::optional<Verified> verified_;  // the last verified download
};

}  // namespace quillon
