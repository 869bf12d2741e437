// A loopback stand-in for the outside services of a translation session, for the end-to-end
// test and for running the app's test build by hand:
//  - the session server: "POST /v1/connect" with a bearer account key, answering a session id and
//    the live-service key (plain or scrambled), or a scripted failure;
//  - the live translation service over TLS: it completes the setup and answers each audio piece
//    with speech (the same audio resampled to 24 kHz) and, after every `sentence_every` of audio,
//    the next sentence of a script as the output transcription of a turn of its own; or a
//    scripted fault. Like the public service it streams a transcription in either of its two
//    forms, taking turns (see transcription_turn): as short fragments meant to be concatenated,
//    cut mid-word, or as growing texts, one of them sent twice in a row and the whole sentence
//    once more after generationComplete; it ends every turn with generationComplete, then
//    turnComplete, and refuses for its rate limit by closing the socket.
// Both bind 127.0.0.1 only. Faults are queued and used one per request or connection; with the
// queue empty the service behaves normally.
//
// Thread-safety: every member may be called from any thread; the servers run on their own.
#pragma once

#include "tests/support/test_pki.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::standin {

enum class SessionFault {
  ServerError,  // 500 with a JSON error body
  Garbage,      // 200 whose body is not JSON
  Refused,      // 401
};

enum class LiveFault {
  Drop,       // speech but no sentences for `drop_after` audio pieces, then the TCP connection
              // is dropped (text in flight would be lost with it, so none is sent)
  Malformed,  // a frame that is no JSON and a binary frame of noise before each answer
  Conflict,   // a close with 1011 and "RESOURCE_EXHAUSTED" instead of the setup acknowledgement
  Silent,     // acknowledges the setup, then reads everything and says nothing
};

struct StandinOptions {
  std::uint16_t session_port = 0;  // 0: a free port
  std::uint16_t live_port = 0;
  test::TestCertificate live_tls;       // the live service's certificate chain and key
  std::string account_key;         // accepted bearer key; empty: any non-empty key
  std::string live_key = "standin-live-key";
  bool scrambled = false;          // send the live key in its scrambled form
  std::vector<std::string> sentences;  // cycled; one per `sentence_every` of received audio
  std::chrono::milliseconds sentence_every{1000};
  std::size_t drop_after = 25;     // audio pieces before a Drop fault acts
};

// What the live service has done so far.
struct LiveTally {
  std::size_t connections = 0;       // upgrade requests answered (any behaviour)
  std::size_t audio_pieces = 0;      // audio pieces received, all connections
  double audio_ms = 0;               // their length in milliseconds
  std::size_t audio_bytes_out = 0;   // 24 kHz PCM bytes sent back
  std::vector<std::string> sentences_sent;  // in order, all connections
  std::size_t growing_turns = 0;     // of those, the ones streamed as growing texts
  std::vector<std::string> setups;   // each connection's setup message
};

class Standin {
 public:
  explicit Standin(StandinOptions options);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  [[nodiscard]] std::uint16_t session_port() const;
  [[nodiscard]] std::uint16_t live_port() const;

  void queue_session_fault(SessionFault fault);
  void queue_live_fault(LiveFault fault);
  // Forgets queued faults and the tally (the sentence script restarts).
  void reset();
  // While off, audio is still answered but no sentence is sent (a test holds them back before
  // it stops, so that none is in flight when the session ends). On at start.
  void set_sentences_enabled(bool enabled);

  [[nodiscard]] std::size_t session_requests() const;
  [[nodiscard]] LiveTally live_tally() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The fragments in which the service streams the transcription of `sentence`: pieces of one to
// four characters, cut wherever they fall (mid-word too), chosen by `seed`, except that the last
// word goes whole with the space before it (" ba." of "Và câu thứ ba.").
[[nodiscard]] std::vector<std::string> transcription_fragments(const std::string& sentence,
                                                               std::uint32_t seed);

// The growing texts in which the service streams the transcription of `sentence`: each one the
// sentence up to the end of one more word (words end at spaces), the last the whole sentence;
// the text at index `seed` modulo their number is sent twice in a row, as the service sometimes
// does ("Hôm", "Hôm nay", "Hôm nay", "Hôm nay trời", ...).
[[nodiscard]] std::vector<std::string> growing_transcriptions(const std::string& sentence,
                                                              std::uint32_t seed);

// The messages that carry the transcription of the script's sentence number `number` (counted
// from 0 over the stand-in's life) and end its turn. Even numbers go as transcription_fragments,
// then generationComplete, then turnComplete. Odd numbers go as growing_transcriptions, then
// generationComplete, the whole sentence once more, then turnComplete: the public service may
// still send a turn's transcription after its generation is complete.
[[nodiscard]] std::vector<std::string> transcription_turn(const std::string& sentence,
                                                          std::size_t number);
// True when transcription_turn streams sentence number `number` as growing texts.
[[nodiscard]] constexpr bool growing_turn(std::size_t number) { return number % 2 == 1; }

// Resamples 16-bit little-endian mono PCM from `from_rate` to 24000 Hz by linear interpolation,
// carrying its position across calls so that pieces join without a seam.
class Resampler24k {
 public:
  explicit Resampler24k(std::uint32_t from_rate) : from_rate_(from_rate) {}
  [[nodiscard]] std::string process(const std::string& pcm);

 private:
  std::uint32_t from_rate_;
  double position_ = 0.0;  // in input samples, relative to the first sample of the next call
  std::optional<std::int16_t> last_;  // the previous call's last sample
};

}  // namespace quillon::standin
