// The walk over a directory tree of configuration files that validate, audit and orvo-sync
// share: depth first, entries in ascending byte order of their names, every entry whose name
// ends in ".conf" (any case) handed to the visitor, links inside the tree never followed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/fsys.h"

namespace tunrig {

class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  // An entry that is not a directory and whose name ends in ".conf". `dirFd` is its open parent,
  // `name` its name there and `path` the path the messages show. Whatever its kind, it is handed
  // over: the reader decides what to do with a link, a pipe or a device.
  virtual void file(int dirFd, const std::string& name, std::string_view path) = 0;
  // A directory that cannot be listed or opened, or an entry whose status cannot be read. The
  // walk goes on with the next entry.
  virtual void fault(const Error& err) = 0;
};

// Walks everything below the directory `target` (a link to a directory is walked like the
// directory). False, with nothing visited, when `target` itself cannot be opened; the error is
// then handed to the visitor's fault().
bool walkConfTree(const std::string& target, TreeVisitor& visitor);

}  // namespace tunrig
