/*
 * Tests what StreamingSource returns as its ring runs dry, refills or is finished. Samples go in
 * through the ring's producer and come out through pull, one per output value. On an underrun the
 * source holds the last value, fades it to zero and stays silent, then cross-fades into new data.
 * The shared finished flag ends it only once the ring is empty.
 */
#include "core/audio/ring/streaming_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "core/audio/ring/sample_ring.hpp"
#include "tests/support/allocation_counter.hpp"

namespace quillon {
namespace {

struct Fixture {
  explicit Fixture(std::uint32_t rate, std::uint16_t channels = 1)
      : finished(std::make_shared<std::atomic<bool>>(false)),
        ends(SampleRing::create(std::size_t{rate} * 10)),
        source(std::move(ends.consumer), finished, rate, channels) {}

  std::vector<float> pull(std::size_t n) {
    // pull reports how many values it wrote, and resizing to that count makes an ended source
    // visible as a shorter vector.
    std::vector<float> out(n);
    out.resize(source.pull(out));
    return out;
  }

  // The declaration order matters: source is initialised last because it takes the flag and the
  // consumer end of the ring. After that only ends.producer is usable.
  std::shared_ptr<std::atomic<bool>> finished;
  SampleRing::Ends ends;
  StreamingSource source;
};

TEST(StreamingSource, UnderrunHoldsFadesSilencesThenCrossFades) {
  struct Case {
    std::uint32_t rate;
    std::size_t hold, fade, crossfade;
  };
  // The lengths are fixed times at either rate: 720 / 24000 is 30 ms of hold, 360 is 15 ms of fade
  // and 96 is 4 ms of cross-fade.
  const Case cases[] = {{24000, 720, 360, 96}, {48000, 1440, 720, 192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Fixture f(c.rate);
    f.ends.producer.push(std::vector<float>(100, 0.5f));
    EXPECT_EQ(f.pull(100), std::vector<float>(100, 0.5f));

    EXPECT_EQ(f.pull(c.hold), std::vector<float>(c.hold, 0.5f));

    // A raised cosine: the first value is still the full 0.5, the middle one is 0.25, and the last
    // stops just short of zero.
    const auto fade = f.pull(c.fade);
    for (std::size_t i = 0; i < c.fade; ++i) {
      const double expected =
          0.5 * (0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(c.fade)) + 0.5);
      ASSERT_NEAR(fade[i], expected, 1e-6) << i;
    }
    EXPECT_LT(fade.back(), 0.001f);
    EXPECT_EQ(f.pull(1000), std::vector<float>(1000, 0.0f));

    f.ends.producer.push(std::vector<float>(1000, 0.8f));
    // One value more than the cross-fade, to check that plain ring data follows it without a step.
    const auto back = f.pull(c.crossfade + 1);
    EXPECT_NEAR(back[0], 0.8f / static_cast<float>(c.crossfade), 1e-6f);  // first step: 1/X
    for (std::size_t i = 1; i < c.crossfade; ++i) ASSERT_GE(back[i], back[i - 1]) << i;
    EXPECT_LT(back[1], 0.1f);  // a blend, not a jump
    EXPECT_EQ(back[c.crossfade - 1], 0.8f);
    EXPECT_EQ(back[c.crossfade], 0.8f);
  }
}

TEST(StreamingSource, CrossFadeStartsFromTheHeldValue) {
  Fixture f(24000);
  f.ends.producer.push(std::vector<float>(10, -0.4f));
  f.pull(10 + 100);  // 100 pulls into the hold
  f.ends.producer.push(std::vector<float>(200, 0.2f));
  const auto back = f.pull(96);
  // The held -0.4 has not begun to fade after 100 of 720 pulls, so the blend starts there: -0.4 +
  // 0.6 / 96 = -0.39375.
  EXPECT_NEAR(back[0], -0.4f + (0.2f + 0.4f) / 96.0f, 1e-6f);
  EXPECT_EQ(back[95], 0.2f);
}

TEST(StreamingSource, QueuedDataPlaysBeforeTheEnd) {
  Fixture f(24000);
  std::vector<float> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i) / 5000.0f;
  f.ends.producer.push(data);
  f.finished->store(true);
  EXPECT_EQ(f.pull(6000), data);  // everything, then the end
  EXPECT_FALSE(f.source.next_sample().has_value());
}

TEST(StreamingSource, FinishedOnAnEmptyRingEndsAtOnceAndOnlyThen) {
  Fixture f(24000);
  // With nothing ever queued the source still fills each request, so an empty ring alone is not an
  // end.
  EXPECT_EQ(f.pull(5000).size(), 5000u);  // no end without the flag: hold, fade, silence
  f.finished->store(true);
  EXPECT_FALSE(f.source.next_sample().has_value());
}

TEST(StreamingSource, ReportsItsFormatAndReturnsOneRingSamplePerPull) {
  // A two-channel sink takes two pulls per frame: the ring drains at twice the frame rate.
  Fixture f(48000, 2);
  EXPECT_EQ(f.source.channels(), 2);
  EXPECT_EQ(f.source.sample_rate(), 48000u);
  f.ends.producer.push(std::vector<float>{1, 2, 3, 4});
  EXPECT_EQ(f.pull(4), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(f.ends.producer.occupancy(), 0u);
}

TEST(StreamingSource, PushAndPullAllocateNothing) {
  Fixture f(24000);
  const std::vector<float> chunk(960, 0.25f);
  std::vector<float> out(4000);
  // Created after the fixture and both vectors, so their own allocations are not counted.
  test::AllocationCounter counter;
  f.ends.producer.push(chunk);
  // 4000 values pass through every stage: 960 of data, 720 held, 360 faded and 1960 silent.
  f.source.pull(out);  // data, hold, fade, silence
  f.ends.producer.push(chunk);
  f.source.pull(std::span<float>(out).first(500));  // cross-fade back
  (void)f.ends.producer.occupancy();
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace quillon
