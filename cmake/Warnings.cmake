# Project-wide warning and sanitizer flags, applied through an interface target.
# -Wnull-dereference stays off: at -O2 GCC 12 reports false positives inside Asio's io_context
# executor, which every coroutine user includes.
add_library(quillon_options INTERFACE)
add_library(quillon::options ALIAS quillon_options)
target_compile_options(quillon_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough
  # At -O2 GCC 12 pairs the operator delete of Asio's coroutine frames with the wrong operator
  # new and reports a mismatch that is not there; ASan checks real pairs at run time.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>
  $<$<BOOL:${QUILLON_WERROR}>:-Werror>)

if(QUILLON_SANITIZE)
  string(REPLACE ";" "," _san "${QUILLON_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
  if("thread" IN_LIST QUILLON_SANITIZE)
    # ThreadSanitizer does not model atomic_thread_fence, which libstdc++ and Asio use inside
    # their own headers; GCC warns about each use, which -Werror would turn into failures.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# Fuzzing: every library a fuzz target links is instrumented for coverage; only the targets
# themselves link libFuzzer's main (fuzz/CMakeLists.txt).
if(QUILLON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLON_FUZZ needs clang (configure with the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
