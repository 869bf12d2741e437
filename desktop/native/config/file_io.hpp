// File helpers of the settings files. Error texts are the system's own description of the
// failure ("Is a directory", "Permission denied"), without the path or a prefix, so that callers
// can reply or log them as they stand.
#pragma once

#include "core/util/result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::config_io {

// True when the entry's metadata can be read (it exists and its folder can be searched).
[[nodiscard]] bool entry_exists(const std::filesystem::path& path);

// Creates the folder and its missing parents; an existing folder is success.
[[nodiscard]] Status create_folders(const std::filesystem::path& folder);

// The whole file as UTF-8 text. Fails on an I/O error, on a folder, and on bytes that are not
// UTF-8 ("stream did not contain valid UTF-8").
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file's content with `bytes` so that no reader ever sees a shortened file: the
// bytes go to a new file in the same folder, are flushed to the disk, and that file is renamed
// over `path`. An existing `path` must itself be writable (a folder or a write-protected file
// fails as a direct write would). A new file gets the usual mode (0666 less the umask), or stays
// owner-only (0600) when the umask cannot be read; a replaced one keeps its mode, owner and group
// (failing when they cannot be kept). On failure the old file is untouched and no temporary file
// stays. A `path` that is a link is replaced by a file (see final_target); one that names a
// device or a pipe is written to directly.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The path that `path` finally names once every link in its last component is followed
// (relative links from their own folder): `path` itself when it is no link or nothing is there.
// Fails on a loop of links ("Too many levels of symbolic links").
[[nodiscard]] Result<std::filesystem::path> final_target(const std::filesystem::path& path);

// The file-creation mask given on the "Umask:" line of a /proc/<pid>/status text (octal, at
// most 0777); nothing when the text has no such line or its value is not one.
[[nodiscard]] std::optional<mode_t> umask_in_status(std::string_view status);

// Removes Unicode White_Space from both ends of UTF-8 text.
[[nodiscard]] std::string trim_white_space(std::string_view text);

}  // namespace quillon::config_io
