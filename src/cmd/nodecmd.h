// The opening the commands about one node share (remove, disable, enable, expire): its name, the
// output directory's lock, the configuration file chosen among the host's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "net/nodestate.h"
#include "sys/filecontent.h"
#include "sys/lock.h"

namespace tunrig {

struct NodeCommand {
  std::string host;
  std::string dir;                      // the output directory, as shown
  std::string iface;                    // of the chosen configuration file
  std::vector<std::string> interfaces;  // of all the host's configuration files
  std::string confName;                 // "<host>_<iface>.conf"
  std::string confPath;                 // in `dir`
  std::optional<DirectoryLock> lock;    // the output directory's, held to the end of the run
};

// The node the command line names, its directory locked, its file chosen; or the status the run
// ends with (its message printed): 2 for a command line refused, 1 for no such file.
std::expected<NodeCommand, int> openNodeCommand(const Call& call, std::string_view word);

// The chosen configuration file's bytes and its state lines.
struct NodeFileRead {
  std::string shown;  // the file's path, as shown
  FileContent content;
  StateLines state;
};

// Reads the node's configuration file for a command that rewrites its state lines; or the status
// the run ends with (its message printed): 1 for a file it cannot read, or a state line it cannot,
// which must be mended before anything is written.
std::expected<NodeFileRead, int> readNodeFile(const Call& call, const NodeCommand& node);

}  // namespace tunrig
