#include "core/text/text_utils.hpp"

#include "core/util/unicode.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace quillon {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

void emit(const EngineEventCallback& callback, EngineEvent event) {
  if (callback) callback(std::move(event));
}

constexpr std::array<std::string_view, 15> kFillerWords = {
    "um", "uh", "ah", "oh", "er", "hmm", "hm", "mm", "hum", "huom", "uom", "huh", "hah", "heh", "mhm",
};

// Lower-case Vietnamese vowels with marks that fold to their bare letter. Deliberately partial:
// ù ú ủ ũ ứ and ơ with its tone forms are not in the list and stay as they are.
char32_t fold_vowel(char32_t c) {
  struct Row {
    char folded;
    std::u32string_view from;
  };
  static constexpr std::array<Row, 7> kRows = {{
      {'a', U"\u00E0\u00E1\u00E2\u00E3\u0103\u1EA1\u1EA3\u1EA5\u1EA7\u1EA9\u1EAB\u1EAD\u1EAF\u1EB1\u1EB3\u1EB5\u1EB7"},
      {'e', U"\u00E8\u00E9\u00EA\u1EB9\u1EBB\u1EBD\u1EBF\u1EC1\u1EC3\u1EC5\u1EC7"},
      {'i', U"\u00EC\u00ED\u0129\u1EC9\u1ECB"},
      {'o', U"\u00F2\u00F3\u00F4\u00F5\u1ECD\u1ECF\u1ED1\u1ED3\u1ED5\u1ED7\u1ED9"},
      {'u', U"\u01B0\u1EE5\u1EEB\u1EED\u1EEF\u1EF1"},
      {'y', U"\u00FD\u1EF3\u1EF5\u1EF7\u1EF9"},
      {'d', U"\u0111"},
  }};
  if (c < 0xC0) return c;
  for (const Row& row : kRows) {
    if (row.from.find(c) != std::u32string_view::npos) return static_cast<char32_t>(row.folded);
  }
  return c;
}

// Lower-cased (root locale) with the vowel marks of the folding table removed.
std::string fold(std::string_view text) {
  std::string folded;
  const std::string lower = unicode::to_lower(text);
  folded.reserve(lower.size());
  for (unicode::Scalar s : unicode::Scalars(lower)) unicode::append_utf8(folded, fold_vowel(s.value));
  return folded;
}

bool is_filler_word(std::string_view folded) {
  return std::find(kFillerWords.begin(), kFillerWords.end(), folded) != kFillerWords.end();
}

// Hands on what the sentence holds beyond what was typed, by the typing rule in the header.
void type_sentence(SentenceState& sentence, const EngineEventCallback& callback) {
  const std::string_view text = sentence.text;
  if (sentence.typed == 0) {
    if (is_filler(text)) return;  // held until the sentence says something
    emit(callback, engine_event::TextDelta{without_leading_filler(text)});
  } else {
    const std::string_view rest = text.substr(sentence.typed);
    if (unicode::trim(rest).empty()) return;  // white space waits for the next piece
    emit(callback, engine_event::TextDelta{std::string(rest)});
  }
  sentence.typed = text.size();
}

// Appends the piece to the sentence, types what can be typed, and closes the sentence once it
// ends. The end is judged on the whole sentence, so a final "." that arrives on its own after a
// number ("5" + ".") does not end it, just as "5." in one piece does not.
void take_piece(std::string_view raw, SentenceState& sentence,
                const EngineEventCallback& callback) {
  sentence.text += normalize_number_dots(raw);
  type_sentence(sentence, callback);
  if (ends_sentence(sentence.text)) flush_sentence(sentence, callback);
}

}  // namespace

void push_text_part(std::string_view text, SentenceState& sentence,
                    const EngineEventCallback& callback) {
  if (unicode::trim(text).empty()) return;
  take_piece(text, sentence, callback);
}

void push_transcription(std::string_view text, SentenceState& sentence, std::string& running,
                        const EngineEventCallback& callback) {
  if (text.empty()) return;
  if (text == running) return;  // a growing text sent again
  std::string_view piece = text;
  if (text.size() > running.size() && text.starts_with(running)) {
    piece = text.substr(running.size());  // a growing text: only its end is new
  }
  running.append(piece);
  // `piece` views `text`, which the caller keeps alive for the call.
  take_piece(piece, sentence, callback);
}

void flush_sentence(SentenceState& sentence, const EngineEventCallback& callback) {
  const std::string_view pending = unicode::trim(sentence.text);
  if (!pending.empty()) {
    emit(callback, engine_event::SentenceSegment{std::string(pending)});
    emit(callback, engine_event::TurnStarted{});
  }
  sentence.text.clear();
  sentence.typed = 0;
}

std::string without_leading_filler(std::string_view text) {
  std::size_t lead = 0;  // white space before the first word, kept
  for (unicode::Scalar s : unicode::Scalars(text)) {
    if (!unicode::is_white_space(s.value)) break;
    lead = s.offset + s.size;
  }
  std::size_t cut = lead;  // the text from here on is kept
  std::size_t at = lead;
  while (at < text.size()) {
    std::size_t word_end = at;
    while (word_end < text.size()) {
      const unicode::Scalar s = unicode::decode_at(text, word_end);
      if (!unicode::is_alphabetic(s.value)) break;
      word_end += s.size;
    }
    if (word_end == at || !is_filler_word(fold(text.substr(at, word_end - at)))) break;
    at = word_end;
    while (at < text.size()) {
      const unicode::Scalar s = unicode::decode_at(text, at);
      if (!unicode::is_white_space(s.value) && !unicode::is_punctuation(s.value)) break;
      at += s.size;
    }
    cut = at;
  }
  std::string out(text.substr(0, lead));
  out += text.substr(cut);
  return out;
}

bool ends_sentence(std::string_view text) {
  const std::string_view trimmed = unicode::trim_end(text);
  if (trimmed.empty()) return false;
  const unicode::Scalar last = unicode::decode_before(trimmed, trimmed.size());
  switch (last.value) {
    case U'!':
    case U'?':
    case U'\u3002':  // ideographic full stop
    case U'\uFF01':  // fullwidth exclamation mark
    case U'\uFF1F':  // fullwidth question mark
      return true;
    case U'.': {
      if (last.offset == 0) return true;
      const char before = trimmed[last.offset - 1];  // ASCII checks only: a byte is enough
      return !is_ascii_digit(before) && before != '.';
    }
    default:
      return false;
  }
}

std::string normalize_number_dots(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  // Start of the run of digits and dots that the current byte belongs to. Only ASCII bytes are
  // examined, and UTF-8 never uses them inside a multi-byte character, so bytes are enough.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const bool in_run = is_ascii_digit(c) || c == '.';
    if (in_run && (i == 0 || !(is_ascii_digit(text[i - 1]) || text[i - 1] == '.'))) run_start = i;
    if (c == '.' && i > 0 && is_ascii_digit(text[i - 1]) && i + 3 < n &&
        is_ascii_digit(text[i + 1]) && is_ascii_digit(text[i + 2]) &&
        is_ascii_digit(text[i + 3]) && (i + 4 == n || !is_ascii_digit(text[i + 4])) &&
        text[run_start] != '0') {
      continue;  // a thousands separator
    }
    out.push_back(c);
  }
  return out;
}

bool is_filler(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return true;

  const std::string folded = fold(trimmed);

  // Split at every non-letter; each separator ends a piece, so empty pieces count too.
  std::vector<std::string_view> pieces;
  std::size_t letter_bytes = 0;
  std::size_t piece_start = 0;
  for (unicode::Scalar s : unicode::Scalars(folded)) {
    if (unicode::is_alphabetic(s.value)) {
      letter_bytes += s.size;
    } else {
      pieces.push_back(std::string_view(folded).substr(piece_start, s.offset - piece_start));
      piece_start = s.offset + s.size;
    }
  }
  pieces.push_back(std::string_view(folded).substr(piece_start));
  if (letter_bytes < 4) return true;

  const std::size_t all = pieces.size();
  std::size_t non_empty = 0;
  std::vector<std::string_view> content;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    ++non_empty;
    if (!is_filler_word(piece)) content.push_back(piece);
  }
  if (content.empty()) return true;
  if (all <= 4 && content.size() == 1 && content.front().size() < 4) return true;
  const bool all_short = std::all_of(content.begin(), content.end(),
                                     [](std::string_view piece) { return piece.size() < 4; });
  if (non_empty >= 3 &&
      static_cast<double>(non_empty - content.size()) / static_cast<double>(non_empty) >= 0.7 &&
      all_short) {
    return true;
  }
  return false;
}

}  // namespace quillon
