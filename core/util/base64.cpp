/*
 * Encoding packs three bytes at a time into a 24-bit word and reads it back as four 6-bit indexes
 * into the alphabet; one or two bytes left over are filled up with zero bits and '='. Decoding
 * goes through a reverse table built from the same alphabet at compile time, so the two directions
 * cannot disagree. It checks the length first, then the symbols in order, then the spare bits, and
 * stops at the first fault.
 */
#include "core/util/base64.hpp"

#include <array>

namespace quillon::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_reverse() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kReverse = make_reverse();

std::string encode_raw(const unsigned char* data, std::size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) |
                            std::uint32_t{data[i + 2]};
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = size - i;
  // The byte 0x4D gives the indexes 19 and 16, so "TQ==". The low four bits of the second symbol
  // are zero, as decode demands.
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode_raw(bytes.data(), bytes.size());
}

std::string encode(std::string_view bytes) {
  return encode_raw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Result<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail("invalid length {} (not a multiple of 4)", text.size());
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // A non-empty text that passed the length check has at least 4 characters, so size - 2 is in
    // range. A third '=' stays among the symbols and is refused in the loop.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  const std::size_t symbols = text.size() - padding;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::uint8_t v = kReverse[c];
    if (v == kInvalid) {
      if (c == '=') return fail("padding inside the text at offset {}", i);
      return fail("invalid symbol 0x{:02x} at offset {}", c, i);
    }
    // Bits already written are not cleared; they shift out at the top. At most 12 bits are pending
    // at a time.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // With one '=' the last group carries 18 bits (2 bytes + 2 spare), with two '=' 12 bits
  // (1 byte + 4 spare); the spare bits must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail("non-zero trailing bits before the padding at offset {}", symbols - 1);
  }
  return out;
}

}  // namespace quillon::base64
