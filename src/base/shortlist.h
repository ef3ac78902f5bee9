// A list of plain values that is almost always one long (a peer's AllowedIPs, of a million
// peers): the one is kept in place and costs no block of its own; a second moves them all to
// the heap. Used like the std::vector it stands in for, as far as its holders need.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>

namespace tunrig {

template <typename T>
class ShortList {
  static_assert(std::is_trivially_copyable_v<T>, "kept in place by copying its bytes");

 public:
  ShortList() noexcept : heap_(nullptr) {}
  ShortList(const ShortList& other) : heap_(nullptr) { assign(other.begin(), other.size()); }
  ShortList(ShortList&& other) noexcept : heap_(nullptr) { take(other); }
  ShortList(std::initializer_list<T> items) : heap_(nullptr) {
    assign(items.begin(), items.size());
  }
  ShortList& operator=(const ShortList& other) {
    if (this != &other) {
      clear();
      assign(other.begin(), other.size());
    }
    return *this;
  }
  ShortList& operator=(ShortList&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~ShortList() { clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return onHeap() ? heap_ : &one_; }
  T* end() { return begin() + size_; }
  const T* begin() const { return onHeap() ? heap_ : &one_; }
  const T* end() const { return begin() + size_; }
  T& operator[](size_t i) { return begin()[i]; }
  const T& operator[](size_t i) const { return begin()[i]; }
  T& front() { return *begin(); }
  const T& front() const { return *begin(); }
  T& back() { return end()[-1]; }
  const T& back() const { return end()[-1]; }
  operator std::span<const T>() const { return {begin(), size_}; }  // NOLINT: as a vector is

  void push_back(const T& value) {
    if (size_ == capacity_) grow(capacity_ * 2);
    begin()[size_++] = value;
  }
  void clear() {
    if (onHeap()) delete[] heap_;
    size_ = 0;
    capacity_ = 1;
  }

  friend bool operator==(const ShortList& a, const ShortList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool onHeap() const { return capacity_ > 1; }

  void grow(std::uint32_t capacity) {
    T* bigger = new T[capacity];
    std::copy(begin(), end(), bigger);
    if (onHeap()) delete[] heap_;
    heap_ = bigger;
    capacity_ = capacity;
  }
  void assign(const T* items, size_t count) {
    if (count > 1) grow(static_cast<std::uint32_t>(count));
    std::copy(items, items + count, begin());
    size_ = static_cast<std::uint32_t>(count);
  }
  void take(ShortList& other) {
    if (other.onHeap()) {
      heap_ = other.heap_;
    } else {
      one_ = other.one_;
    }
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 1;
  }

  union {
    T one_;
    T* heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;
};

}  // namespace tunrig
