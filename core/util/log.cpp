/*
 * Sends log lines through one shared logger to two sinks: coloured stderr and a hub that copies
 * them to the live captures. A Capture attaches its own buffer to the hub when built and detaches
 * it when destroyed, and its readers work on a snapshot of that buffer. The hub's lock guards the
 * list of captures, while a second lock in each buffer lets a reader copy lines without holding up
 * the hub's list.
 */
#include "core/util/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>

namespace quillon::log {

// Collects the lines of one Capture.
class Capture::Sink {
 public:
  void add(Line line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<Line> snapshot() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

namespace {

// A sink installed once in the logger that fans lines out to the live captures, so captures
// can come and go while other threads log.
class CaptureHub final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void attach(std::shared_ptr<Capture::Sink> capture) {
    std::lock_guard lock(mutex_);
    captures_.push_back(std::move(capture));
  }
  void detach(const std::shared_ptr<Capture::Sink>& capture) {
    std::lock_guard lock(mutex_);
    captures_.erase(std::remove(captures_.begin(), captures_.end(), capture), captures_.end());
  }

 protected:
  // base_sink already holds mutex_ here, so locking it again would deadlock. The payload is the
  // bare message without the console pattern, copied because msg only refers to the text.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    for (auto& capture : captures_) {
      capture->add({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
  }
  void flush_() override {}

 private:
  std::vector<std::shared_ptr<Capture::Sink>> captures_;
};

CaptureHub& hub() {
  static const auto instance = std::make_shared<CaptureHub>();
  return *instance;
}

// Aliasing an empty shared_ptr gives a pointer that owns nothing: the static in hub() keeps the
// hub alive, and it outlives the logger because it is built first.
std::shared_ptr<CaptureHub> hub_ptr() {
  static const std::shared_ptr<CaptureHub> instance(std::shared_ptr<CaptureHub>{}, &hub());
  return instance;
}

}  // namespace

spdlog::logger& logger() {
  static const std::shared_ptr<spdlog::logger> instance = [] {
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto made = std::make_shared<spdlog::logger>(
        "quillon", spdlog::sinks_init_list{console, hub_ptr()});
    made->set_level(spdlog::level::info);
    made->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v");
    made->flush_on(spdlog::level::warn);
    return made;
  }();
  return *instance;
}

void flush() { logger().flush(); }

// Relies on the console being first in the sink list. The logger's own info level is checked
// before any sink, so a lower level here shows nothing more.
void set_console_level(spdlog::level::level_enum level) { logger().sinks().front()->set_level(level); }

Capture::Capture() : sink_(std::make_shared<Sink>()) {
  logger();  // make sure the hub is wired in
  hub().attach(sink_);
}

Capture::~Capture() { hub().detach(sink_); }

std::vector<Line> Capture::lines() const { return sink_->snapshot(); }

std::vector<std::string> Capture::texts() const {
  std::vector<std::string> out;
  for (auto& line : sink_->snapshot()) out.push_back(std::move(line.text));
  return out;
}

bool Capture::contains(std::string_view needle) const {
  for (const auto& line : sink_->snapshot()) {
    if (line.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The last line gets its newline too: "a" and "b" give "a\nb\n", and no lines give an empty
// string.
std::string Capture::joined() const {
  std::string out;
  for (const auto& line : sink_->snapshot()) {
    out += line.text;
    out += '\n';
  }
  return out;
}

}  // namespace quillon::log
