// The strict JSON reader over any text, under options chosen by the first input byte.
// Properties: errors point inside the text and carry only fixed words; value ends come in
// document order within the depth limit; an accepted text is valid UTF-8, is accepted by
// nlohmann's own parser with the same value (when no repeat was allowed), and every accepted value
// written compact or pretty reads back equal (floats beyond the double range excepted: they are
// written as null by design).
#include "core/util/json.hpp"
#include "fuzz/fuzz_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace {

constexpr std::array<std::size_t, 8> kDepths = {0, 1, 2, 3, 8, 64, 1000, 100000};

template <class J>
bool all_finite(const J& v) {
  if (v.is_number_float()) return std::isfinite(v.template get<double>());
  if (v.is_structured()) {
    for (const auto& element : v) {
      if (!all_finite(element)) return false;
    }
  }
  return true;
}

template <class J>
quillon::json::ReadOutcome<J> read(std::string_view text, const quillon::json::ReadOptions& options) {
  if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
    return quillon::json::read_strict_ordered_detailed(text, options);
  } else {
    return quillon::json::read_strict_detailed(text, options);
  }
}

template <class J>
void check(std::string_view text, std::uint8_t mode) {
  using namespace quillon;
  json::ReadOptions options;
  options.max_depth = kDepths[mode & 7u];
  const std::size_t limit = std::min<std::size_t>(options.max_depth, 1000);
  const int duplicates = (mode >> 3) & 3;  // 0: refuse, 1: allow every key, 2: keys from 'a'
  if (duplicates == 1) options.allow_duplicate = [](std::string_view) { return true; };
  if (duplicates == 2) {
    options.allow_duplicate = [](std::string_view key) { return !key.empty() && key[0] == 'a'; };
  }
  std::size_t ends = 0;
  std::size_t previous_end = 0;
  options.on_value = [&](const json::ValueEnd& end) {
    FUZZ_CHECK(end.last.offset < text.size());
    FUZZ_CHECK(ends == 0 || end.last.offset > previous_end);
    FUZZ_CHECK(end.depth <= limit);
    FUZZ_CHECK(end.last.line >= 1 && end.last.column >= 1);
    FUZZ_CHECK(end.depth != 0 || !end.in_object);
    previous_end = end.last.offset;
    ++ends;
  };

  const json::ReadOutcome<J> outcome = read<J>(text, options);

  if (!outcome.ok()) {
    const json::ReadError& e = outcome.error;
    FUZZ_CHECK(e.offset <= text.size());
    FUZZ_CHECK(e.line >= 1 && e.column >= 1 && e.column <= e.offset + 1);
    FUZZ_CHECK(!e.message.empty());
    FUZZ_CHECK(e.kind == json::ReadErrorKind::Duplicate || e.key.empty());
    FUZZ_CHECK(e.depth <= limit + 1);
    return;
  }
  const J& value = *outcome.value;
  FUZZ_CHECK(ends >= 1);
  FUZZ_CHECK(json::is_valid_utf8(text));
  if (!all_finite(value)) return;

  if (duplicates == 0) {
    const J other = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!other.is_discarded());
    FUZZ_CHECK(other == value);
  }

  json::ReadOptions again;
  again.max_depth = options.max_depth;
  for (const std::string& written : {json::write_compact(value), json::write_pretty(value)}) {
    FUZZ_CHECK(json::is_valid_utf8(written));
    const json::ReadOutcome<J> back = read<J>(written, again);
    FUZZ_CHECK(back.ok());
    FUZZ_CHECK(*back.value == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80u) {
    check<nlohmann::ordered_json>(text, data[0]);
  } else {
    check<nlohmann::json>(text, data[0]);
  }
  return 0;
}
