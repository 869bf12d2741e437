// Whether the tests run in CI (CI=true), where every service and tool a test needs must be there:
// a test that would skip for a missing one elsewhere fails instead.
#pragma once

#include <cstdlib>
#include <string_view>

namespace quillon::test {

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace quillon::test
