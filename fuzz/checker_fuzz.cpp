// The configuration checker on arbitrary file bytes. Properties:
// - the output is whole lines only: every write is one line ending in its one line feed, and
//   each line is the banner or a tagged message;
// - `errs` and `warns` agree with the ERROR and WARN lines printed; "file is valid" comes last
//   exactly when both are 0;
// - reading the same bytes from a file gives the same report.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lexical/check.h"
#include "sys/console.h"
#include "fuzz_check.h"
#include "lexical/validators.h"

namespace {

using tunrig::colour::kBlue;
using tunrig::colour::kBoldYellow;
using tunrig::colour::kGreen;
using tunrig::colour::kRed;
using tunrig::colour::kReset;

// Keeps every unit the console writes, so the shape of each can be checked.
class RecordingSink final : public tunrig::Sink {
 public:
  bool write(std::initializer_list<std::string_view> pieces) override {
    std::string& unit = units.emplace_back();
    for (std::string_view p : pieces) unit.append(p);
    return true;
  }
  std::vector<std::string> units;
};

std::string tag(std::string_view colourSeq, std::string_view name) {
  return std::string(colourSeq) + std::string(name) + std::string(kReset) + " ";
}

const std::string kInfo = tag(kGreen, "[INFO]");
const std::string kWarn = tag(kBoldYellow, "[WARN]");
const std::string kError = tag(kRed, "[ERROR]");

std::string filePath;

void removeFile() {
  ::unlink(filePath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (auto err = tunrig::preparePatterns({tunrig::Field::hostname, tunrig::Field::ipHost,
                                          tunrig::Field::cidr, tunrig::Field::wgKey})) {
    std::fprintf(stderr, "%s\n", err->message.c_str());
    std::abort();
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/checker-fuzz-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  FUZZ_CHECK(fd >= 0);
  ::close(fd);
  filePath = pattern;
  std::atexit(removeFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  RecordingSink sink;
  tunrig::Console console(sink);
  tunrig::CheckCounts counts = tunrig::checkConfigText(content, filePath, console);

  const std::string rule =
      std::string(kBlue) + "================================" + std::string(kReset) + "\n";
  const std::string title =
      std::string(kBlue) + "Validating: " + filePath + std::string(kReset) + "\n";
  FUZZ_CHECK(sink.units.size() >= 3);
  FUZZ_CHECK(sink.units[0] == rule && sink.units[1] == title && sink.units[2] == rule);

  std::int64_t errors = 0, warnings = 0;
  for (size_t i = 3; i < sink.units.size(); ++i) {
    const std::string& unit = sink.units[i];
    FUZZ_CHECK(!unit.empty() && unit.find('\n') == unit.size() - 1);
    if (unit.starts_with(kError)) {
      ++errors;
    } else if (unit.starts_with(kWarn)) {
      ++warnings;
    } else {
      FUZZ_CHECK(unit.starts_with(kInfo));
    }
  }
  FUZZ_CHECK(counts.errs == errors);
  FUZZ_CHECK(counts.warns == warnings);
  FUZZ_CHECK(warnings <= 1);
  const bool valid = sink.units.back() == kInfo + "file is valid\n";
  FUZZ_CHECK(valid == (errors == 0 && warnings == 0));

  // The same bytes read from a file.
  int fd = ::open(filePath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
  ::close(fd);
  RecordingSink fromFile;
  tunrig::Console fileConsole(fromFile);
  tunrig::CheckCounts again = tunrig::validateConfigFile(filePath, fileConsole);
  FUZZ_CHECK(again.errs == counts.errs && again.warns == counts.warns);
  FUZZ_CHECK(fromFile.units == sink.units);
  return 0;
}
