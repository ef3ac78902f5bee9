/*
 * Gathers what a change of the hub's file rests on: holdHub takes the locks and checks the target,
 * lockNodeTree adds the tree's lock unless the hub's covers it, and readHubText supplies the text
 * last, once the locks are held. The first step that fails ends the sequence with its error.
 */
#include "net/hubaccess.h"

#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "net/auditwalk.h"
#include "sys/filecontent.h"
#include "sys/fsys.h"
#include "sys/openfile.h"

namespace tunrig {

Result<ReadFile> readHubText(const std::string& path) {
  auto hub = readHubFile(path);
  if (!hub || !hub->content.isMapped()) return hub;
  // The guard is set up before the copy reads the mapping, and asked only after it, so a copy cut
  // short is never returned as the text.
  MappingGuard guard(hub->content);
  FileContent copy{std::string(hub->content.text())};
  if (guard.lost()) return std::unexpected(fileShrank(path));
  hub->content = std::move(copy);
  return hub;
}

Result<std::optional<DirectoryLock>> lockNodeTree(const std::string& tree,
                                                  const struct stat& treeStatus,
                                                  const std::optional<DirectoryLock>& held,
                                                  const LockWait& wait, Console& console) {
  std::string dir = S_ISDIR(treeStatus.st_mode) ? tree : splitPath(tree).first;
  auto st = statPath(dir);
  if (!st) return std::unexpected(st.error());
  // Compared by the directory's status, not its path, so two spellings of one directory count as
  // one. The empty optional is a success: the caller's lock already serves.
  if (held && held->isOf(*st)) return std::optional<DirectoryLock>();
  auto taken = DirectoryLock::acquire(dir, LockMode::Shared, wait, console);
  if (!taken) return std::unexpected(taken.error());
  return std::optional<DirectoryLock>(std::move(*taken));
}

Result<HeldHub> holdHub(const std::string& tree, const std::optional<struct stat>& treeStatus,
                        const std::string& hubPath, bool writing, const LockWait& wait,
                        Console& console) {
  auto hubError = [](const Error& err) { return std::unexpected(Error{hubFileError(err)}); };
  std::optional<DirectoryLock> hubLock;
  if (writing) {
    auto taken = DirectoryLock::ofFileAt(hubPath, hubPath, LockMode::Exclusive, wait, console);
    if (!taken) return hubError(taken.error());
    hubLock = std::move(*taken);
  }
  auto target = ReplaceTarget::check(hubPath, hubPath);
  if (!target) return hubError(target.error());
  // Done only under the exclusive lock taken above; a mere look holds no such lock and leaves
  // these files alone.
  if (writing) target->removeStaleTemporaries();
  std::optional<DirectoryLock> nodeLock;
  if (treeStatus) {
    // When only looking, hubLock is empty, so the tree's lock is taken even if both share a
    // directory.
    auto taken = lockNodeTree(tree, *treeStatus, hubLock, wait, console);
    if (!taken) return std::unexpected(std::move(taken.error()));
    nodeLock = std::move(*taken);
  }
  auto hub = readHubText(hubPath);
  if (!hub) return hubError(hub.error());
  // The file's bytes are what was read and checked: the very file the write will replace.
  if (!sameInode(hub->status, target->status())) {
    // A file renamed over hubPath between the check and the read ends here, even when only
    // looking.
    return std::unexpected(writeRefusal(hubPath, "changed since it was checked"));
  }
  return HeldHub{std::move(hubLock), std::move(*target), std::move(nodeLock), std::move(*hub)};
}

}  // namespace tunrig
