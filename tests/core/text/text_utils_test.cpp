#include "core/text/text_utils.hpp"
#include "tests/support/engine_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

using engine_event::SentenceSegment;
using engine_event::TextDelta;
using engine_event::TurnStarted;
using Events = std::vector<EngineEvent>;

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
    std::string buffer_after;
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
      {"spaces are kept in the delta and the buffer",
       {"The value is 3.5", " today "},
       {TextDelta{"The value is 3.5"}, TextDelta{" today "}},
       "The value is 3.5 today "},
  };
  for (const auto& c : cases) {
    EventRecorder recorder;
    std::string buffer;
    for (const auto& part : c.parts) push_text_part(part, buffer, recorder.callback());
    EXPECT_EQ(recorder.take(), c.events) << c.name;
    EXPECT_EQ(buffer, c.buffer_after) << c.name;
  }
}

TEST(TextUtils, PushTranscriptionTakesOnlyWhatIsNew) {
  struct Case {
    std::string name;
    std::vector<std::string> transcriptions;
    Events events;
    std::string buffer_after;
    std::string previous_after;
  };
  const std::vector<Case> cases = {
      {"cumulative transcriptions",
       {"Hello", "Hello world.", "Hello world. How"},
       {TextDelta{"Hello"}, TextDelta{" world."}, SentenceSegment{"Hello world."}, TurnStarted{}},
       " How",  // three letter bytes: no delta, but kept for the sentence
       "Hello world. How"},
      {"a repeat changes nothing", {"Hello", "Hello"}, {TextDelta{"Hello"}}, "Hello", "Hello"},
      {"blank keeps the previous transcription", {"Hello", "  "}, {TextDelta{"Hello"}}, "Hello",
       "Hello"},
      {"a new transcription drops the unfinished sentence silently",
       {"Hello world", "Good morning"},
       {TextDelta{"Hello world"}, TextDelta{"Good morning"}},
       "Good morning",
       "Good morning"},
      {"a shorter transcription starts over too",
       {"Hello world", "Hello"},
       {TextDelta{"Hello world"}, TextDelta{"Hello"}},
       "Hello",
       "Hello"},
      {"a multi-byte continuation",
       {"你好", "你好。谢谢"},
       {TextDelta{"你好"}, TextDelta{"。谢谢"}},
       "你好。谢谢",
       "你好。谢谢"},
  };
  for (const auto& c : cases) {
    EventRecorder recorder;
    std::string buffer;
    std::string previous;
    for (const auto& t : c.transcriptions) push_transcription(t, buffer, previous, recorder.callback());
    EXPECT_EQ(recorder.take(), c.events) << c.name;
    EXPECT_EQ(buffer, c.buffer_after) << c.name;
    EXPECT_EQ(previous, c.previous_after) << c.name;
  }
}

TEST(TextUtils, FlushSentenceSendsTrimmedTextOnceAndAlwaysEmpties) {
  struct Case {
    std::string buffer;
    Events events;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \n\t", {}},
      {" Um, I think ", {SentenceSegment{"Um, I think"}, TurnStarted{}}},
  };
  for (const auto& c : cases) {
    EventRecorder recorder;
    std::string buffer = c.buffer;
    flush_sentence(buffer, recorder.callback());
    EXPECT_EQ(recorder.take(), c.events) << "'" << c.buffer << "'";
    EXPECT_EQ(buffer, "");
  }
}

TEST(TextUtils, FlushDoesNotTouchThePreviousTranscription) {
  EventRecorder recorder;
  std::string buffer;
  std::string previous;
  push_transcription("Hello there", buffer, previous, recorder.callback());
  flush_sentence(buffer, recorder.callback());  // the model was interrupted
  push_transcription("Hello there, friend", buffer, previous, recorder.callback());
  EXPECT_EQ(recorder.take(), (Events{TextDelta{"Hello there"}, SentenceSegment{"Hello there"},
                                     TurnStarted{}, TextDelta{", friend"}}));
  EXPECT_EQ(buffer, ", friend");
}

}  // namespace
}  // namespace quillon
