// Counts heap allocations made by the current thread while a counter is alive, so tests can show
// that a real-time path allocates nothing. Link quillon::test_allocation_counter: it replaces the
// global operator new/delete of the whole test program (forwarding to malloc/free).
#pragma once

#include <cstddef>

namespace quillon::test {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations made by this thread since construction.
  [[nodiscard]] std::size_t count() const;

 private:
  std::size_t start_;
  bool was_armed_;
};

}  // namespace quillon::test
