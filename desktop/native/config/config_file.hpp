// config.json: read once at start-up, created on the first run from the installation's
// default_config.json, rewritten whole on each save. The held AppConfig is the truth during a
// run; changes made to the file by others are not seen and are overwritten by the next save.
//
// Threads: load_config_file and init_config_from_resource run on the main thread during
// start-up; write_config_file runs in save_config after the config lock was released. None
// takes a lock.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/config/app_config.hpp"

#include <filesystem>

namespace quillon {

// Full path of config.json in the "Quillon" folder. Creates that folder (and missing parents)
// on every call, ignoring failure. Never fails.
[[nodiscard]] std::filesystem::path config_path();

// The saved record, or the defaults when the file is absent, unreadable or does not parse (each
// case logged). Never writes the file.
[[nodiscard]] AppConfig load_config_file();

// First run only: when config.json does not exist, writes it from
// <resource_dir>/resources/default_config.json in the file form (unknown members dropped, keys in
// declared order), or from the defaults when that file cannot be read; writes nothing when it
// does not parse. Never fails; failures of the write are ignored.
void init_config_from_resource(const std::filesystem::path& resource_dir);

// Writes the record's file form to config.json (temporary file + rename, so a failed write
// leaves the old file whole) and logs the outcome. Returns the failure so that save_config can
// report it; the cause is the system's error text.
Status write_config_file(const AppConfig& config);

}  // namespace quillon
