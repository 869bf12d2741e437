/*
 * Keeps a secret in one heap buffer with a single owner, and zeroes that buffer before it is
 * freed, whether by destruction, move assignment or an explicit wipe.
 */
#include "core/util/secret_bytes.hpp"

#include <cstring>
#include <string.h>  // explicit_bzero (glibc)

namespace quillon {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

SecretBytes::SecretBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  data_ = std::make_unique_for_overwrite<unsigned char[]>(bytes.size());
  std::memcpy(data_.get(), bytes.data(), bytes.size());
  size_ = bytes.size();
}

SecretBytes::SecretBytes(std::string&& source) : SecretBytes(std::string_view(source)) {
  secure_wipe(source.data(), source.size());
  source.clear();
}

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_) {
  // Moving the pointer nulls it but leaves the size, which would make the source's view() claim
  // bytes at a null address.
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Must come first: assigning data_ frees the old buffer without zeroing it.
    wipe();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

SecretBytes SecretBytes::clone() const { return SecretBytes(view()); }

void SecretBytes::wipe() noexcept {
  secure_wipe(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

}  // namespace quillon
