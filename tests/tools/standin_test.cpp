// The stand-in's own behaviour that the end-to-end test relies on: its session server answers
// the product's client as the real one does (scrambled key, scripted failures in order, a wrong
// account key refused), its resampling joins pieces without a seam, and it streams transcriptions
// in both of the public service's forms.
#include "tools/standin/standin.hpp"

#include "desktop/native/app/engine/session_server.hpp"
#include "tests/support/run_coro.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

namespace quillon {
namespace {

using standin::SessionFault;

std::string pcm_of(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (const auto s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::vector<std::int16_t> samples_of(const std::string& pcm) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint8_t>(pcm[i]) | (static_cast<std::uint8_t>(pcm[i + 1]) << 8))));
  }
  return out;
}

TEST(StandinResampler, PiecesJoinAsTheWholeAndALineStaysALine) {
  std::vector<std::int16_t> ramp(1600);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(3 * i);
  standin::Resampler24k whole(16000);
  const auto expected = samples_of(whole.process(pcm_of(ramp)));
  // 2400 output samples for 1600 input ones, less the last that needs a following input sample.
  EXPECT_NEAR(static_cast<double>(expected.size()), 2400.0, 2.0);
  for (std::size_t j = 0; j < expected.size(); ++j) {
    ASSERT_NEAR(expected[j], 3.0 * j * 16000 / 24000, 1.0) << j;
  }
  standin::Resampler24k pieces(16000);
  std::vector<std::int16_t> joined;
  for (std::size_t at = 0, size = 1; at < ramp.size(); at += size, size = size % 7 + 1) {
    const std::size_t end = std::min(ramp.size(), at + size);
    const auto part = samples_of(pieces.process(
        pcm_of(std::vector<std::int16_t>(ramp.begin() + static_cast<std::ptrdiff_t>(at),
                                         ramp.begin() + static_cast<std::ptrdiff_t>(end)))));
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, expected);
}

// Fragments as the public service streams them: together the sentence, cut inside words, at
// character boundaries, the last word whole.
TEST(StandinTranscription, FragmentsCutMidWordAndEndWithTheLastWord) {
  const std::vector<std::string> sentences = {"Và câu thứ ba.", "Hôm nay trời rất đẹp.",
                                              "Xin chào các bạn thân mến.", "Hello."};
  for (const auto& sentence : sentences) {
    bool cut_mid_word = false;
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
      const auto fragments = standin::transcription_fragments(sentence, seed);
      std::string joined;
      for (std::size_t i = 0; i < fragments.size(); ++i) {
        const auto& fragment = fragments[i];
        ASSERT_FALSE(fragment.empty());
        // Whole characters: no fragment starts with a UTF-8 continuation byte.
        ASSERT_NE(static_cast<unsigned char>(fragment[0]) & 0xC0, 0x80) << sentence;
        const bool ends_in_word = fragment.back() != ' ' && i + 1 < fragments.size() &&
                                  fragments[i + 1][0] != ' ';
        cut_mid_word = cut_mid_word || ends_in_word;
        joined += fragment;
      }
      EXPECT_EQ(joined, sentence);
      const auto space = sentence.rfind(' ');
      if (space != std::string::npos) {
        EXPECT_EQ(fragments.back(), sentence.substr(space));
      }
    }
    EXPECT_TRUE(cut_mid_word) << sentence;
  }
}

// Growing texts as the public service streams them: each the sentence up to one more word, the
// last the whole sentence, one of them (any of them, by seed) sent twice in a row.
TEST(StandinTranscription, GrowingTextsAddAWordEachAndOneIsSentTwice) {
  const std::vector<std::string> sentences = {"Và câu thứ ba.", "Hôm nay trời rất đẹp.",
                                              "Xin chào các bạn thân mến.", "Hello."};
  for (const auto& sentence : sentences) {
    std::vector<std::string> words_so_far;  // the expected texts without the repeat
    for (std::size_t space = sentence.find(' '); space != std::string::npos;
         space = sentence.find(' ', space + 1)) {
      words_so_far.push_back(sentence.substr(0, space));
    }
    words_so_far.push_back(sentence);
    std::vector<bool> repeated_at(words_so_far.size(), false);
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
      SCOPED_TRACE(testing::Message() << "'" << sentence << "' seed " << seed);
      auto texts = standin::growing_transcriptions(sentence, seed);
      ASSERT_EQ(texts.size(), words_so_far.size() + 1);
      std::size_t repeats = 0;
      for (std::size_t i = 1; i < texts.size(); ++i) {
        if (texts[i] != texts[i - 1]) continue;
        ++repeats;
        repeated_at[i - 1] = true;
        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      EXPECT_EQ(repeats, 1u);
      EXPECT_EQ(texts, words_so_far);
    }
    EXPECT_EQ(std::count(repeated_at.begin(), repeated_at.end(), true),
              static_cast<std::ptrdiff_t>(repeated_at.size()))
        << sentence;
  }
}

// Turns alternate between the two forms, and every turn ends with generationComplete, then
// turnComplete; a growing turn sends its whole sentence once more between the two.
TEST(StandinTranscription, TurnsAlternateBetweenFragmentsAndGrowingTexts) {
  const std::string sentence = "Hôm nay trời rất đẹp.";
  const auto text = [](const std::string& t) {
    return R"({"serverContent":{"outputTranscription":{"text":")" + t + R"("}}})";
  };
  const std::string generation_complete = R"({"serverContent":{"generationComplete":true}})";
  const std::string turn_complete = R"({"serverContent":{"turnComplete":true}})";

  EXPECT_TRUE(standin::growing_turn(1));
  EXPECT_EQ(standin::transcription_turn(sentence, 1),
            (std::vector<std::string>{text("Hôm"), text("Hôm nay"), text("Hôm nay"),
                                      text("Hôm nay trời"), text("Hôm nay trời rất"),
                                      text(sentence), generation_complete, text(sentence),
                                      turn_complete}));

  for (const std::size_t number : {std::size_t{0}, std::size_t{2}}) {
    EXPECT_FALSE(standin::growing_turn(number));
    std::vector<std::string> expected;
    for (const auto& fragment :
         standin::transcription_fragments(sentence, static_cast<std::uint32_t>(number))) {
      expected.push_back(text(fragment));
    }
    expected.push_back(generation_complete);
    expected.push_back(turn_complete);
    EXPECT_EQ(standin::transcription_turn(sentence, number), expected) << number;
  }
}

TEST(StandinSessionServer, AnswersTheProductsClientWithScriptedFailuresInOrder) {
  standin::StandinOptions options;
  options.account_key = "acct";
  options.live_key = "live-key-1";
  options.scrambled = true;
  options.live_tls = test::TestPki::generate().server;
  standin::Standin standin(options);
  standin.queue_session_fault(SessionFault::ServerError);
  standin.queue_session_fault(SessionFault::Garbage);
  const std::string url = "http://127.0.0.1:" + std::to_string(standin.session_port());

  struct Case {
    const char* account_key;
    bool succeeds;
  };
  // The two queued failures, a wrong account key, then success with the unscrambled key.
  const Case cases[] = {{"acct", false}, {"acct", false}, {"other", false}, {"acct", true}};
  std::vector<std::string> failures;
  for (const Case& c : cases) {
    boost::asio::io_context io;
    SessionServerOptions fast;
    fast.timeout = std::chrono::seconds(5);
    const ConnectOutcome outcome = test::run_coro(
        io, make_session_connector(fast)(url, SecretBytes(std::string_view(c.account_key)), "desktop",
                                         std::make_shared<std::atomic<bool>>(false)));
    if (c.succeeds) {
      ASSERT_TRUE(std::holds_alternative<SecretBytes>(outcome.result)) << std::get<std::string>(outcome.result);
      EXPECT_EQ(std::get<SecretBytes>(outcome.result).view(), "live-key-1");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(outcome.result)) << c.account_key;
      failures.push_back(std::get<std::string>(outcome.result));
    }
  }
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_NE(failures[0].find("500"), std::string::npos) << failures[0];
  EXPECT_NE(failures[1], failures[0]);
  EXPECT_NE(failures[2].find("401"), std::string::npos) << failures[2];
  EXPECT_EQ(standin.session_requests(), 4u);
}

}  // namespace
}  // namespace quillon
