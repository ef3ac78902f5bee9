// A text buffer for secrets (private key texts, documents that hold them). Its bytes are wiped
// with sodium_memzero before the memory is given back, also when it grows.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace tunrig {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(size_t capacity) { reserve(capacity); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = other.capacity_ = 0;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      data_ = std::move(other.data_);
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  SecretText& append(std::string_view s) {
    if (size_ + s.size() > capacity_) reserve(std::max(capacity_ * 2, size_ + s.size()));
    if (!s.empty()) std::memcpy(data_.get() + size_, s.data(), s.size());
    size_ += s.size();
    return *this;
  }

  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    auto grown = std::make_unique<char[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    if (data_) sodium_memzero(data_.get(), capacity_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  // Empties the buffer, its bytes wiped; the memory is kept for reuse.
  void clear() {
    if (size_ > 0) sodium_memzero(data_.get(), size_);
    size_ = 0;
  }
  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void wipe() {
    if (data_) sodium_memzero(data_.get(), capacity_);
    size_ = 0;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tunrig
