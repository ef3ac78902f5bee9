/*
 * Turns a list of nodes into key texts by public key, checking each key file against the
 * fingerprint in its Node before the text is kept. The first file that cannot be read or no longer
 * matches ends the run, so a caller never gets a partial map.
 */
#include "net/presharedkeys.h"

#include <fcntl.h>
#include <sodium.h>

#include "base/quote.h"
#include "base/text.h"
#include "net/nodeconf.h"
#include "sys/filecontent.h"

namespace tunrig {

std::string presharedKeyPath(const Node& node) {
  const std::string& file = node.file.empty() ? node.path : node.file;
  return std::string(directoryPart(file)) + presharedKeyFileName(node.name);
}

namespace {

// The key text of `content` (one final line feed allowed) when it is the key `fingerprint`
// names; empty otherwise.
SecretText keyIfSame(std::string_view content, const KeyBytes& fingerprint) {
  if (content.ends_with('\n')) content.remove_suffix(1);
  SecretText text;
  auto key = decodeKey(content);
  if (!key) return text;
  const KeyBytes theirs = privateKeyFingerprint(*key);
  // Wiped before the comparison, so neither outcome leaves the decoded bytes in this buffer.
  sodium_memzero(key->data(), key->size());
  if (sodium_memcmp(theirs.data(), fingerprint.data(), fingerprint.size()) == 0) {
    text.append(content);
  }
  return text;
}

}  // namespace

Result<PresharedKeyTexts> readPresharedKeys(std::span<const Node* const> nodes) {
  PresharedKeyTexts keys;
  for (const Node* node : nodes) {
    // A node without a public key has nothing to be filed under.
    if (!node->presharedKey || !node->publicKey) continue;
    const std::string path = presharedKeyPath(*node);
    auto content = readRegularFile(AT_FDCWD, path, showValue(path));
    if (!content) return std::unexpected(std::move(content.error()));
    SecretText text = keyIfSame(content->text(), *node->presharedKey);
    if (text.empty()) {
      return std::unexpected(Error{"refusing to write the hub's file: " + showValue(path) +
                                   " changed since it was checked"});
    }
    // emplace keeps the first text when two nodes share a public key.
    keys.emplace(*node->publicKey, std::move(text));
  }
  return keys;
}

}  // namespace tunrig
