// Turning a command body's outcome into the reply the page receives.
//
// A result becomes its compact JSON; a body without a result value replies null; an error
// becomes a JSON string holding the error text (the promise is rejected with it).
#pragma once

#include "core/util/json.hpp"
#include "core/util/result.hpp"
#include "desktop/native/app/command_message.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillon {

// Compact JSON text that a body has written itself (records whose number form matters).
struct RawJson {
  std::string text;
};

// The rejection of a call with `message` (a JSON string value).
[[nodiscard]] CommandOutcome reject_with(std::string_view message);

// Writes a body's result value as compact JSON (json::write_compact: invalid UTF-8 is replaced,
// never thrown). Specialised for the plain result types here; record results get theirs beside
// their registration, or are returned as nlohmann JSON or RawJson. A float result is written in
// its shortest 32-bit form (0.3f as 0.3, a whole value as -12.0, non-finite as null).
template <class T, class = void>
struct ReplyWriter;

template <>
struct ReplyWriter<RawJson> {
  static std::string write(const RawJson& value) { return value.text; }
};
template <>
struct ReplyWriter<nlohmann::json> {
  static std::string write(const nlohmann::json& value) { return json::write_compact(value); }
};
template <>
struct ReplyWriter<nlohmann::ordered_json> {
  static std::string write(const nlohmann::ordered_json& value) {
    return json::write_compact(value);
  }
};
template <>
struct ReplyWriter<std::string> {
  static std::string write(const std::string& value) {
    return json::write_compact(nlohmann::json(value));
  }
};
template <>
struct ReplyWriter<float> {
  static std::string write(float value) { return json::format_f32(value); }
};
template <>
struct ReplyWriter<double> {
  static std::string write(double value) { return json::format_f64(value); }
};
template <>
struct ReplyWriter<bool> {
  static std::string write(bool value) { return value ? "true" : "false"; }
};
template <class T>
struct ReplyWriter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string write(T value) { return nlohmann::json(value).dump(); }
};
template <class T>
struct ReplyWriter<std::optional<T>> {
  static std::string write(const std::optional<T>& value) {
    return value ? ReplyWriter<T>::write(*value) : std::string("null");
  }
};
template <class T>
struct ReplyWriter<std::vector<T>> {
  static std::string write(const std::vector<T>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out += ',';
      out += ReplyWriter<T>::write(values[i]);
    }
    out += ']';
    return out;
  }
};

namespace detail {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

}  // namespace detail

// The outcome of a body that returned `value`: void (no value), Status, Result<T> or a plain T.
template <class R>
[[nodiscard]] CommandOutcome to_outcome(R&& value) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!value) return reject_with(value.error());
    return CommandOutcome{true, "null"};
  } else if constexpr (detail::is_result<T>::value) {
    if (!value) return reject_with(value.error());
    return CommandOutcome{true, ReplyWriter<std::remove_cvref_t<decltype(*value)>>::write(*value)};
  } else {
    return CommandOutcome{true, ReplyWriter<T>::write(value)};
  }
}

}  // namespace quillon
