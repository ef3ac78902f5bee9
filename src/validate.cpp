// The validate command: checks one configuration file, or every ".conf" entry of a directory
// tree, and turns the errors found into the exit status. Warnings never change the status.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "commands.h"
#include "fsys.h"
#include "text.h"

namespace tunrig {

namespace {

constexpr OptionSpec kValidateOptions[] = {
    {"target", OptionKind::Text, "", "Config file or directory to validate"},
};

// A depth-first walk over directory descriptors: entries are opened relative to their parent,
// so no path is ever handed to the system whole and a deep tree is no problem. A link met inside
// the tree is never followed. Nothing ends the walk early: a directory that cannot be listed or
// an entry whose status cannot be read is reported, counted as one error, and the walk goes on.
// The directories being walked are kept on a list rather than on the call stack, so the depth
// of a tree is bounded by the descriptors the process may hold, not by the stack.
class TreeWalk {
 public:
  explicit TreeWalk(Console& console) : console_(console) {}

  void walk(DirHandle dir, const std::string& path);
  std::int64_t totalErr() const { return totalErr_; }

 private:
  // A directory being walked: its sorted names and the next one to visit.
  struct Level {
    DirHandle dir;
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
  };

  void enter(DirHandle dir, std::string path);
  std::string entryPath(const Level& level, const std::string& name) const;
  // The subdirectory to walk next, if the entry is one; otherwise the entry is dealt with.
  std::optional<DirHandle> visitEntry(const DirHandle& dir, const std::string& entryPath,
                                      const std::string& name);
  void failed(const Error& err) {
    console_.fail(err.message);
    ++totalErr_;
  }

  Console& console_;
  std::int64_t totalErr_ = 0;
  std::vector<Level> open_;
};

void TreeWalk::walk(DirHandle dir, const std::string& path) {
  enter(std::move(dir), path);
  while (!open_.empty()) {
    Level& level = open_.back();
    if (level.next == level.names.size()) {
      open_.pop_back();
      continue;
    }
    const std::string& name = level.names[level.next++];
    std::string path = entryPath(level, name);
    if (auto sub = visitEntry(level.dir, path, name)) enter(std::move(*sub), std::move(path));
  }
}

// Below the target a directory's path is already clean and a name is one plain element, so
// appending is the same as joining and cleaning, which at every level would cost time in the
// square of the depth.
std::string TreeWalk::entryPath(const Level& level, const std::string& name) const {
  if (&level == &open_.front()) return joinPath(level.path, name);
  std::string path;
  path.reserve(level.path.size() + 1 + name.size());
  path.append(level.path).append("/").append(name);
  return path;
}

void TreeWalk::enter(DirHandle dir, std::string path) {
  auto names = listDirectory(dir, path);
  if (!names) {
    failed(names.error());
    return;
  }
  open_.push_back(Level{std::move(dir), std::move(path), std::move(*names)});
}

std::optional<DirHandle> TreeWalk::visitEntry(const DirHandle& dir, const std::string& entryPath,
                                              const std::string& name) {
  auto st = lstatAt(dir, name, entryPath);
  if (!st) {
    failed(st.error());
    return std::nullopt;
  }
  if (S_ISDIR(st->st_mode)) {
    auto sub = openDirectory(dir.fd(), name, entryPath, /*followLink=*/false);
    if (!sub) {
      failed(sub.error());
      return std::nullopt;
    }
    return std::move(*sub);
  }
  // Whatever its kind, an entry qualifies by its name; the checker reads only regular files
  // (through a link, too) and reports anything else as a read error.
  if (endsWithIgnoreCase(name, ".conf")) {
    totalErr_ += validateConfigFileAt(dir.fd(), name, entryPath, console_).errs;
  }
  return std::nullopt;
}

// The target as typed names the directory; a link to a directory is walked like the directory.
int validateTree(const std::string& target, Console& console) {
  auto dir = openDirectory(AT_FDCWD, target, target, /*followLink=*/true);
  if (!dir) {
    console.fail(dir.error().message);
    return 1;
  }
  TreeWalk walk(console);
  walk.walk(std::move(*dir), target);
  return walk.totalErr() > 0 ? 1 : 0;
}

}  // namespace

int runValidate(Args args, Io& io) {
  Console& console = io.console;
  const OptionParser parser{.name = "validate", .options = kValidateOptions};
  auto parsed = parser.parse(args);
  if (!parsed) {
    console.fail(parsed.error().message);
    return 2;
  }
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
  // A single file is examined whatever its name.
  if (S_ISREG(st->st_mode)) return validateConfigFile(target, console).errs > 0 ? 1 : 0;
  if (S_ISDIR(st->st_mode)) return validateTree(target, console);
  console.fail("target must be file or directory");
  return 2;
}

}  // namespace tunrig
