/*
 * Converts single JSON values into the C++ types that command bodies take, and words the errors
 * when that fails. read_arg first calls find_arg to locate a key, then the ArgReader for its type;
 * both return only a cause, which read_arg wraps with arg_error_text. The functions share no
 * state, and each reader tests the JSON kind before calling get, so a mismatch becomes an error
 * value and not a library exception.
 */
#include "desktop/native/app/command_args.hpp"

#include "core/engine/engine_state.hpp"
#include "core/util/json.hpp"

#include <fmt/format.h>

#include <limits>

namespace quillon {

namespace {

using Json = nlohmann::json;

Result<float> read_f32(const Json& value) {
  // Integers count as numbers too, so 3 reads as 3.0, while the string "3" is rejected.
  if (!value.is_number()) return Error{invalid_type_cause(value, "f32")};
  return value.get<float>();
}

// An integer of at most `max`; negative integers are out of range, fractions of the wrong type.
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view what) {
  // Tested first because is_number_integer is also true for unsigned values. Read as int64,
  // 18446744073709551615 would turn into -1 and be refused.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return Error{invalid_value_cause(value, what)};
    return n;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // The sign test must come before the cast: -1 cast to uint64 is 18446744073709551615, which is
    // not above the u64 maximum and would pass.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return Error{invalid_value_cause(value, what)};
    return static_cast<std::uint64_t>(n);
  }
  // Fractions end here, and so does 1.0, because it is stored as floating point.
  return Error{invalid_type_cause(value, what)};
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", json::format_f64(value.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", quote_escaped(value.get<std::string>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    // Leaves the switch for the fallback text below.
    case Json::value_t::discarded: break;
  }
  return "value";
}

std::string arg_error_text(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key_cause(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_cause(std::string_view command, std::string_view key) {
  return fmt::format(
      "command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string invalid_type_cause(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_cause(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

Result<const Json*> find_arg(std::string_view command, const Json& args, std::string_view key,
                             bool optional) {
  // Checked before `optional`, so a bytes payload is an error even for a key that may be absent.
  if (args.is_binary()) return Error{bytes_payload_cause(command, key)};
  if (args.is_object()) {
    // Points into `args`, which must outlive the result. A key holding null counts as found:
    // read_arg turns it into an empty value for optional types, and required types fail in their
    // reader.
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  if (optional) return static_cast<const Json*>(nullptr);
  return Error{missing_key_cause(command, key)};
}

Result<std::string> ArgReader<std::string>::read(const Json& value) {
  if (!value.is_string()) return Error{invalid_type_cause(value, "a string")};
  return value.get<std::string>();
}

Result<float> ArgReader<float>::read(const Json& value) { return read_f32(value); }

Result<std::uint64_t> ArgReader<std::uint64_t>::read(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<bool> ArgReader<bool>::read(const Json& value) {
  if (!value.is_boolean()) return Error{invalid_type_cause(value, "a boolean")};
  return value.get<bool>();
}

// Null never reaches this reader through read_arg; called directly with null, it reports an
// invalid type.
Result<std::optional<std::string>> ArgReader<std::optional<std::string>>::read(const Json& value) {
  auto text = ArgReader<std::string>::read(value);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(text).value());
}

Result<std::optional<std::uint32_t>> ArgReader<std::optional<std::uint32_t>>::read(
    const Json& value) {
  // The limit makes the cast below lossless: 4294967296 is refused as an invalid value instead of
  // wrapping to 0.
  auto n = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::move(n).take_error();
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

Result<std::vector<float>> ArgReader<std::vector<float>>::read(const Json& value) {
  if (!value.is_array()) return Error{invalid_type_cause(value, "a sequence")};
  std::vector<float> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto n = read_f32(element);
    // One bad element rejects the whole list, and the cause does not give its position.
    if (!n) return std::move(n).take_error();
    out.push_back(*n);
  }
  return out;
}

Result<std::vector<NamedNumbers>> ArgReader<std::vector<NamedNumbers>>::read(const Json& value) {
  constexpr std::string_view pair = "a tuple of size 2";
  if (!value.is_array()) return Error{invalid_type_cause(value, "a sequence")};
  std::vector<NamedNumbers> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_array()) return Error{invalid_type_cause(element, pair)};
    // Must precede the indexing below, since reading past the end of a const JSON array is
    // undefined.
    if (element.size() < 2) return fail("invalid length {}, expected {}", element.size(), pair);
    auto name = ArgReader<std::string>::read(element[0]);
    if (!name) return std::move(name).take_error();
    auto numbers = ArgReader<std::vector<float>>::read(element[1]);
    if (!numbers) return std::move(numbers).take_error();
    // Surplus elements are reported last, so [1, [2], 3] fails on its name, while ["a", [2], 3]
    // gives "invalid length 3".
    if (element.size() > 2) {
      return fail("invalid length {}, expected fewer elements in array", element.size());
    }
    out.push_back(NamedNumbers{std::move(name).value(), std::move(numbers).value()});
  }
  return out;
}

}  // namespace quillon
