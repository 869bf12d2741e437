/*
 * Checks how the input mode, device name and process id decide which audio source is opened. A
 * fake capture backend writes down each opening as text, such as app:4242 or mic:USB Mic, and the
 * tests compare that record with the result. The result is either an opened source or a failure
 * with a message for the user.
 */
#include "desktop/native/app/engine/audio_source_choice.hpp"

#include "tests/desktop/app/engine/fake_capture.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

struct Case {
  const char* input_mode;
  std::optional<std::string> device;
  std::optional<std::uint32_t> pid;
  const char* opened;  // nullptr: nothing may be opened
  const char* failure;
};

TEST(AudioSourceChoice, InputModeDeviceNameAndProcessId) {
  // Only the exact word Application selects an application; application in lower case, or an empty
  // mode, leads to the microphone. In application mode the device name is ignored, and process id
  // 0 counts as none. For the microphone, no name and default both mean the default device, while
  // Default and the empty string are passed on as names.
  const Case table[] = {
      {"Application", std::nullopt, 4242u, "app:4242", nullptr},
      {"Application", "Headset", 7u, "app:7", nullptr},
      {"Application", std::nullopt, 0u, nullptr, "Please pick an application to capture from"},
      {"Application", std::nullopt, std::nullopt, nullptr,
       "Please pick an application to capture from"},
      {"application", std::nullopt, 4242u, "mic:<default>", nullptr},
      {"Microphone", std::nullopt, std::nullopt, "mic:<default>", nullptr},
      {"Microphone", "default", std::nullopt, "mic:<default>", nullptr},
      {"Microphone", "Default", std::nullopt, "mic:Default", nullptr},
      {"Microphone", "", std::nullopt, "mic:", nullptr},
      {"", "USB Mic", std::nullopt, "mic:USB Mic", nullptr},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.input_mode) + " / " + c.device.value_or("(none)"));
    // A fresh record for each row, so openings from earlier rows do not show up here.
    auto calls = std::make_shared<test::CaptureCalls>();
    auto result = create_audio_source(test::fake_capture(calls),
                                      std::make_shared<std::atomic<float>>(0.0f), c.input_mode,
                                      c.device, c.pid);
    const auto opened = calls->take();
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<SourceFailure>(result));
      EXPECT_EQ(std::get<SourceFailure>(result).message, c.failure);
      EXPECT_EQ(std::get<SourceFailure>(result).state, "Error");
      // The missing process id must be noticed before the backend is asked to open anything.
      EXPECT_TRUE(opened.empty());
    } else {
      ASSERT_TRUE(std::holds_alternative<OpenedSource>(result));
      const auto& source = std::get<OpenedSource>(result);
      EXPECT_EQ(source.stop, calls->last_stop);  // the source's own flag, shared
      EXPECT_EQ(opened, std::vector<std::string>{c.opened});
    }
  }
}

TEST(AudioSourceChoice, DeviceFailuresCarryTheErrorsDisplayText) {
  auto calls = std::make_shared<test::CaptureCalls>();
  // Both sources use this same record and get the same error, so the two messages differ only in
  // the prefix, Microphone Error or App Audio Error.
  calls->fail_with = EngineErrorKind::audio("no such device");
  auto level = std::make_shared<std::atomic<float>>(0.0f);
  auto mic = create_audio_source(test::fake_capture(calls), level, "Microphone", "X", {});
  EXPECT_EQ(std::get<SourceFailure>(mic).message,
            "Microphone Error: Audio hardware error: no such device");
  auto app = create_audio_source(test::fake_capture(calls), level, "Application", {}, 9u);
  EXPECT_EQ(std::get<SourceFailure>(app).message,
            "App Audio Error: Audio hardware error: no such device");
}

}  // namespace
}  // namespace quillon
