// Reading settings records (AppConfig, AppSettings) from JSON by one set of rules: an object
// with members in any order (unknown ones skipped, every field required unless optional, the
// first missing one in declared order reported), or an array of all fields in declared order.
// Internal to quillon_config.
#pragma once

#include "core/util/json.hpp"
#include "core/util/result.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quillon::config_detail {

template <class Record>
struct Field {
  std::string_view name;
  std::variant<std::string Record::*, double Record::*, float Record::*, bool Record::*,
               std::int32_t Record::*, std::optional<std::int32_t> Record::*>
      member;
};

// Where a read stopped: a member (by key), an array element (by index) or the whole value.
struct Where {
  enum class Kind { Whole, Member, Element } kind = Kind::Whole;
  std::string key;
  std::size_t index = 0;
};

// Turns a stop place into the tail of an error text (" at line 3 column 14", or nothing).
using Locate = std::function<std::string(const Where&)>;

// How a value found in place of a field is described in type errors.
template <class J>
std::string describe(const J& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.template get<bool>());
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.template get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.template get<std::int64_t>());
  if (v.is_number_float()) {
    const double d = v.template get<double>();
    return fmt::format("floating point `{}`",
                       std::isfinite(d) ? json::format_f64(d) : json::format_log_number(d));
  }
  if (v.is_string()) return fmt::format("string {}", json::write_compact(nlohmann::json(v.template get<std::string>())));
  if (v.is_object()) return "map";
  return "sequence";
}

template <class J>
Error type_error(const J& found, std::string_view wanted) {
  return fail("invalid type: {}, expected {}", describe(found), wanted);
}

// Reads one value into its field; the error text carries no position.
template <class Record, class J>
Status read_field(Record& record, const Field<Record>& field, const J& v) {
  struct Visitor {
    Record& record;
    const J& v;
    Status operator()(std::string Record::*m) const {
      if (!v.is_string()) return type_error(v, "a string");
      record.*m = v.template get<std::string>();
      return {};
    }
    Status operator()(double Record::*m) const {
      if (!v.is_number()) return type_error(v, "a 64-bit float");
      const double d = v.template get<double>();
      if (!std::isfinite(d)) return fail("invalid value: {}, expected a finite 64-bit float", describe(v));
      record.*m = d;
      return {};
    }
    Status operator()(float Record::*m) const {
      if (!v.is_number()) return type_error(v, "a 32-bit float");
      const auto f = static_cast<float>(v.template get<double>());
      if (!std::isfinite(f)) return fail("invalid value: {}, expected a finite 32-bit float", describe(v));
      record.*m = f;
      return {};
    }
    Status operator()(bool Record::*m) const {
      if (!v.is_boolean()) return type_error(v, "a boolean");
      record.*m = v.template get<bool>();
      return {};
    }
    Result<std::int32_t> int32() const {
      if (!v.is_number_integer()) return type_error(v, "a 32-bit integer");
      constexpr auto kMax = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());
      constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min());
      if (v.is_number_unsigned()) {
        const auto u = v.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(kMax)) {
          return fail("invalid value: integer `{}`, expected a 32-bit integer", u);
        }
        return static_cast<std::int32_t>(u);
      }
      const auto i = v.template get<std::int64_t>();
      if (i < kMin || i > kMax) return fail("invalid value: integer `{}`, expected a 32-bit integer", i);
      return static_cast<std::int32_t>(i);
    }
    Status operator()(std::int32_t Record::*m) const {
      auto i = int32();
      if (!i) return std::move(i).take_error();
      record.*m = *i;
      return {};
    }
    Status operator()(std::optional<std::int32_t> Record::*m) const {
      if (v.is_null()) {
        record.*m = std::nullopt;
        return {};
      }
      auto i = int32();
      if (!i) return std::move(i).take_error();
      record.*m = *i;
      return {};
    }
  };
  return std::visit(Visitor{record, v}, field.member);
}

// The record as a JSON object, members in the table's order. 32-bit floats keep their 32-bit
// text (0.3f is written 0.3); an absent optional is null.
template <class Record, std::size_t N>
nlohmann::ordered_json write_record(const Record& record, const std::array<Field<Record>, N>& fields) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& field : fields) {
    auto& slot = out[std::string(field.name)];
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, float>) {
            slot = json::exact_f32(value);
          } else if constexpr (std::is_same_v<V, std::optional<std::int32_t>>) {
            slot = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
          } else {
            slot = value;
          }
        },
        field.member);
  }
  return out;
}

// The dispatcher's argument error around a reader's text.
inline Error argument_error(std::string_view key, std::string_view command, std::string_view cause) {
  return fail("invalid args `{}` for command `{}`: {}", key, command, cause);
}

template <class Record>
bool is_optional(const Field<Record>& field) {
  return std::holds_alternative<std::optional<std::int32_t> Record::*>(field.member);
}

// The record from `v`, or the first fault with its place appended by `locate`.
template <class Record, std::size_t N, class J>
Result<Record> read_record(const J& v, const std::array<Field<Record>, N>& fields,
                           std::string_view record_name, const Locate& locate) {
  Record record{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t f = 0; f < N; ++f) {
        if (fields[f].name != it.key()) continue;
        if (Status s = read_field(record, fields[f], it.value()); !s) {
          return Error{s.error() + locate(Where{Where::Kind::Member, it.key(), 0})};
        }
        seen[f] = true;
        break;
      }
    }
    for (std::size_t f = 0; f < N; ++f) {
      if (!seen[f] && !is_optional(fields[f])) {
        return Error{fmt::format("missing field `{}`", fields[f].name) + locate(Where{})};
      }
    }
    return record;
  }
  if (v.is_array()) {
    if (v.size() != N) {
      return Error{fmt::format("invalid length {}, expected {} values", v.size(), N) + locate(Where{})};
    }
    for (std::size_t f = 0; f < N; ++f) {
      if (Status s = read_field(record, fields[f], v[f]); !s) {
        return Error{s.error() + locate(Where{Where::Kind::Element, {}, f})};
      }
    }
    return record;
  }
  return Error{type_error(v, fmt::format("the record {}", record_name)).message + locate(Where{})};
}

// Reads a record from JSON text with the strict reader. Every error ends with " at line L column
// C": the place where reading stopped (the end of the faulty member or element, or of the whole
// value). A field's key given twice is named in the duplicate error; other repeats are refused
// with the reader's own text.
template <class Record, std::size_t N>
Result<Record> read_record_text(std::string_view text, const std::array<Field<Record>, N>& fields,
                                std::string_view record_name) {
  std::map<std::string, json::Position, std::less<>> member_end;
  std::map<std::size_t, json::Position> element_end;
  json::Position whole_end;
  json::ReadOptions options;
  options.on_value = [&](const json::ValueEnd& end) {
    if (end.depth == 0) {
      whole_end = end.last;
    } else if (end.depth == 1 && end.in_object) {
      member_end[std::string(end.key)] = end.last;
    } else if (end.depth == 1) {
      element_end[end.index] = end.last;
    }
  };
  auto outcome = json::read_strict_ordered_detailed(text, options);
  if (!outcome.ok()) {
    const json::ReadError& e = outcome.error;
    if (e.kind == json::ReadErrorKind::Duplicate && e.depth == 1) {
      for (const auto& field : fields) {
        if (field.name == e.key) {
          return fail("duplicate field `{}` at line {} column {}", field.name, e.line, e.column);
        }
      }
    }
    return Error{e.text()};
  }
  const Locate locate = [&](const Where& where) {
    json::Position p = whole_end;
    if (where.kind == Where::Kind::Member) p = member_end[where.key];
    if (where.kind == Where::Kind::Element) p = element_end[where.index];
    return fmt::format(" at line {} column {}", p.line, p.column);
  };
  return read_record(*outcome.value, fields, record_name, locate);
}

// Reads a record held under `key` in a command's argument object. A missing key gives the shell's
// missing-argument text; other errors carry no position.
template <class Record, std::size_t N>
Result<Record> read_record_argument(const nlohmann::json& args, std::string_view command,
                                    std::string_view key,
                                    const std::array<Field<Record>, N>& fields,
                                    std::string_view record_name) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return fail("command {} missing required key {}", command, key);
  }
  return read_record(*it, fields, record_name, [](const Where&) { return std::string(); });
}

}  // namespace quillon::config_detail
