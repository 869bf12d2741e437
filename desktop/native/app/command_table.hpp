// The page's commands: every name the page may call, its argument keys and types in reading
// order, and whether it runs on the command thread or as a task on the async pool.
//
// The table is fixed at build time; a command's body is added separately (CommandRegistry), and
// a name whose body is not registered answers like an unknown one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// The type of one argument as the page sends it.
enum class ArgType {
  text,                // JSON string
  number,              // any JSON number, read as a 32-bit float
  unsigned_integer,    // JSON integer 0 ..= 2^64-1; negatives and fractions are refused
  boolean,             // JSON true / false
  optional_text,       // JSON string; a missing key or null gives none
  optional_u32,        // JSON integer 0 ..= 2^32-1; a missing key or null gives none
  number_list,         // JSON array of numbers
  named_number_lists,  // JSON array of [string, array of numbers]
  app_config,          // the persisted settings record
  app_settings,        // the in-memory settings record
  update_info,         // the offered update record
};

// True for the types whose key may be missing or null.
[[nodiscard]] constexpr bool is_optional(ArgType type) noexcept {
  return type == ArgType::optional_text || type == ArgType::optional_u32;
}

// Name of the type for diagnostics ("text", "number", ...).
[[nodiscard]] std::string_view arg_type_name(ArgType type) noexcept;

struct ArgSpec {
  std::string_view key;  // camelCase key in the page's argument object
  ArgType type;
};

// Synchronous commands run one at a time, in arrival order, on the command thread; asynchronous
// ones run as coroutines on the async pool, concurrently with each other and with the former.
enum class CommandKind { sync, async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;  // in reading order
};

// All commands of the page, sorted by name. Built on first use; safe from any thread.
[[nodiscard]] const std::vector<CommandSpec>& command_table();

// The row of `name` (whole name, byte for byte, case-sensitive), or nullptr.
[[nodiscard]] const CommandSpec* find_command(std::string_view name);

}  // namespace quillon
