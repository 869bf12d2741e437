// Text utilities: turn the text the live service sends into the engine's text events.
//
// Thread contract: none of these keep state or lock anything. The sentence buffers and the
// previous transcription belong to the caller (the live client, on the engine thread) and are
// passed by reference; the callback is called synchronously, in order, inside the call.
// Lengths below are UTF-8 byte lengths; "white space" is the Unicode White_Space property and
// "letter" the Unicode Alphabetic property.
#pragma once

#include "core/engine/engine_event.hpp"

#include <string>
#include <string_view>

namespace quillon {

// One text part of a model turn. Blank text is ignored. Otherwise the text (thousands dots
// removed, spaces kept) is appended to `buffer`, sent as TextDelta unless it is only filler,
// and the buffer is flushed when the text ends a sentence.
void push_text_part(std::string_view text, std::string& buffer,
                    const EngineEventCallback& callback);

// One output transcription. Transcriptions are cumulative: a text that starts with exactly the
// bytes of `previous` contributes only what it adds (nothing when equal); any other text starts
// over, dropping `buffer` without an event. The new piece is then handled as by push_text_part.
// `previous` becomes the whole text; blank text changes nothing.
void push_transcription(std::string_view text, std::string& buffer, std::string& previous,
                        const EngineEventCallback& callback);

// Sends the buffer, trimmed, as SentenceSegment followed by TurnStarted unless it is blank, and
// empties it in every case.
void flush_sentence(std::string& buffer, const EngineEventCallback& callback);

// True when the text, trimmed at the end, ends with "!", "?", "。", "！", "？", or with "." not
// preceded by an ASCII digit or another "." (a lone "." counts). Only the last character (and
// for "." the one before it) is examined.
[[nodiscard]] bool ends_sentence(std::string_view text);

// Removes the dot of a thousands group: a "." between an ASCII digit and exactly three ASCII
// digits (no fourth digit after them), when the run of digits and dots it belongs to does not
// start with "0". "1.000.000" → "1000000", "12.345,67" → "12345,67"; "0.125", "1.0000", "3.14"
// stay. Every other byte is copied unchanged.
[[nodiscard]] std::string normalize_number_dots(std::string_view text);

// True when the text carries nothing worth showing on its own: blank, fewer than 4 bytes of
// letters, only filler words ("um", "uh", "hmm", ...), or filler with one short word. Compared
// after root-locale lower-casing and folding of Vietnamese vowel marks.
[[nodiscard]] bool is_filler(std::string_view text);

}  // namespace quillon
