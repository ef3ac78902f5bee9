/*
 * Opens a command about one node: it checks the words given, locks the output directory, settles
 * which of the host's configuration files is meant, and reads that file with its state lines.
 * openNodeCommand comes first, and readNodeFile works from the path it settled. Both print their
 * own message on failure and return only the exit status.
 */
#include "cmd/nodecmd.h"

#include <fcntl.h>

#include "base/quote.h"
#include "base/text.h"
#include "lexical/validators.h"
#include "net/nodeconf.h"
#include "net/nodefiles.h"
#include "net/wgquick.h"

namespace tunrig {

std::expected<NodeCommand, int> openNodeCommand(const Call& call, std::string_view word) {
  Args words = call.options.remaining();
  if (words.empty())
    return std::unexpected(call.reject("name the node: tunrig " + std::string(word) + " NODE"));
  NodeCommand node;
  node.host = std::string(words.front());
  if (auto err = preparePatterns({Field::hostname}))
    return std::unexpected(call.fail(err->message));
  // Checked before the directory is touched, since the name becomes part of a file name.
  if (auto err = validateHostname(node.host)) return std::unexpected(call.reject(err->message));
  std::string_view wanted = call.options.text("interface");
  if (!wanted.empty() && !isInterfaceName(wanted)) {
    return std::unexpected(call.reject("--interface " + quoteValue(wanted) +
                                       ": not an interface name (1 to 15 of the letters, digits "
                                       "and _=+.-)"));
  }
  node.dir = cleanPath(call.options.text("out"));
  auto lock = lockOutputDir(node.dir, false, call.io.lockWait, call.console());
  if (!lock) return std::unexpected(call.fail(lock.error().message));
  // Taken before the host's files are listed and moved into the result, so the choice below still
  // holds while the caller works on the file.
  node.lock = std::move(*lock);
  auto interfaces = nodeInterfaces(node.dir, node.host);
  if (!interfaces) return std::unexpected(call.fail(interfaces.error().message));
  NodeFileChoice choice =
      chooseNodeFile(node.dir, node.host, *interfaces,
                     wanted.empty() ? std::nullopt : std::optional<std::string_view>(wanted));
  // Status 2 means the command line has to change, so it is rejected like a bad option; another
  // nonzero status is an ordinary failure.
  if (choice.status == 2) return std::unexpected(call.reject(choice.refusal));
  if (choice.status != 0) return std::unexpected(call.fail(choice.refusal));
  node.iface = choice.iface;
  node.interfaces = std::move(choice.interfaces);
  node.confName = configFileName(node.host, node.iface);
  node.confPath = joinPath(node.dir, node.confName);
  return node;
}

std::expected<NodeFileRead, int> readNodeFile(const Call& call, const NodeCommand& node) {
  std::string shown = showValue(node.confPath);
  auto content = readRegularFile(AT_FDCWD, node.confPath, shown);
  if (!content) return std::unexpected(call.fail(content.error().message));
  StateLinesRead read = readStateLines(content->text());
  // Only the first fault is reported, as path:line: text. Stopping here keeps a caller from
  // rewriting state lines that could not be read.
  if (!read.faults.empty()) {
    const StateFault& f = read.faults.front();
    return std::unexpected(call.fail(shown + ":" + std::to_string(f.line) + ": " + f.text +
                                     "; mend or delete the line first"));
  }
  return NodeFileRead{std::move(shown), std::move(*content), std::move(read.state)};
}

}  // namespace tunrig
