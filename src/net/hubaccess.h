// The hub's file taken for a change made from the node files (orvo-sync, and any command that
// rewrites the hub's block): its directory's lock, the file checked as the one a write will
// replace, the node tree's shared lock, and its text read once, from that very file.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "net/networkaudit.h"
#include "sys/atomicfile.h"
#include "sys/lock.h"

namespace tunrig {

// The hub file, read once: its text, in a buffer of its own wiped when it goes away, is what
// the checks judge and what the new file is made from. A large file comes as a mapping, and the
// checks that follow guard mappings of their own, one at a time.
// Errors: readHubFile's, "read <path>: file shrank while it was read".
Result<ReadFile> readHubText(const std::string& path);

// The lock of the directory that holds the node files of `tree` (whose status is
// `treeStatus`), shared with other readers, so that no file of a set that generate is writing
// is read; none when `held` (the hub's) is that very lock already.
Result<std::optional<DirectoryLock>> lockNodeTree(const std::string& tree,
                                                  const struct stat& treeStatus,
                                                  const std::optional<DirectoryLock>& held,
                                                  const LockWait& wait, Console& console);

// The hub's file and the node tree, held while the change is made.
struct HeldHub {
  std::optional<DirectoryLock> hubLock;   // none when only looking
  ReplaceTarget target;                   // the file a write replaces, checked
  std::optional<DirectoryLock> nodeLock;  // none for a tree whose status could not be read
  ReadFile hub;                           // the text of that very file
};

// Takes the hub's file at `hubPath` for a change (`writing`) or a look, with the node tree
// `tree`: when writing, the exclusive lock of its directory first, so that another writer waits
// and then reads what this one wrote, and the temporary files that killed runs left beside it
// removed; then the file checked (ReplaceTarget::check), the tree's lock, the text read.
// Errors are the messages to print: the hub file's as hubFileError gives them, the tree's lock's
// as they come, and "refusing to write <hub>: changed since it was checked".
Result<HeldHub> holdHub(const std::string& tree, const std::optional<struct stat>& treeStatus,
                        const std::string& hubPath, bool writing, const LockWait& wait,
                        Console& console);

}  // namespace tunrig
