// The walk over a directory tree of configuration files that validate, audit and orvo-sync
// share: depth first, entries in ascending byte order of their names, every entry whose name
// ends in ".conf" (any case) handed to the visitor, links inside the tree never followed.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/fsys.h"

namespace tunrig {

// An entry the walk hands over. `dirFd` is its open parent, `name` its name there and `path` the
// path the messages show.
struct TreeEntry {
  int dirFd;
  const std::string& name;
  std::string_view path;
  // The listing gave it as a regular file (no link): readRegularFile(..., listedRegular) may
  // save a status call.
  bool listedRegular;
  // Every entry of its directory as listed, by which the files beside it are known without a
  // status call each; nullptr where the directory cannot be searched (a status call would fail
  // there, and say so).
  const std::vector<DirEntry>* siblings;
  // Its directory's status, as directory() was told it.
  const struct stat& dirStatus;
};

class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // An entry that is not a directory and whose name ends in ".conf". Whatever its kind, it is
  // handed over: the reader decides what to do with a link, a pipe or a device.
  virtual void file(const TreeEntry& entry) = 0;
  // Each directory of the tree, the target first, as it is entered: its path as shown and its
  // status (links not followed below the target), before any entry of it.
  virtual void directory(std::string_view path, const struct stat& st) {
    (void)path;
    (void)st;
  }
  // Before the walk goes from the directory `dirFd` into a subdirectory, or closes it: what is
  // still held of its entries (their dirFd, their siblings) is to be done now.
  virtual void leaving(int dirFd) { (void)dirFd; }
  // A directory that cannot be listed or opened, or an entry whose status cannot be read. The
  // walk goes on with the next entry.
  virtual void fault(const Error& err) = 0;
};

// Walks everything below the directory `target` (a link to a directory is walked like the
// directory). False, with nothing visited, when `target` itself cannot be opened; the error is
// then handed to the visitor's fault().
bool walkConfTree(const std::string& target, TreeVisitor& visitor);

}  // namespace tunrig
