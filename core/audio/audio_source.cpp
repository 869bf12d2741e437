/*
 * The pull that captures nothing; its caller must pace itself.
 */
#include "core/audio/audio_source.hpp"

namespace quillon {

boost::asio::awaitable<AudioSource::Chunk> NullAudioSource::next_chunk() {
  co_return Chunk::empty();
}

}  // namespace quillon
