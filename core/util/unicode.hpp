// UTF-8 text and the Unicode character properties the text rules need, on ICU.
// Texts are UTF-8 byte strings. An ill-formed sequence reads as U+FFFD (one maximal ill-formed
// subpart at a time), so every function accepts any bytes and none of them fails.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace quillon::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

// One scalar value of a UTF-8 text and the bytes it was read from.
struct Scalar {
  char32_t value;       // U+FFFD for an ill-formed sequence
  std::size_t offset;   // first byte in the text
  std::size_t size;     // bytes taken, 1 to 4
};

// Reads the scalar value starting at byte `offset` (< text.size()).
[[nodiscard]] Scalar decode_at(std::string_view text, std::size_t offset);
// Reads the scalar value that ends right before byte `end` (> 0).
[[nodiscard]] Scalar decode_before(std::string_view text, std::size_t end);

// Forward iteration by scalar value: `for (Scalar s : Scalars(text))`. The view must outlive it.
class Scalars {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Scalar;
    using difference_type = std::ptrdiff_t;
    using pointer = const Scalar*;
    using reference = Scalar;

    iterator() = default;
    iterator(std::string_view text, std::size_t offset) : text_(text), offset_(offset) {}
    Scalar operator*() const { return decode_at(text_, offset_); }
    iterator& operator++() {
      offset_ += decode_at(text_, offset_).size;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.offset_ == b.offset_; }

   private:
    std::string_view text_;
    std::size_t offset_ = 0;
  };

  explicit Scalars(std::string_view text) : text_(text) {}
  [[nodiscard]] iterator begin() const { return {text_, 0}; }
  [[nodiscard]] iterator end() const { return {text_, text_.size()}; }

 private:
  std::string_view text_;
};

// Appends the UTF-8 form of `value` (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t value);

// Unicode White_Space property (space, tab, line breaks, NBSP, ideographic space, ...).
[[nodiscard]] bool is_white_space(char32_t value);
// Unicode Alphabetic property (letters of every script, CJK ideographs and kana included).
[[nodiscard]] bool is_alphabetic(char32_t value);
// Unicode general category P (connector, dash, open, close, initial, final, other punctuation).
[[nodiscard]] bool is_punctuation(char32_t value);

// The text without White_Space characters at both ends / at the end only (a view into `text`).
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);

// Full default lower-casing, independent of locale (root): "İ" becomes "i̇", final sigma
// becomes "ς". Ill-formed sequences come out as U+FFFD.
[[nodiscard]] std::string to_lower(std::string_view text);

}  // namespace quillon::unicode
