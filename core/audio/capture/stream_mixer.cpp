/*
 * Keeps a sample queue per stream id, filled by push() and drained from the front by mix(), which
 * takes the same span from each. Where a queue is short, mix() counts the gap as silence, and
 * push() later uses that count to discard late audio after a stall. remove() only marks a stream;
 * mix() erases it once its queue is empty.
 */
#include "core/audio/capture/stream_mixer.hpp"

#include <algorithm>

namespace quillon {

void StreamMixer::push(std::uint32_t id, std::span<const std::uint8_t> pcm, Clock::time_point now) {
  Stream& stream = streams_[id];
  // Must run before silence and last_delivery are overwritten below. A stream's first delivery
  // normally enters too, with silence still 0, so nothing becomes stale.
  if (now - stream.last_delivery > stall_limit_) {
    stream.stale = stream.silence;
    stream.back = now;
  }
  stream.silence = 0;
  stream.gone = false;
  stream.last_delivery = now;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    stream.queue.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i]) |
                                                     (static_cast<std::uint16_t>(pcm[i + 1]) << 8)));
  }
  const std::size_t keep = static_cast<std::size_t>(stall_limit_.count()) * kSamplesPerMs;
  if (stream.stale > 0 && now - stream.back <= stall_limit_ && stream.queue.size() > keep) {
    // With a 100 ms limit keep is 1600. If 3200 samples went out as silence and 4000 are now
    // queued, 2400 are dropped and stale falls to 800.
    const std::size_t late = std::min(stream.queue.size() - keep, stream.stale);
    stream.queue.erase(stream.queue.begin(), stream.queue.begin() + static_cast<std::ptrdiff_t>(late));
    stream.stale -= late;
  }
  if (stream.queue.size() > max_queued_) {
    stream.queue.erase(stream.queue.begin(),
                       stream.queue.begin() + static_cast<std::ptrdiff_t>(stream.queue.size() - max_queued_));
  }
}

void StreamMixer::remove(std::uint32_t id) {
  if (auto it = streams_.find(id); it != streams_.end()) it->second.gone = true;
}

std::size_t StreamMixer::mix(Clock::time_point now, std::vector<std::uint8_t>& out) {
  bool any_active = false;
  std::size_t ready = SIZE_MAX;
  std::size_t longest = 0;
  for (const auto& [id, stream] : streams_) {
    longest = std::max(longest, stream.queue.size());
    if (!stream.gone && now - stream.last_delivery <= stall_limit_) {
      any_active = true;
      // Active queues of 480 and 320 give 320; an active stream with an empty queue gives 0 and
      // holds the mix back.
      ready = std::min(ready, stream.queue.size());
    }
  }
  if (!any_active) ready = longest;

  if (ready > 0) {
    sum_.assign(ready, 0);
    for (auto& [id, stream] : streams_) {
      const std::size_t take = std::min(ready, stream.queue.size());
      // If 320 are ready and a stalled stream has 100 left, it contributes those and 220 count as
      // silence.
      stream.silence += ready - take;
      for (std::size_t i = 0; i < take; ++i) sum_[i] += stream.queue[i];
      stream.queue.erase(stream.queue.begin(), stream.queue.begin() + static_cast<std::ptrdiff_t>(take));
    }
    const std::size_t at = out.size();
    out.resize(at + ready * 2);
    for (std::size_t i = 0; i < ready; ++i) {
      // Clipping waits for the full sum: 30000 + 10000 - 15000 gives 25000, which clipping after
      // each addition would distort.
      const auto v = static_cast<std::uint16_t>(
          static_cast<std::int16_t>(std::clamp<std::int32_t>(sum_[i], -32768, 32767)));
      out[at + 2 * i] = static_cast<std::uint8_t>(v & 0xff);
      out[at + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  std::erase_if(streams_, [](const auto& entry) { return entry.second.gone && entry.second.queue.empty(); });
  return ready;
}

}  // namespace quillon
