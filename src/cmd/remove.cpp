// remove: a node's configuration file and, with the host's last one, its two key files, under
// the directory's lock, once the operator agrees. The key files go first and the configuration
// file last: a run that fails halfway leaves the node, which audit still sees.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/quote.h"
#include "base/text.h"
#include "cmd/commands.h"
#include "cmd/nodecmd.h"
#include "conf/wgrules.h"
#include "net/nodeconf.h"
#include "sys/ask.h"
#include "sys/filecontent.h"
#include "sys/fsys.h"
#include "sys/safewrite.h"

namespace tunrig {

namespace {

// The node's address as its file gives it, for the question; "-" when none can be read.
std::string addressOf(const NodeCommand& node) {
  auto content = readRegularFile(AT_FDCWD, node.confPath, showValue(node.confPath));
  if (!content) return "-";
  auto address = nodeAddressOf(content->text(), builtInHub());
  return address ? formatAddress(address->value) : "-";
}

// The files that go, in the order they go.
std::vector<std::string> doomedFiles(const NodeCommand& node) {
  std::vector<std::string> names;
  if (node.interfaces.size() == 1) {
    names.push_back(privateKeyFileName(node.host));
    names.push_back(publicKeyFileName(node.host));
  }
  names.push_back(node.confName);
  return names;
}

}  // namespace

int runRemove(const Call& call) {
  auto node = openNodeCommand(call, "remove");
  if (!node) return node.error();
  const std::string question = "Remove " + node->host + " (" + addressOf(*node) + ")? (y/N): ";
  if (!call.options.flag("yes")) {
    std::string answer = toLower(ask(call.console(), call.io.input, question));
    if (answer != "y" && answer != "yes") return call.fail("aborted");
  }
  auto dir = OutputDir::open(node->dir);
  if (!dir) return call.fail(dir.error().message);
  // Every entry is judged before any goes.
  std::vector<std::string> names;
  for (const std::string& name : doomedFiles(*node)) {
    const std::string path = joinPath(node->dir, name);
    EntryState state = dir->look(name);
    if (state.kind == EntryState::Kind::Absent) continue;
    if (auto err = dir->judge(state, showValue(path))) return call.fail(err->message);
    names.push_back(name);
  }
  for (const std::string& name : names) {
    const std::string path = joinPath(node->dir, name);
    if (::unlinkat(dir->fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return call.fail(sysError("remove", showValue(path), errno).message);
    }
    call.console().info("removed " + showValue(path));
  }
  call.console().line("run tunrig orvo-sync --apply to take " + node->host + " off the hub");
  return 0;
}

}  // namespace tunrig
