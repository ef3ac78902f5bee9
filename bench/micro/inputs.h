// Inputs shared by the micro-benchmarks.
#pragma once

#include <string>
#include <string_view>

#include "sys/console.h"

namespace tunrig::bench {

inline constexpr size_t kHugeSize = 100u << 20;

// "10.8.0." followed by digits, 100 MiB and no line break, built once. Digits belong to every
// character class of the patterns, so this is the longest stretch any of them could walk.
inline std::string_view hugeValue() {
  static const std::string value = [] {
    std::string s(kHugeSize, '7');
    s.replace(0, 7, "10.8.0.");
    return s;
  }();
  return value;
}

// The same without the prefix: digits only.
inline std::string_view hugeDigits() {
  return hugeValue().substr(7);
}

inline constexpr std::string_view kKeyText = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";

// Takes every line and keeps only a count, so what is measured is the work before the write.
class DiscardSink final : public Sink {
 public:
  bool write(std::initializer_list<std::string_view> pieces) override {
    for (std::string_view p : pieces) bytes += p.size();
    ++writes;
    return true;
  }
  size_t bytes = 0;
  size_t writes = 0;
};

}  // namespace tunrig::bench
