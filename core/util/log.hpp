// Logging: one spdlog logger ("quillon") with levels info, warn and error.
// Lines on the session path start with their bracketed tag ("[START]", "[ENGINE]", ...).
// Never pass a key, password or secure value to these functions.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillon::log {

// The process-wide logger. Created on first use, writing to stderr.
spdlog::logger& logger();

template <class... Args>
void info(spdlog::format_string_t<Args...> format, Args&&... args) {
  logger().info(format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(spdlog::format_string_t<Args...> format, Args&&... args) {
  logger().warn(format, std::forward<Args>(args)...);
}
template <class... Args>
void error(spdlog::format_string_t<Args...> format, Args&&... args) {
  logger().error(format, std::forward<Args>(args)...);
}

// Sets the level of the console copy only; captures still see every line.
void set_console_level(spdlog::level::level_enum level);

// Flushes buffered lines (before the process ends on purpose).
void flush();

// The level and text of one captured line.
struct Line {
  spdlog::level::level_enum level;
  std::string text;
};

// Captures every line logged while it lives (tests). Thread-safe; several may be nested.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  [[nodiscard]] std::vector<Line> lines() const;
  [[nodiscard]] std::vector<std::string> texts() const;
  // True when any captured line contains `needle`.
  [[nodiscard]] bool contains(std::string_view needle) const;
  // Everything captured, one line per entry, joined with '\n'.
  [[nodiscard]] std::string joined() const;

 public:
  class Sink;  // internal

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace quillon::log
