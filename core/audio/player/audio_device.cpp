/*
 * Maps a sample format to a string literal, so the returned view stays valid for the program's
 * lifetime.
 */
#include "core/audio/player/audio_device.hpp"

namespace quillon {

std::string_view sample_format_name(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::Other:
      break;
  }
  return "other";
}

}  // namespace quillon
