// Reading a command's arguments from the page's argument object.
//
// Each argument is read by its key and type in the table's order; the first one that is missing
// (and not optional) or mistyped rejects the call with the shell's argument error
//   "invalid args `<key>` for command `<command>`: <cause>"
// and the body does not run. Keys the command does not read are ignored.
//
// Causes, in the JSON reader's words:
//   "command <command> missing required key <key>"
//   "command <command> expected a value for key <key> but the IPC call used a bytes payload"
//   "invalid type: <found>, expected <what>"    e.g. invalid type: string "1", expected f32
//   "invalid value: <found>, expected <what>"   e.g. invalid value: integer `-1`, expected u64
//   "invalid length <n>, expected <what>"
// None of them quotes more of the input than the one offending value's kind and, for a scalar,
// its value; argument objects as a whole are never logged or echoed (they carry keys).
//
// Thread-safety: every function is reentrant.
#pragma once

#include "core/util/result.hpp"
#include "desktop/native/app/command_table.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace quillon {

// One element of a `named_number_lists` argument: a name and its numbers (a custom preset).
struct NamedNumbers {
  std::string name;
  std::vector<float> values;
  friend bool operator==(const NamedNumbers&, const NamedNumbers&) = default;
};

// Reads one present, non-null argument value of type T; the error is the cause text.
// Specialised here for the table's plain types. The record types get theirs beside the code
// that registers their commands, for example:
//   template <> struct ArgReader<AppConfig> {
//     static constexpr ArgType type = ArgType::app_config;
//     static Result<AppConfig> read(const nlohmann::json& value);
//   };
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static constexpr ArgType type = ArgType::text;
  static Result<std::string> read(const nlohmann::json& value);
};
template <>
struct ArgReader<float> {
  static constexpr ArgType type = ArgType::number;
  static Result<float> read(const nlohmann::json& value);
};
template <>
struct ArgReader<std::uint64_t> {
  static constexpr ArgType type = ArgType::unsigned_integer;
  static Result<std::uint64_t> read(const nlohmann::json& value);
};
template <>
struct ArgReader<bool> {
  static constexpr ArgType type = ArgType::boolean;
  static Result<bool> read(const nlohmann::json& value);
};
template <>
struct ArgReader<std::optional<std::string>> {
  static constexpr ArgType type = ArgType::optional_text;
  static Result<std::optional<std::string>> read(const nlohmann::json& value);
};
template <>
struct ArgReader<std::optional<std::uint32_t>> {
  static constexpr ArgType type = ArgType::optional_u32;
  static Result<std::optional<std::uint32_t>> read(const nlohmann::json& value);
};
template <>
struct ArgReader<std::vector<float>> {
  static constexpr ArgType type = ArgType::number_list;
  static Result<std::vector<float>> read(const nlohmann::json& value);
};
template <>
struct ArgReader<std::vector<NamedNumbers>> {
  static constexpr ArgType type = ArgType::named_number_lists;
  static Result<std::vector<NamedNumbers>> read(const nlohmann::json& value);
};

// The shell's argument error for `key` of `command` with its cause.
[[nodiscard]] std::string arg_error_text(std::string_view command, std::string_view key,
                                         std::string_view cause);

// Cause texts, for readers of record types.
[[nodiscard]] std::string missing_key_cause(std::string_view command, std::string_view key);
[[nodiscard]] std::string bytes_payload_cause(std::string_view command, std::string_view key);
// "invalid type: <found>, expected <expected>"
[[nodiscard]] std::string invalid_type_cause(const nlohmann::json& found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
[[nodiscard]] std::string invalid_value_cause(const nlohmann::json& found, std::string_view expected);
// How the reader names a value in a cause: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map", "byte array".
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);

// Where the value of `key` is: the value, nullptr for an absent optional key, or the cause text
// (missing required key, bytes payload). An argument object that is not a JSON object has no keys.
[[nodiscard]] Result<const nlohmann::json*> find_arg(std::string_view command,
                                                     const nlohmann::json& args,
                                                     std::string_view key, bool optional);

// Reads `key` of type T; the error is the whole argument error text.
template <class T>
[[nodiscard]] Result<T> read_arg(std::string_view command, const nlohmann::json& args,
                                 std::string_view key) {
  constexpr bool optional = is_optional(ArgReader<T>::type);
  auto found = find_arg(command, args, key, optional);
  if (!found) return Error{arg_error_text(command, key, found.error())};
  const nlohmann::json* value = *found;
  if constexpr (optional) {
    if (value == nullptr || value->is_null()) return T{};
  }
  auto read = ArgReader<T>::read(*value);
  if (!read) return Error{arg_error_text(command, key, read.error())};
  return read;
}

namespace detail {

template <class Tuple, std::size_t I = 0>
Status read_each(std::string_view command, const std::vector<ArgSpec>& specs,
                 const nlohmann::json& args, Tuple& out) {
  if constexpr (I == std::tuple_size_v<Tuple>) {
    return {};
  } else {
    using T = std::tuple_element_t<I, Tuple>;
    auto value = read_arg<T>(command, args, specs[I].key);
    if (!value) return std::move(value).take_error();
    std::get<I>(out) = std::move(value).value();
    return read_each<Tuple, I + 1>(command, specs, args, out);
  }
}

}  // namespace detail

// Reads every argument of `spec` in order into a tuple of the body's parameter types; stops at
// the first failure. The caller has checked that the types match the row (CommandRegistry does).
template <class... A>
[[nodiscard]] Result<std::tuple<A...>> read_args(const CommandSpec& spec,
                                                 const nlohmann::json& args) {
  std::tuple<A...> out;
  if (auto read = detail::read_each(spec.name, spec.args, args, out); !read) {
    return std::move(read).take_error();
  }
  return out;
}

}  // namespace quillon
