// Text utilities: turn the text the live service sends into the engine's text events.
//
// Thread contract: none of these keep state or lock anything. The sentence states and the running
// transcription belong to the caller (the live client, on the engine thread) and are passed by
// reference; the callback is called synchronously, in order, inside the call.
//
// Typing: filler is judged per sentence, not per piece. While the sentence so far is_filler its
// pieces are held; once it is not, the held text is typed as one TextDelta without its leading
// filler words, and every later piece of that sentence is typed at once (a white-space piece
// waits for the next one). A sentence that ends while still filler is never typed; it still
// leaves as its SentenceSegment.
// Lengths below are UTF-8 byte lengths; "white space" is the Unicode White_Space property and
// "letter" the Unicode Alphabetic property.
#pragma once

#include "core/engine/engine_event.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// One sentence being collected from the pieces of a turn.
struct SentenceState {
  // Every piece appended since the last flush, exactly as appended (untrimmed, filler included).
  std::string text;
  // Bytes at the start of `text` already handed on (typed as TextDelta, or left out as leading
  // filler). Zero while the sentence so far is only filler: then nothing has been typed yet.
  std::size_t typed = 0;
};

// One text part of a model turn. Blank text is ignored. Otherwise the text (thousands dots
// removed, spaces kept) is appended to the sentence and typed by the rule above;
// the sentence is flushed once it ends a sentence.
void push_text_part(std::string_view text, SentenceState& sentence,
                    const EngineEventCallback& callback);

// One output transcription. The service may send the transcription of a turn either as a
// growing text (each text repeats the whole transcription so far and adds to it) or as
// fragments meant to be concatenated ("Ca", "n I", " pl"); `running` is the transcription of the
// current turn so far. A text equal to the whole of `running` is a growing text sent again and
// changes nothing. A text that begins with the whole of `running` and is longer continues it as a
// growing text, and only what it adds is new; any other text is the next fragment and is new as
// a whole. Nothing is dropped: a white-space fragment is kept for the next piece. The new piece
// is then handled as by push_text_part. The caller empties `running` when the turn is complete
// or interrupted, not when only the generation is complete: the service may still send the
// turn's transcription between the two.
void push_transcription(std::string_view text, SentenceState& sentence, std::string& running,
                        const EngineEventCallback& callback);

// Sends the sentence, trimmed, as SentenceSegment followed by TurnStarted unless it is blank,
// and empties it in every case. Text still held as filler is not typed.
void flush_sentence(SentenceState& sentence, const EngineEventCallback& callback);

// The text without its leading filler words ("Um, uh... I agree." gives "I agree."): each filler
// word is taken with the punctuation and white space right after it. White space before the
// first word is kept. Words are compared as is_filler compares them.
[[nodiscard]] std::string without_leading_filler(std::string_view text);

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
