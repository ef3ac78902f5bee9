// Lexical path cleaning on arbitrary bytes. Properties: cleanPath agrees with a plain
// element-stack model; it is idempotent, never longer than its input (except "" -> "."), never
// ends in "/" unless it is "/", keeps a path absolute or relative; joining a directory with a
// name is the same as joining the cleaned directory with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "base/text.h"

namespace {

// The rules written the obvious way: split at "/", drop empty and "." elements, let ".." eat
// the element before it, keep ".." at the start of a relative path, drop it after the root.
std::string modelClean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> stack;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!rooted) {
        stack.push_back(elem);
      }
      continue;
    }
    stack.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < stack.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(stack[k]);
  }
  return out.empty() ? "." : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string once = tunrig::cleanPath(in);

  FUZZ_CHECK(once == modelClean(in));
  FUZZ_CHECK(tunrig::cleanPath(once) == once);
  FUZZ_CHECK(!once.empty());
  FUZZ_CHECK(in.empty() ? once == "." : once.size() <= in.size());
  FUZZ_CHECK(once == "/" || once.back() != '/');
  FUZZ_CHECK(once.find("//") == std::string::npos);
  FUZZ_CHECK(in.empty() || (in.front() == '/') == (once.front() == '/'));

  // The first NUL byte, if any, splits the input into a directory and a file name.
  size_t cut = in.find('\0');
  if (cut != std::string_view::npos) {
    std::string_view dir = in.substr(0, cut);
    std::string_view name = in.substr(cut + 1);
    const std::string joined = tunrig::joinPath(dir, name);
    FUZZ_CHECK(tunrig::cleanPath(joined) == joined);
    if (!dir.empty()) {
      FUZZ_CHECK(joined == tunrig::joinPath(tunrig::cleanPath(dir), name));
      FUZZ_CHECK(joined == modelClean(std::string(dir) + "/" + std::string(name)));
    } else {
      FUZZ_CHECK(joined == tunrig::cleanPath(name));
    }
  }
  return 0;
}
