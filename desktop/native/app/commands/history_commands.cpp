// The native history list and the files the user saves and opens: get_history, clear_history,
// undo_clear_history, save_translations, save_translations_raw, read_file_content, save_tts_as.
//
// File errors carry the system's own description of the failure ("Permission denied"). A
// history file replaces the old one only once it is whole on the disk (a new file in the same
// folder, renamed over it), since the page saves an appended history by writing the old text
// and the new together: a failed or interrupted write must never lose what was saved before.
// A path the user chose that is a link keeps pointing where it did: the file it names is the
// one replaced. Speech files are written in place (created, or truncated and rewritten).
#include "desktop/native/app/commands/register_commands.hpp"

#include "core/util/log.hpp"
#include "desktop/native/config/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quillon {

namespace {

using History = std::vector<HistoryEntry>;

std::string errno_text(int error) { return std::generic_category().message(error); }

// Creates the file or replaces its whole content with `bytes`.
Status write_whole_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error{errno_text(errno)};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Error{errno_text(error)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failed close can be the first report of a failed write (a full disk on some file systems).
  if (::close(fd) != 0) return Error{errno_text(errno)};
  return {};
}

// Replaces the history file at `path` (or the file a link there names) with `text`.
Status write_history_file(const std::string& path, std::string_view text) {
  auto target = config_io::final_target(path);
  if (!target) return std::move(target).take_error();
  return config_io::write_file_atomic(*target, text);
}

// Little-endian fields of the WAV header, written at `at`.
void put_u32(std::array<std::uint8_t, 44>& header, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u16(std::array<std::uint8_t, 44>& header, std::size_t at, std::uint16_t value) {
  header[at] = static_cast<std::uint8_t>(value);
  header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put_tag(std::array<std::uint8_t, 44>& header, std::size_t at, const char (&tag)[5]) {
  for (std::size_t i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(tag[i]);
}

// The WAV file of stored speech: the 44-byte header, then `pcm` unchanged.
std::vector<std::uint8_t> speech_wav_file(const std::vector<std::uint8_t>& pcm) {
  // The stored speech is always 16-bit mono at 24000 Hz: 48000 bytes a second, 2 per frame.
  const auto data_length = static_cast<std::uint32_t>(pcm.size());
  std::array<std::uint8_t, 44> header{};
  put_tag(header, 0, "RIFF");
  put_u32(header, 4, data_length + 36);
  put_tag(header, 8, "WAVE");
  put_tag(header, 12, "fmt ");
  put_u32(header, 16, 16);
  put_u16(header, 20, 1);
  put_u16(header, 22, 1);
  put_u32(header, 24, 24000);
  put_u32(header, 28, 48000);
  put_u16(header, 32, 2);
  put_u16(header, 34, 16);
  put_tag(header, 36, "data");
  put_u32(header, 40, data_length);
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.resize(header.size() + pcm.size());
  if (!pcm.empty()) std::memcpy(out.data() + header.size(), pcm.data(), pcm.size());
  return out;
}

}  // namespace

Status register_history_commands(CommandRegistry& registry, const TranslateState& state) {
  auto history = state.history;
  auto backup = state.history_backup;
  auto next_id = state.next_history_id;
  auto tts = state.last_tts_audio;

  if (auto s = registry.add("get_history",
                            [history] {
                              const History copy = history->get();
                              nlohmann::ordered_json out = nlohmann::ordered_json::array();
                              for (const auto& entry : copy) out.push_back(to_json(entry));
                              return out;
                            });
      !s) {
    return s;
  }

  // One lock at a time: the list is copied, backed up, emptied, and the id reset.
  if (auto s = registry.add("clear_history",
                            [history, backup, next_id] {
                              History copy = history->get();
                              backup->set(std::move(copy));
                              history->set({});
                              next_id->set(0);
                            });
      !s) {
    return s;
  }

  // Locks nest in the order backup, next id, history (the only place two are held).
  if (auto s = registry.add(
          "undo_clear_history",
          [history, backup, next_id]() -> Status {
            return backup->with([&](std::optional<History>& held) -> Status {
              if (!held) return Error{"Nothing to undo"};
              History restored = std::move(*held);
              held.reset();
              std::uint32_t next = 1;
              if (!restored.empty()) {
                std::uint32_t highest = 0;
                for (const auto& entry : restored) highest = std::max(highest, entry.id);
                next = highest + 1;
              }
              next_id->set(next);
              history->set(std::move(restored));
              return {};
            });
          });
      !s) {
    return s;
  }

  // The list stays locked while its file is written, so the file matches one state of the list.
  if (auto s = registry.add(
          "save_translations",
          [history](const std::string& path) -> Status {
            return history->with([&](const History& list) -> Status {
              std::string text;
              for (const auto& entry : list) {
                if (config_io::trim_white_space(entry.text).empty()) continue;
                text += entry.text;
                text += "\n\n";
              }
              if (auto written = write_history_file(path, text); !written) {
                return fail("Failed to save: {}", written.error());
              }
              log::info("[SAVE] Saved translations to {}", path);
              return {};
            });
          });
      !s) {
    return s;
  }

  if (auto s = registry.add("save_translations_raw",
                            [](const std::string& path, const std::string& content) -> Status {
                              if (auto written = write_history_file(path, content); !written) {
                                return fail("Failed to save: {}", written.error());
                              }
                              log::info("[SAVE] Saved raw translations to {}", path);
                              return {};
                            });
      !s) {
    return s;
  }

  // Nothing at the path reads as an empty file; any other failure to look at it is an error, so
  // that the page's append-and-save never overwrites a file it could not read.
  if (auto s = registry.add("read_file_content",
                            [](const std::string& path) -> Result<std::string> {
                              struct stat info {};
                              if (::stat(path.c_str(), &info) != 0) {
                                const int error = errno;
                                if (error == ENOENT || error == ENOTDIR) return std::string();
                                return fail("Failed to read: {}", errno_text(error));
                              }
                              auto text = config_io::read_text_file(path);
                              if (!text) return fail("Failed to read: {}", text.error());
                              return std::move(text).value();
                            });
      !s) {
    return s;
  }

  // The speech is taken out for the write; when the write fails it goes back, unless newer
  // speech was stored meanwhile, so that a retry to another place can still succeed.
  return registry.add(
      "save_tts_as",
      [tts](const std::string& dest, const std::string& /*voice*/) -> Result<std::string> {
        std::optional<std::vector<std::uint8_t>> taken =
            tts->with([](std::optional<std::vector<std::uint8_t>>& held) {
              return std::exchange(held, std::nullopt);
            });
        if (!taken) return Error{"No TTS audio available. Generate TTS first."};
        const std::vector<std::uint8_t> file = speech_wav_file(*taken);
        const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
        if (auto written = write_whole_file(dest, bytes); !written) {
          tts->with([&](std::optional<std::vector<std::uint8_t>>& held) {
            if (!held) held = std::move(taken);
          });
          return fail("Failed to write: {}", written.error());
        }
        return dest;
      });
}

}  // namespace quillon
