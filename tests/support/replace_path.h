// A file replaced by its path in one call, for the tests of the atomic replacement: the path
// checked as a ReplaceTarget first, then replaced.
#pragma once

#include <string>
#include <string_view>

#include "sys/atomicfile.h"

namespace tunrig {

// ReplaceTarget::check's errors come first.
inline MaybeError replaceFileAtomically(const std::string& path, std::string_view text,
                                        std::string_view displayPath) {
  auto target = ReplaceTarget::check(path, displayPath);
  if (!target) return target.error();
  return replaceFileAtomically(*target, text, displayPath);
}

}  // namespace tunrig
