#include "sys/ask.h"

#include "base/quote.h"
#include "base/text.h"

namespace tunrig {

std::string ask(Console& console, LineReader& input, std::string_view question) {
  console.prompt(question);
  return std::string(trimSpace(input.readLine()));
}

bool mayWrite(bool agreed, const std::string& path, bool exists, Console& console,
              LineReader& input) {
  if (agreed || !exists) return true;
  console.warn(showValue(path) + " exists");
  std::string answer = toLower(ask(console, input, "Overwrite? (y/N): "));
  return answer == "y" || answer == "yes";
}

}  // namespace tunrig
