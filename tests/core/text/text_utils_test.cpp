/*
 * Table-driven tests for the helpers that turn streamed text into typed deltas and whole
 * sentences. Pieces go in through push_text_part or push_transcription, which collect them in a
 * SentenceState and report through a callback; the recorder keeps those events for comparison. A
 * closed sentence gives a SentenceSegment followed by TurnStarted, and flush_sentence closes what
 * is still open when the turn ends. Transcriptions also need a running string that holds the whole
 * turn, so it must outlive the single sentences. The smaller text rules (sentence ends, number
 * dots, filler) are tested on their own first, as the streaming tests build on them.
 */
#include "core/text/text_utils.hpp"
#include "core/util/unicode.hpp"
#include "tests/support/engine_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quillon {
namespace {

using engine_event::SentenceSegment;
using engine_event::TextDelta;
using engine_event::TurnStarted;
using Events = std::vector<EngineEvent>;

// White space at the end is skipped, then the last mark decides. A stop right after a digit does
// not count, so "It costs 5." stays open, and neither do three dots or an ellipsis. A quote or
// bracket after the mark also keeps the sentence open: "(Yes!)" does not end, while "(see above)."
// does.
TEST(TextUtils, EndsSentence) {
  struct Case {
    std::string text;
    bool ends;
  };
  const std::vector<Case> cases = {
      {".", true},           {"Hello.", true},       {"Done. ", true},      {"Really?!", true},
      {"Why?", true},        {"(see above).", true}, {"Wow!\n\t", true},    {"你好。", true},
      {"真的！", true},      {"什么？", true},       {"It costs 5.", false}, {"Version 2.0.", false},
      {"Wait...", false},    {"Wait…", false},       {"好的，", false},     {"Note:", false},
      {"a;", false},         {"He said \"Hi.\"", false}, {"(Yes!)", false}, {"", false},
      {"   ", false},        {"Stop. Go", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_sentence(c.text), c.ends) << "'" << c.text << "'";
}

// A dot goes only when exactly three digits follow it and the number before it does not start with
// zero. So "1.000" becomes "1000", but "1.0000" has four digits after the dot and "0.125" reads as
// a fraction, and both stay. In "It costs 1.000." the first dot is dropped and the closing stop is
// kept.
TEST(TextUtils, NormalizeNumberDotsDropsOnlyThousandsSeparators) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  const std::vector<Case> cases = {
      {"1.000", "1000"},
      {"1.000.000", "1000000"},
      {"12.345,67", "12345,67"},
      {"It costs 1.000.", "It costs 1000."},
      {"10.500 người", "10500 người"},
      {"0.125", "0.125"},
      {"1.0000", "1.0000"},
      {"3.5", "3.5"},
      {"3.14", "3.14"},
      {"1.00", "1.00"},
      {".000", ".000"},
      {"a.123", "a.123"},
      {"0.000.000", "0.000.000"},
      {"năm 2.024", "năm 2024"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_number_dots(c.text), c.normalized) << "'" << c.text << "'";
  }
}

// The rows fit a limit of three letter bytes for what is left beside the filler words. "um uh hmm
// so" leaves two bytes and is filler; "um uh hmm well" leaves four and is not. Digits and
// punctuation add no letters, so "2024" and "..." are filler. Bytes are counted, not characters:
// one ideograph takes three in UTF-8, two take six.
TEST(TextUtils, IsFiller) {
  struct Case {
    std::string text;
    bool filler;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"  ", true},
      {"Um.", true},
      {"Yes", true},
      {"OK", true},
      {"2024", true},
      {"...", true},
      {"Ừm", true},                    // folds to "um"
      {"Uh, so.", true},               // four pieces, one short content word
      {"um uh hmm so", true},
      {"um, uh, er, hmm, the", true},  // 4 of 5 pieces are filler, "the" is short
      {"你", true},                    // one ideograph: 3 letter bytes
      {"Hmm, okay.", false},
      {"um uh hmm well", false},
      {"Thank you", false},
      {"Vâng", false},                 // folds to "vang": 4 bytes
      {"你好", false},
      {"Ồh ồh", true},                 // ồ folds: "oh oh"
      {"Ùm ùm", false},                // ù is not in the folding table
      {"Ờh ờh", false},                // nor is ơ with its tone marks
      {" I agree.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_filler(c.text), c.filler) << "'" << c.text << "'";
}

TEST(TextUtils, PushTextPartSendsDeltasAndClosesSentences) {
  struct Case {
    std::string name;
    std::vector<std::string> parts;
    Events events;
    // What stays in the state after the last part: empty once a sentence has closed, otherwise the
    // text still waiting for its end.
    std::string sentence_after;
  };
  const std::vector<Case> cases = {
      {"blank parts change nothing", {"", "   ", "\n"}, {}, ""},
      {"one sentence",
       {"Hello."},
       {TextDelta{"Hello."}, SentenceSegment{"Hello."}, TurnStarted{}},
       ""},
      {"filler goes into the sentence but not into a delta",
       {"Um, ", "I agree."},
       {TextDelta{"I agree."}, SentenceSegment{"Um, I agree."}, TurnStarted{}},
       ""},
      {"numbers are normalized and a digit before the stop keeps the sentence open",
       {"It costs 1.000."},
       {TextDelta{"It costs 1000."}},
       "It costs 1000."},
      {"spaces are kept in the delta and the sentence",
       {"The value is 3.5", " today "},
       {TextDelta{"The value is 3.5"}, TextDelta{" today "}},
       "The value is 3.5 today "},
      {"a stop after a number in a piece of its own keeps the sentence open too",
       {"It costs 5", "."},
       {TextDelta{"It costs 5"}, TextDelta{"."}},
       "It costs 5."},
  };
  // Recorder and state are new for each case, so no open sentence leaks into the next one.
  for (const auto& c : cases) {
    EventRecorder recorder;
    SentenceState sentence;
    for (const auto& part : c.parts) push_text_part(part, sentence, recorder.callback());
    EXPECT_EQ(recorder.take(), c.events) << c.name;
    EXPECT_EQ(sentence.text, c.sentence_after) << c.name;
  }
}

// Filler is judged on the sentence so far, for model text parts and transcription fragments
// alike: held while it is filler, then typed without its leading filler words.
TEST(TextUtils, FillerIsJudgedPerSentenceNotPerPiece) {
  struct Case {
    std::vector<std::string> pieces;  // one sentence; the turn ends after the last
    std::vector<std::string> typed;
    std::string segment;
  };
  // Held text is released in one delta as soon as the sentence stops being filler: "Tô" has three
  // letter bytes and waits, then "i có" sends "Tôi có". "Yes," waits for being short but is no
  // filler word, so it is typed with the rest; "Um, oh, " is made of filler words and is dropped.
  const std::vector<Case> cases = {
      {{"Um, ", "I agree."}, {"I agree."}, "Um, I agree."},
      {{"Và câu thứ", " ba."}, {"Và câu thứ", " ba."}, "Và câu thứ ba."},
      {{"The", " weather is nice."}, {"The weather is nice."}, "The weather is nice."},
      {{"Yes."}, {}, "Yes."},
      {{"Yes,", " I agree."}, {"Yes, I agree."}, "Yes, I agree."},
      {{"Tô", "i có", " 1.000", " đồng."}, {"Tôi có", " 1000", " đồng."}, "Tôi có 1000 đồng."},
      {{"U", "m, o", "h, ", "okay then"}, {"okay then"}, "Um, oh, okay then"},
      {{"OK"}, {}, "OK"},
  };
  for (const bool transcription : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (transcription ? "transcription " : "model text ")
                                      << "'" << c.segment << "'");
      EventRecorder recorder;
      SentenceState sentence;
      std::string running;
      for (const auto& piece : c.pieces) {
        if (transcription) {
          // No piece in the table begins with all the text before it, so each one is taken as a
          // fragment and both paths see the same input.
          push_transcription(piece, sentence, running, recorder.callback());
        } else {
          push_text_part(piece, sentence, recorder.callback());
        }
      }
      // Needed for rows without an end mark, such as "OK". Where the last piece has already closed
      // the sentence the state is empty and this adds no event, so both kinds of row give exactly
      // one segment.
      flush_sentence(sentence, recorder.callback());  // the turn's end
      std::vector<std::string> typed;
      Events rest;
      for (auto& event : recorder.take()) {
        if (const auto* delta = std::get_if<TextDelta>(&event)) {
          typed.push_back(delta->text);
        } else {
          rest.push_back(std::move(event));
        }
      }
      EXPECT_EQ(typed, c.typed);
      // Text that was never typed still reaches the segment: "Yes." gives no delta but one full
      // segment.
      EXPECT_EQ(rest, (Events{SentenceSegment{c.segment}, TurnStarted{}}));
    }
  }
}

// A text that begins with the whole running transcription is a growing text, and only its tail is
// new; any other text is a fragment and is appended whole. After "Hello", "Hello world." therefore
// adds " world.", while "Hello" after "Hello world" is shorter than the running text and is
// appended, giving "Hello worldHello".
TEST(TextUtils, PushTranscriptionTakesGrowingTextsAndFragments) {
  struct Case {
    std::string name;
    std::vector<std::string> transcriptions;
    Events events;
    std::string sentence_after;
    // Differs from sentence_after once a sentence closes: the sentence is emptied, but the running
    // text keeps the whole turn, as the next growing text is matched against it.
    std::string running_after;
  };
  // In the last row the full stop sits inside the second piece, so the sentence stays open and
  // both halves remain in it.
  const std::vector<Case> cases = {
      {"growing texts",
       {"Hello", "Hello world.", "Hello world. How"},
       {TextDelta{"Hello"}, TextDelta{" world."}, SentenceSegment{"Hello world."}, TurnStarted{}},
       " How",  // three letter bytes: no delta yet, but kept for the sentence
       "Hello world. How"},
      {"fragments cut mid-word",
       {"Ca", "n I", " pl", "ay?"},
       {TextDelta{"Can I"}, TextDelta{" pl"}, TextDelta{"ay?"}, SentenceSegment{"Can I play?"},
        TurnStarted{}},
       "",
       "Can I play?"},
      {"a text equal to the whole transcription so far changes nothing",
       {"Hello", "Hello", "Hello world", "Hello world"},
       {TextDelta{"Hello"}, TextDelta{" world"}},
       "Hello world",
       "Hello world"},
      {"a fragment equal to the one before but not to the whole turn is kept",
       {"Ha", " ha", " ha"},
       {TextDelta{"Ha ha"}, TextDelta{" ha"}},  // "Ha" alone is too short to type
       "Ha ha ha",
       "Ha ha ha"},
      {"a fragment that begins like the one before is not cut",
       {"Hello", " there", " there you go"},
       {TextDelta{"Hello"}, TextDelta{" there"}, TextDelta{" there you go"}},
       "Hello there there you go",
       "Hello there there you go"},
      {"a shorter text is the next fragment, nothing is emptied",
       {"Hello world", "Hello"},
       {TextDelta{"Hello world"}, TextDelta{"Hello"}},
       "Hello worldHello",
       "Hello worldHello"},
      {"a white-space fragment waits for the next piece",
       {"Hello", " ", "world"},
       {TextDelta{"Hello"}, TextDelta{" world"}},
       "Hello world",
       "Hello world"},
      {"a multi-byte continuation",
       {"你好", "你好。谢谢"},
       {TextDelta{"你好"}, TextDelta{"。谢谢"}},
       "你好。谢谢",
       "你好。谢谢"},
  };
  for (const auto& c : cases) {
    EventRecorder recorder;
    SentenceState sentence;
    std::string running;
    for (const auto& t : c.transcriptions) {
      push_transcription(t, sentence, running, recorder.callback());
    }
    EXPECT_EQ(recorder.take(), c.events) << c.name;
    EXPECT_EQ(sentence.text, c.sentence_after) << c.name;
    EXPECT_EQ(running, c.running_after) << c.name;
  }
}

// The service may send one of a turn's growing texts twice in a row, also right after the text
// that closed a sentence; wherever the repeat falls, the turn is typed once.
TEST(TextUtils, GrowingTextSentTwiceIsTypedOnce) {
  // Each text extends the one before it. The number is written without a dot because the typed
  // text is compared with the last entry, and a thousands dot would be missing from it.
  const std::vector<std::string> feed = {
      "Xin chào",
      "Xin chào các bạn.",
      "Xin chào các bạn. Hôm nay có",
      "Xin chào các bạn. Hôm nay có 1000 người",
      "Xin chào các bạn. Hôm nay có 1000 người đến.",
  };
  for (std::size_t repeated = 0; repeated < feed.size(); ++repeated) {
    SCOPED_TRACE(testing::Message() << "'" << feed[repeated] << "' sent twice");
    EventRecorder recorder;
    SentenceState sentence;
    std::string running;
    for (std::size_t i = 0; i < feed.size(); ++i) {
      push_transcription(feed[i], sentence, running, recorder.callback());
      // The repeat equals the running text, so it has no new tail. At indexes 1 and 4 it follows a
      // text that closed a sentence, where the sentence state is already empty and only the
      // running text can reveal the repeat.
      if (i == repeated) push_transcription(feed[i], sentence, running, recorder.callback());
    }
    flush_sentence(sentence, recorder.callback());  // the turn's end
    std::string typed;
    std::vector<std::string> segments;
    for (const auto& event : recorder.take()) {
      if (const auto* delta = std::get_if<TextDelta>(&event)) typed += delta->text;
      if (const auto* segment = std::get_if<SentenceSegment>(&event)) {
        segments.push_back(segment->text);
      }
    }
    EXPECT_EQ(typed, feed.back());
    // The space before the second sentence is typed but trimmed from its segment.
    EXPECT_EQ(segments, (std::vector<std::string>{"Xin chào các bạn.", "Hôm nay có 1000 người đến."}));
    EXPECT_EQ(running, feed.back());
  }
}

// However the sentences of a turn are cut, as fragments or as growing texts, the typed text and
// the sentence segments are those of the whole sentences. (A cut always falls after a sentence's
// last mark: a mark inside a piece does not end a sentence, by design.)
TEST(TextUtils, TypedTextDoesNotDependOnHowSentencesAreCut) {
  struct Case {
    std::vector<std::string> sentences;
    // Not simply the sentences joined: "Yes." and " OK" are filler as whole sentences and are
    // never typed, and leading filler words are missing from the others.
    std::string typed;
  };
  // A new row must not open with a repeated beginning. "haha" cut after "ha" would send "ha"
  // twice, and the second would be taken for a repeat of the whole turn.
  const std::vector<Case> cases = {
      {{"Um, I agree.", " Và câu thứ ba."}, "I agree. Và câu thứ ba."},
      {{"Yes.", " Can I play the piano?"}, " Can I play the piano?"},
      {{"Ừm, tôi đồng ý!", " Oh, uh — well I think so"}, "tôi đồng ý! well I think so"},
      {{"你好，谢谢。", "好的"}, "你好，谢谢。好的"},
      {{"The weather is nice.", " OK"}, "The weather is nice."},
  };
  // The fixed seed gives the same cuts on every run, so a trial named in a failure can be
  // repeated. Adding or changing a row shifts the cuts of the rows after it.
  std::mt19937 random(20261217);
  for (const auto& c : cases) {
    std::string turn;
    // Byte offsets into turn, just past each sentence. The last one equals the turn's length, so
    // the final piece always reaches the end.
    std::vector<std::size_t> forced;  // after each sentence
    std::vector<std::string> segments;
    for (const auto& sentence : c.sentences) {
      turn += sentence;
      forced.push_back(turn.size());
      segments.emplace_back(unicode::trim(sentence));
    }
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<std::size_t> cuts;
      // Steps by code point and cuts only after a whole one, so no piece holds half of a UTF-8
      // sequence.
      for (unicode::Scalar s : unicode::Scalars(turn)) {
        const std::size_t at = s.offset + s.size;
        // Beyond the forced cuts, each position is cut with a chance of about one in three.
        if (std::find(forced.begin(), forced.end(), at) != forced.end() || random() % 3 == 0) {
          cuts.push_back(at);
        }
      }
      // Even trials send fragments and odd ones growing texts, 100 of each for a row.
      const bool growing = trial % 2 == 1;
      SCOPED_TRACE(testing::Message() << "'" << turn << "' trial " << trial
                                      << (growing ? " growing" : " fragments"));
      EventRecorder recorder;
      SentenceState sentence;
      std::string running;
      std::size_t from = 0;
      for (std::size_t cut : cuts) {
        // A growing text runs from the turn's start up to the cut; a fragment holds only the bytes
        // since the previous cut.
        const std::string text = growing ? turn.substr(0, cut) : turn.substr(from, cut - from);
        push_transcription(text, sentence, running, recorder.callback());
        from = cut;
      }
      flush_sentence(sentence, recorder.callback());  // the turn's end
      std::string typed;
      std::vector<std::string> segments_seen;
      for (const auto& event : recorder.take()) {
        if (const auto* delta = std::get_if<TextDelta>(&event)) typed += delta->text;
        if (const auto* segment = std::get_if<SentenceSegment>(&event)) {
          segments_seen.push_back(segment->text);
        }
      }
      // Asserts stop the test at the first bad trial, so one fault does not print hundreds of
      // failures.
      ASSERT_EQ(typed, c.typed);
      ASSERT_EQ(segments_seen, segments);
      ASSERT_EQ(running, turn);
    }
  }
}

// Marks and spaces that follow a dropped word go with it, so "Uh... um — okay" leaves "okay". Case
// does not matter, and a number counts as content: "HMM: 5 apples" keeps "5 apples".
TEST(TextUtils, WithoutLeadingFiller) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"Um, I agree.", "I agree."},
      {"Uh... um \u2014 okay", "okay"},
      {" Oh, oh! Great.", " Great."},  // white space before the first word stays
      {"Ừm, vâng ạ", "vâng ạ"},         // compared after folding, like is_filler
      {"HMM: 5 apples", "5 apples"},
      {"Umbrella here", "Umbrella here"},  // only whole words
      {"The um thing", "The um thing"},    // only leading ones
      {"Thank you", "Thank you"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_leading_filler(c.text), c.kept) << "'" << c.text << "'";
}

TEST(TextUtils, FlushSentenceSendsTrimmedTextOnceAndAlwaysEmpties) {
  struct Case {
    std::string text;
    Events events;
  };
  // Blank text gives neither a segment nor a TurnStarted, yet the state is still emptied. Filler
  // stays in the segment.
  const std::vector<Case> cases = {
      {"", {}},
      {" \n\t", {}},
      {" Um, I think ", {SentenceSegment{"Um, I think"}, TurnStarted{}}},
  };
  for (const auto& c : cases) {
    EventRecorder recorder;
    // Starting with typed at the full length makes the check for 0 below prove a reset and not
    // just an untouched default.
    SentenceState sentence{c.text, c.text.size()};
    flush_sentence(sentence, recorder.callback());
    EXPECT_EQ(recorder.take(), c.events) << "'" << c.text << "'";
    EXPECT_EQ(sentence.text, "");
    EXPECT_EQ(sentence.typed, 0u);
  }
}

// The second text begins with the running "Hello there", so only ", friend" is new. If the flush
// cleared the running text, the whole of it would be typed again.
TEST(TextUtils, FlushDoesNotTouchTheRunningTranscription) {
  EventRecorder recorder;
  SentenceState sentence;
  std::string running;
  push_transcription("Hello there", sentence, running, recorder.callback());
  flush_sentence(sentence, recorder.callback());
  push_transcription("Hello there, friend", sentence, running, recorder.callback());
  EXPECT_EQ(recorder.take(), (Events{TextDelta{"Hello there"}, SentenceSegment{"Hello there"},
                                     TurnStarted{}, TextDelta{", friend"}}));
  EXPECT_EQ(sentence.text, ", friend");
}

}  // namespace
}  // namespace quillon
