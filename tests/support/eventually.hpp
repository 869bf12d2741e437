// Polls a condition that another thread makes true, for tests of threaded code whose progress
// cannot be awaited directly. A generous limit only bounds a failing test; a passing one returns
// as soon as the condition holds.
#pragma once

#include <chrono>
#include <thread>

namespace quillon::test {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillon::test
