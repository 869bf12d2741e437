// The optional `.env` file read at start-up.
#pragma once

#include "core/util/result.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

// The variables of a `.env` text, in file order. Lines: blank, "# comment", or
// `[export ]KEY=VALUE` with KEY made of letters, digits, '_' and '.', not starting with a digit;
// VALUE unquoted (trimmed, a " #" starts a comment), in single quotes (taken literally) or in
// double quotes (\n, \t, \r, \", \\ and \$ escapes). Parsing stops at the first malformed line
// with an error naming its number; `parsed` keeps the variables before it.
Result<void> parse_dotenv(const std::string& text, std::vector<std::pair<std::string, std::string>>& parsed);

// Looks for ".env" in `start` and then in each parent folder, and puts the variables of the
// first one taken into the process environment without replacing a variable that is already
// set. A file owned by another user than this one or root, or writable by group or others, is
// skipped with a warning naming it (the search goes on upwards). Some variables are never set
// from it: those that make this process or its children load or run other code (the dynamic
// loader's LD_*, module and driver paths of GTK, GIO, GStreamer, OpenSSL, the graphics drivers
// and the Vulkan loader, the program that opens links or launches programs, a shell's start-up
// file), those that turn off the page's sandbox or open it to a debugger (WEBKIT_*), TLS trust,
// configuration and session-key log, the session and system bus addresses, and the user's
// folders (XDG_*). Each is left out with a warning naming it, never its value; proxy settings
// are taken. Returns the file's path; fails when there is no file, it cannot be read, or a line
// is malformed (the variables before that line are set). Call before any other thread starts.
Result<std::filesystem::path> load_dotenv(const std::filesystem::path& start);

}  // namespace quillon
