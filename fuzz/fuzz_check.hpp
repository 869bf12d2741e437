// Property checks inside fuzz targets: a broken promise aborts, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quillon::fuzz {

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace quillon::fuzz

#define FUZZ_CHECK(cond) ((cond) ? void() : ::quillon::fuzz::broken(#cond, __FILE__, __LINE__))
