// SecretBytes: the one home of a secret (account key, live-service key, speech key, password)
// while it is in memory. The bytes are overwritten with zeros, in a way the compiler cannot
// drop, when the object is destroyed, assigned over or wiped; moving hands the one buffer over
// and leaves the source empty, so no copy is ever left behind.
// There is deliberately no formatter and no implicit conversion to a string: a secret reaches a
// log line, an error text or a stored file only through an explicit `view()`.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillon {

class SecretBytes {
 public:
  SecretBytes() = default;
  // Copies the bytes; the caller's copy is its own to wipe.
  explicit SecretBytes(std::string_view bytes);
  // Copies the bytes, then wipes and clears `source` (handy for a string just read from JSON).
  explicit SecretBytes(std::string&& source);
  ~SecretBytes();

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  // An explicit second copy (each copy wipes its own bytes).
  [[nodiscard]] SecretBytes clone() const;

  // Overwrites the bytes with zeros and leaves the object empty.
  void wipe() noexcept;

  [[nodiscard]] std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_.get()), size_};
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
};

// Overwrites `size` bytes at `data` with zeros; never optimised away.
void secure_wipe(void* data, std::size_t size) noexcept;

}  // namespace quillon
