// The validate command: checks one configuration file, or every ".conf" entry of a directory
// tree, and turns the errors found into the exit status. Warnings never change the status.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "cmd/commands.h"
#include "lexical/check.h"
#include "lexical/validators.h"
#include "sys/fsys.h"
#include "sys/treewalk.h"

namespace tunrig {

namespace {

constexpr OptionSpec kValidateOptions[] = {
    {"target", OptionKind::Text, "", "Config file or directory to validate"},
};

// Checks every ".conf" entry the walk meets; a fault of the walk counts as one error.
class ValidateVisitor final : public TreeVisitor {
 public:
  explicit ValidateVisitor(Console& console) : console_(console) {}
  void file(const TreeEntry& entry) override {
    totalErr_ +=
        validateConfigFileAt(entry.dirFd, entry.name, entry.path, console_, entry.listedRegular)
            .errs;
  }
  void fault(const Error& err) override {
    console_.fail(err.message);
    ++totalErr_;
  }
  std::int64_t totalErr() const { return totalErr_; }

 private:
  Console& console_;
  std::int64_t totalErr_ = 0;
};

// The target as typed names the directory; a link to a directory is walked like the directory.
int validateTree(const std::string& target, Console& console) {
  ValidateVisitor visitor(console);
  walkConfTree(target, visitor);
  return visitor.totalErr() > 0 ? 1 : 0;
}

}  // namespace

int runValidate(Args args, Io& io) {
  Console& console = io.console;
  const OptionParser parser{.name = "validate", .options = kValidateOptions};
  auto parsed = parseCommandOptions(parser, args, io);
  if (!parsed) return 2;
  std::string target(parsed->text("target"));
  if (target.empty() && !parsed->remaining().empty()) target = parsed->remaining().front();
  if (target.empty()) {
    console.fail("provide a file or directory via --target or arg");
    return 2;
  }

  auto st = statPath(target);
  if (!st) {
    console.fail(st.error().message);
    return 1;
  }
  if (rejectWrongTarget(*st, console)) return 2;
  // The checker only takes the validators' verdicts: a pattern that cannot be built must stop
  // the run here rather than turn every key and network into an error.
  if (auto err = preparePatterns({Field::wgKey, Field::cidr})) {
    console.fail(err->message);
    return 1;
  }
  // A single file is examined whatever its name.
  if (S_ISREG(st->st_mode)) return validateConfigFile(target, console).errs > 0 ? 1 : 0;
  return validateTree(target, console);
}

}  // namespace tunrig
