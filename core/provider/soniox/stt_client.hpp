// The real-time speech-to-text client: one session streams 16 kHz mono PCM chunks from a
// ChunkChannel to the service over a secure WebSocket and reports the growing transcript.
//
// Wire protocol: a Text frame with the configuration (stt_config_json), one Binary frame per
// non-empty chunk, bytes unchanged, then an empty Text frame that marks the end of the audio;
// the service answers with Text frames read by read_stt_response. Empty chunks are never sent:
// the service would read an empty frame as the end of the audio. No Close frame is ever sent;
// the connection is dropped once the session and its audio sender have both let go of it.
//
// Thread contract: the session and its sender are two coroutines on one executor, which must be
// a strand (or a single-threaded io_context): the connection is not thread-safe. The stop flag
// is only read: at each service message, at each chunk, and every 50 ms by a watch that bounds
// how long a stopped run may last. No log line, event or error text carries the key.
#pragma once

#include "core/net/websocket.hpp"
#include "core/provider/soniox/chunk_channel.hpp"
#include "core/util/result.hpp"
#include "core/util/secret_bytes.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillon::soniox {

inline constexpr std::string_view kSttServiceUrl = "wss://stt-rt.soniox.com/transcribe-websocket";

// Where the service lives and whom to trust for it. Production uses the defaults; tests point
// `url` at a loopback fake and pass its CA.
struct SttEndpoint {
  std::string url = std::string(kSttServiceUrl);
  net::TlsTrust trust;  // the system store by default
};

// The configuration message, compact, members in the service's order: api_key, model,
// audio_format, sample_rate, num_channels, language_hints (one element: `language` as given,
// even when empty), enable_endpoint_detection. Holds the key, hence SecretBytes.
[[nodiscard]] SecretBytes stt_config_json(std::string_view key, std::string_view language);

// Called with the whole transcript so far after each service message that carries tokens, when
// the transcript is not empty (so an unchanged transcript may come again). The transcript is the
// text of every final token so far, joined as the service sent it (its spaces between words
// included), less the white space at its two ends. Runs on the session's executor.
using TranscriptSink = std::function<void(const std::string& transcript)>;

// One session: connect, send the configuration, start the sender, read until the stop flag is
// seen at a message, the service finishes, closes or drops the connection, or a read fails;
// then wait for the sender and succeed. A stop ends it within about half a second whatever the
// connection does: a run that has not ended by its own rules 500 ms after the stop gives up its
// connect (and succeeds) or has its connection torn down, which ends every read and send.
// Fails with the WebSocket client's description when the connection or the configuration send
// fails, and with "Soniox STT error: <code> - <message>" when the service reports an error (the
// sender is not awaited then; it ends by its own rules, at the latest at its next chunk). The
// receiver is released when this completes, or handed to the sender.
boost::asio::awaitable<Status> run_stt_session(SttEndpoint endpoint, SecretBytes key,
                                               std::string language, ChunkReceiver audio,
                                               std::shared_ptr<const std::atomic<bool>> stop,
                                               TranscriptSink on_transcript);

// The audio sender: forwards non-empty chunks as Binary frames until the channel ends, the stop
// flag is seen at a chunk (that chunk is dropped, queued ones are never sent) or a send fails;
// then tries the empty Text frame once. Owns its share of the connection and the receiver.
boost::asio::awaitable<void> send_stt_audio(std::shared_ptr<net::WebSocket> socket,
                                            ChunkReceiver audio,
                                            std::shared_ptr<const std::atomic<bool>> stop);

}  // namespace quillon::soniox
