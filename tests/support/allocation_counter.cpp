/*
 * Replaces the program's global new and delete so that a test can count heap allocations. Each
 * form of new ends in one of two allocate helpers, which add to a per-thread tally while that
 * thread is armed. An AllocationCounter arms its thread and reports how far the tally has moved
 * since it was built. Frees are not counted, and neither are direct calls to malloc.
 */
#include "tests/support/allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local bool armed = false;
// Never reset: counters subtract their starting value, so nested ones can share it.
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) {
  if (armed) ++allocations;
  // malloc(0) may return null, which the throwing forms would take for exhausted memory.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (armed) ++allocations;
  const auto a = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become 163
  // / 64 * 64 = 128, and 0 bytes become 64.
  const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
  return std::aligned_alloc(a, rounded);
}

void* allocate_or_throw(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t align) {
  void* p = allocate_aligned(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace quillon::test {

// The earlier armed state is saved first, so the end of a nested counter leaves the outer one
// counting.
AllocationCounter::AllocationCounter() : start_(allocations), was_armed_(armed) { armed = true; }
AllocationCounter::~AllocationCounter() { armed = was_armed_; }
std::size_t AllocationCounter::count() const { return allocations - start_; }

}  // namespace quillon::test

// Replacements of every global allocation function; malloc/free underneath so that sanitizers
// still see matched pairs.
void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
// The nothrow forms skip the throwing wrapper and hand a null straight back.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned_or_throw(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_aligned_or_throw(size, a);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, a);
}
// free accepts blocks from both malloc and aligned_alloc, so every form of delete can ignore its
// size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
