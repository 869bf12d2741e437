// Flush-to-zero for the floating-point unit of the calling thread.
//
// IIR filters and envelopes decay towards zero and would otherwise spend long stretches on
// denormal numbers, which cost tens to hundreds of cycles each on x86. Every thread that runs
// audio processing (the play path's caller, the output callback) holds one of these while it
// processes. Audio-thread safe: no allocation, no lock, no system call.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace quillon {

// Sets flush-to-zero and denormals-are-zero on construction and restores the thread's previous
// mode on destruction. Nests safely. Only the constructing thread is affected.
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals() noexcept : saved_(read_mode()) { write_mode(saved_ | kFlushBits); }
  ~ScopedFlushDenormals() { write_mode(saved_); }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
#if defined(__x86_64__) || defined(__i386__)
  // MXCSR: FTZ (bit 15) and DAZ (bit 6).
  static constexpr std::uint64_t kFlushBits = 0x8040;
  static std::uint64_t read_mode() noexcept { return _mm_getcsr(); }
  static void write_mode(std::uint64_t mode) noexcept {
    _mm_setcsr(static_cast<unsigned int>(mode));
  }
#elif defined(__aarch64__)
  // FPCR: FZ (bit 24).
  static constexpr std::uint64_t kFlushBits = std::uint64_t{1} << 24;
  static std::uint64_t read_mode() noexcept {
    std::uint64_t mode = 0;
    asm volatile("mrs %0, fpcr" : "=r"(mode));
    return mode;
  }
  static void write_mode(std::uint64_t mode) noexcept { asm volatile("msr fpcr, %0" : : "r"(mode)); }
#else
  static constexpr std::uint64_t kFlushBits = 0;
  static std::uint64_t read_mode() noexcept { return 0; }
  static void write_mode(std::uint64_t) noexcept {}
#endif

  std::uint64_t saved_;
};

}  // namespace quillon
