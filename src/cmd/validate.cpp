// The validate command: checks one configuration file, or every ".conf" entry of a directory
// tree, and turns the errors found into the exit status. Warnings never change the status.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "cmd/commands.h"
#include "lexical/check.h"
#include "lexical/validators.h"
#include "sys/treewalk.h"

namespace tunrig {

namespace {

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

// The target is a file or a directory: a single file is examined whatever its name.
int runValidate(const Call& call) {
  Console& console = call.console();
  // The checker only takes the validators' verdicts: a pattern that cannot be built must stop
  // the run here rather than turn every key and network into an error.
  if (auto err = preparePatterns({Field::wgKey, Field::cidr})) return call.fail(err->message);
  if (S_ISREG(call.targetStatus->st_mode)) {
    return validateConfigFile(call.target, console).errs > 0 ? 1 : 0;
  }
  return validateTree(call.target, console);
}

}  // namespace tunrig
