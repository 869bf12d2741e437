// Measurements of the whole app against the loopback stand-in, in the real window with the real
// PulseAudio server (run it through bench/e2e/run, which starts the services):
//
//   e2e_bench latency [--runs N]   process start to first painted page; Start to "Streaming";
//                                  a tone's onset at the virtual microphone to its onset on the
//                                  null sink's monitor, with the voice stretch off, then on
//   e2e_bench soak [--seconds S]   S seconds (600 by default) of streaming: resident memory of the
//                                  app and of its web process over time, errors, lost sentences,
//                                  output underflows, audio messages sent per second of speech
//
// Figures go to stdout as "name value unit" lines. Timings are wall-clock on a shared machine:
// read them as such.
#include "tests/e2e/e2e_harness.hpp"

#include "test_build/test_endpoints.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quillon::e2e::App;
using quillon::e2e::wait_for;

constexpr const char* kAccountKey = "acct-bench-key";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void figure(const std::string& name, double value, const std::string& unit) {
  std::printf("%s %.1f %s\n", name.c_str(), value, unit.c_str());
  std::fflush(stdout);
}

// A PulseAudio source (the null sink's monitor, or the virtual microphone itself) through parec,
// as mono floats at the source's own rate; each read is stamped with its arrival, so a sample's
// time is its read's arrival less what followed it in that read. Two recorders set up alike see
// the same stamping delay, so their difference is what lies between the two sources.
class TimedRecorder {
 public:
  TimedRecorder(const std::string& device, int rate) : rate_(rate) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      const std::string device_arg = "--device=" + device;
      const std::string rate_arg = "--rate=" + std::to_string(rate);
      execlp("parec", "parec", device_arg.c_str(), "--latency-msec=5", "--format=float32le", rate_arg.c_str(),
             "--channels=1", "--raw", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] { read_loop(); });
  }
  ~TimedRecorder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }

  // Time of the first sample louder than `threshold` whose time lies in [from, until).
  std::optional<Clock::time_point> onset_between(Clock::time_point from, Clock::time_point until, float threshold) {
    std::lock_guard lock(mutex_);
    std::size_t begin = 0;
    for (const auto& [end, at] : reads_) {
      for (std::size_t i = begin; i < end; ++i) {
        const auto t = at - std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(end - i) / rate_));
        if (t >= until) return std::nullopt;
        if (t >= from && std::fabs(samples_[i]) > threshold) return t;
      }
      begin = end;
    }
    return std::nullopt;
  }

 private:
  void read_loop() {
    std::vector<float> chunk(240);  // 5 ms
    std::size_t partial = 0;
    std::vector<char> raw(chunk.size() * sizeof(float));
    while (true) {
      const ssize_t n = read(fd_, raw.data() + partial, raw.size() - partial);
      if (n <= 0) return;
      const auto now = Clock::now();
      partial += static_cast<std::size_t>(n);
      const std::size_t whole = partial / sizeof(float);
      std::lock_guard lock(mutex_);
      const auto* values = reinterpret_cast<const float*>(raw.data());
      samples_.insert(samples_.end(), values, values + whole);
      reads_.emplace_back(samples_.size(), now);
      const std::size_t rest = partial - whole * sizeof(float);
      std::copy(raw.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)),
                raw.begin() + static_cast<std::ptrdiff_t>(partial), raw.begin());
      partial = rest;
    }
  }

  double rate_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<float> samples_;
  std::vector<std::pair<std::size_t, Clock::time_point>> reads_;
};

// Resident kB of the processes in `group` whose command name starts with `name`.
long resident_kb(pid_t group, const std::string& name) {
  long total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + pid + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    long pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp != group || comm.rfind(name, 0) != 0) continue;
    std::istringstream status(read_file("/proc/" + pid + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) total += std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  closedir(proc);
  return total;
}

struct Rig {
  fs::path home;
  std::unique_ptr<quillon::e2e::VirtualMicrophone> mic;
  std::unique_ptr<quillon::standin::Standin> standin;
  std::unique_ptr<App> app;
  Clock::time_point app_started;
  std::chrono::system_clock::time_point app_started_wall;
};

// Stand-in, microphone fed from `wav`, and the app up with its key and microphone set.
std::optional<std::string> set_up(Rig& rig, const fs::path& wav) {
  rig.home = fs::temp_directory_path() / ("quillon-bench-" + std::to_string(getpid()));
  fs::remove_all(rig.home);
  fs::create_directories(rig.home);
  rig.mic = quillon::e2e::VirtualMicrophone::load("qbenchmic", "QuillonBenchMic", rig.home / "mic.fifo", wav);
  if (!rig.mic) return "no virtual microphone";
  quillon::standin::StandinOptions options;
  options.session_port = quillon::test_build::kSessionPort;
  options.live_port = quillon::test_build::kLivePort;
  options.live_tls = {read_file(quillon::test_build::kServerChainFile),
                      read_file(quillon::test_build::kServerKeyFile)};
  options.account_key = kAccountKey;
  options.sentences = {"Một câu thử nghiệm.", "Câu thứ hai ở đây.", "Và câu thứ ba."};
  options.sentence_every = 1000ms;
  rig.standin = std::make_unique<quillon::standin::Standin>(options);
  rig.app_started = Clock::now();
  rig.app_started_wall = std::chrono::system_clock::now();
  rig.app = std::make_unique<App>(rig.home, rig.home / "app.log");
  if (!wait_for([&] { return rig.app->install_helpers() || !rig.app->process().running(); }, 90s) ||
      !rig.app->process().running()) {
    return "the page never came up: " + read_file(rig.home / "app.log");
  }
  return rig.app->set_key_and_microphone(kAccountKey, "QuillonBenchMic");
}

void tear_down(Rig& rig) {
  rig.app.reset();
  if (const char* keep = std::getenv("QUILLON_BENCH_LOG"); keep && *keep) {
    std::error_code ec;
    fs::copy_file(rig.home / "app.log", keep, fs::copy_options::overwrite_existing, ec);
  }
  rig.standin.reset();
  rig.mic.reset();
  std::error_code ec;
  fs::remove_all(rig.home, ec);
}

// Presses Start and returns the page's own time from the click to "Streaming", in ms.
std::optional<double> start_streaming(App& app) {
  app.page("e2e.clickedAt = performance.now(); e2e.click('button[aria-label=Start]');");
  if (!app.page_until("e2e.states().includes('Streaming')", 30s)) return std::nullopt;
  return app.page("return e2e.events.find((m) => m.event === 'engine-state' && m.payload === 'Streaming').t"
                  " - e2e.clickedAt;")
      .get<double>();
}

// A page call whose failure is reported, not fatal: once the page's web process has gone, every
// call fails (WebKit answers "Unsupported result type").
nlohmann::json page_call(App& app, const std::string& body) {
  const App::Answer answer = app.run("const e2e = window.__e2e;\n" + body);
  if (!answer.ok) std::fprintf(stderr, "page call failed (%s): %s\n", answer.error.c_str(), body.c_str());
  return answer.ok ? answer.value : nlohmann::json();
}

// Turns the voice stretch on or off and reads it back.
bool set_stretch(App& app, bool enabled) {
  const std::string flag = enabled ? "true" : "false";
  page_call(app, "await e2e.invoke('set_stretch_enabled', {enabled: " + flag + "}); return true;");
  const auto reply = page_call(app, "return await e2e.invoke('get_stretch_enabled', {});");
  return reply.is_object() && reply.value("value", nlohmann::json()) == nlohmann::json(enabled);
}

std::vector<std::int16_t> tone_burst(double hz, double seconds) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(0.5 * 32767 * std::sin(2 * M_PI * hz * i / 16000.0)));
  }
  return out;
}

void report_spread(const std::string& name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%s none\n", name.c_str());
    return;
  }
  std::sort(values.begin(), values.end());
  figure(name + "_median", values[values.size() / 2], "ms");
  figure(name + "_min", values.front(), "ms");
  figure(name + "_max", values.back(), "ms");
}

int latency(int runs) {
  Rig rig;
  const fs::path silence = fs::temp_directory_path() / "quillon-bench-silence.wav";
  quillon::e2e::write_tone_wav(silence, 1.0, 0.0);  // a zero-frequency tone: silence
  if (auto failed = set_up(rig, silence)) {
    std::cerr << "set-up failed: " << *failed << "\n";
    return 1;
  }
  // The page's first paint, on the wall clock, against the moment the process was started.
  const auto paint = rig.app->page(
      "const p = performance.getEntriesByType('paint');"
      "const f = p.find((e) => e.name === 'first-contentful-paint') ?? p.find((e) => e.name === 'first-paint');"
      "return f ? performance.timeOrigin + f.startTime : null;");
  if (paint.is_number()) {
    const double started = std::chrono::duration<double, std::milli>(rig.app_started_wall.time_since_epoch()).count();
    figure("process_start_to_first_paint", paint.get<double>() - started, "ms");
  } else {
    std::printf("process_start_to_first_paint unavailable (no paint timing in this engine)\n");
  }

  // What the app hears (the virtual microphone as any client of it sees it) and what it plays.
  TimedRecorder heard_by_app("qbenchmic", 16000);
  TimedRecorder played("qnull.monitor", 48000);
  std::this_thread::sleep_for(1500ms);  // a monitor opened late may miss its first second
  const auto to_streaming = start_streaming(*rig.app);
  if (!to_streaming) {
    std::cerr << "never streaming\n";
    return 1;
  }
  figure("start_to_streaming", *to_streaming, "ms");
  // The page fades the volume in at every start (3 s silent, then a 5 s ramp): tones before its
  // end would be too quiet to time.
  std::this_thread::sleep_for(9s);

  for (const bool stretch : {false, true}) {
    if (!set_stretch(*rig.app, stretch)) {
      std::cerr << "the voice stretch could not be set " << (stretch ? "on" : "off") << "\n";
      tear_down(rig);
      return 1;
    }
    std::this_thread::sleep_for(1s);
    // From the tone's write into the virtual microphone to its onset on the null sink: capture,
    // sending, the stand-in's echo (immediate), the player and the output, plus whatever the
    // virtual microphone itself adds, which is measured apart: the tone's onset as a client of
    // the microphone sees it.
    std::vector<double> latency;
    std::vector<double> microphone;
    int missed = 0;
    for (int run = 0; run < runs; ++run) {
      const auto written = rig.mic->inject(tone_burst(1000.0, 0.2));
      std::this_thread::sleep_for(1500ms);  // the tone and its echo both over
      const auto at_mic = heard_by_app.onset_between(written, written + 1s, 0.02f);
      const auto at_sink = played.onset_between(written, written + 1s, 0.02f);
      if (!at_mic || !at_sink) {
        std::fprintf(stderr, "run %d: tone %s at the microphone, %s on the sink\n", run, at_mic ? "seen" : "not seen",
                     at_sink ? "heard" : "not heard");
        ++missed;
        continue;
      }
      latency.push_back(std::chrono::duration<double, std::milli>(*at_sink - written).count());
      microphone.push_back(std::chrono::duration<double, std::milli>(*at_mic - written).count());
    }
    const std::string name = stretch ? "tone_latency_stretch_on" : "tone_latency_stretch_off";
    report_spread(name, latency);
    report_spread(name + "_virtual_microphone_share", microphone);
    if (missed > 0) std::printf("%s_missed %d of %d\n", name.c_str(), missed, runs);
  }
  page_call(*rig.app, "e2e.click('button[aria-label=Stop]'); return true;");
  rig.app->page_until("e2e.states().at(-1) === 'Idle'", 15s);
  tear_down(rig);
  return 0;
}

int soak(int seconds) {
  Rig rig;
  const fs::path speech = fs::temp_directory_path() / "quillon-bench-bursts.wav";
  quillon::e2e::write_tone_wav(speech, 2.0, 440.0);
  if (auto failed = set_up(rig, speech)) {
    std::cerr << "set-up failed: " << *failed << "\n";
    return 1;
  }
  if (!start_streaming(*rig.app)) {
    std::cerr << "never streaming\n";
    return 1;
  }
  const pid_t group = rig.app->process().pid();
  const auto began = Clock::now();
  long app_at_minute = 0;
  long web_at_minute = 0;
  long app_peak = 0;
  for (int elapsed = 0; elapsed <= seconds; elapsed += 10) {
    std::this_thread::sleep_until(began + std::chrono::seconds(elapsed));
    const long app = resident_kb(group, "quillon_test_ap");
    const long web = resident_kb(group, "WebKitWebProces");
    app_peak = std::max(app_peak, app);
    if (elapsed == 60) {
      app_at_minute = app;
      web_at_minute = web;
    }
    std::printf("t=%ds app_rss=%ld kB web_rss=%ld kB sentences=%zu errors=%s\n", elapsed, app, web,
                rig.standin->live_tally().sentences_sent.size(), rig.app->page("return e2e.errors().length;").dump().c_str());
    std::fflush(stdout);
  }
  const long app_end = resident_kb(group, "quillon_test_ap");
  const long web_end = resident_kb(group, "WebKitWebProces");
  rig.standin->set_sentences_enabled(false);
  std::this_thread::sleep_for(1s);
  rig.app->page("e2e.click('button[aria-label=Stop]');");
  rig.app->page_until("e2e.states().at(-1) === 'Idle'", 15s);
  rig.app->page_until("e2e.typing() === 0", 60s);
  const auto history = rig.app->page("return e2e.history().filter((t) => !t.startsWith('Error:'));");
  const auto sent = rig.standin->live_tally().sentences_sent;
  figure("app_rss_growth_after_first_minute", static_cast<double>(app_end - app_at_minute) / 1024.0, "MB");
  figure("web_process_rss_growth_after_first_minute", static_cast<double>(web_end - web_at_minute) / 1024.0, "MB");
  figure("app_rss_peak", static_cast<double>(app_peak) / 1024.0, "MB");
  const auto errors = rig.app->page("return e2e.errors().length;");
  if (errors.is_number()) {
    figure("errors", errors.get<double>(), "");
  } else {
    std::printf("errors unknown: the app has ended\n");
  }
  figure("sentences_sent", static_cast<double>(sent.size()), "");
  // How finely the captured speech was cut into messages to the live service.
  const auto tally = rig.standin->live_tally();
  if (tally.audio_ms > 0) {
    figure("audio_messages_per_second_of_speech",
           static_cast<double>(tally.audio_pieces) * 1000.0 / tally.audio_ms, "");
  }
  figure("sentences_in_history_in_order", history == nlohmann::json(sent) ? static_cast<double>(sent.size()) : -1.0, "");
  if (history != nlohmann::json(sent)) {
    const std::size_t shown = history.is_array() ? history.size() : 0;
    std::size_t same = 0;
    while (same < shown && same < sent.size() && history[same] == sent[same]) ++same;
    std::printf("history_items %zu, first difference at %zu: history %s, sent %s\n", shown, same,
                same < shown ? history[same].dump().c_str() : "(none)",
                same < sent.size() ? nlohmann::json(sent[same]).dump().c_str() : "(none)");
    // Every kind of difference once, with how often it occurs.
    std::map<std::pair<std::string, std::string>, int> kinds;
    for (std::size_t i = 0; i < std::max(shown, sent.size()); ++i) {
      const std::string got = i < shown ? history[i].dump() : "(none)";
      const std::string want = i < sent.size() ? nlohmann::json(sent[i]).dump() : "(none)";
      if (got != want) ++kinds[{got, want}];
    }
    for (const auto& [pair, count] : kinds) {
      std::printf("history_difference %d x: history %s, sent %s\n", count, pair.first.c_str(), pair.second.c_str());
    }
  }
  // The player reports its output underflows when it closes: end the app through the page.
  rig.app->page("e2e.click('button[aria-label=Close]');");
  std::this_thread::sleep_for(2s);
  const std::string dialog = quillon::e2e::capture("xdotool search --onlyvisible --name '^Unsaved Changes$' | head -n 1");
  if (!dialog.empty()) quillon::e2e::capture("xdotool key --window " + dialog.substr(0, dialog.find('\n')) + " Escape");
  rig.app->process().wait(20s);
  const std::string log = read_file(rig.home / "app.log");
  const auto dry = log.find("the output ran dry");
  std::printf("output_underflows %s\n", dry == std::string::npos ? "0" : log.substr(dry, log.find('\n', dry) - dry).c_str());
  tear_down(rig);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "latency" && args[0] != "soak")) {
    std::cerr << "usage: e2e_bench latency [--runs N] | soak [--seconds S]\n";
    return 2;
  }
  int runs = 10;
  int seconds = 600;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--runs") runs = std::max(1, std::atoi(args[i + 1].c_str()));
    if (args[i] == "--seconds") seconds = std::max(70, std::atoi(args[i + 1].c_str()));
  }
  if (auto failed = quillon::e2e::isolate_network()) {
    std::cerr << "needs a network namespace of its own (run as root): " << *failed << "\n";
    return 1;
  }
  return args[0] == "latency" ? latency(runs) : soak(seconds);
}
