# Third-party libraries, all from Debian packages (installed by scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)
if(QUILLON_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUILLON_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Boost.Asio with C++20 coroutines, header-only.
add_library(quillon_asio INTERFACE)
add_library(quillon::asio ALIAS quillon_asio)
target_link_libraries(quillon_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(quillon_asio INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT)
# GCC 12 false positives inside the Asio headers: any_executor's comparison trips
# -Wnull-dereference once optimised, and Asio's fences trip -Wtsan under ThreadSanitizer.
target_compile_options(quillon_asio INTERFACE
  -Wno-null-dereference
  $<$<STREQUAL:${QUILLON_SANITIZE},thread>:-Wno-tsan>)
