// The preshared keys orvo-sync writes into the hub's block: each node's as its <host>_psk.key
// beside its file holds it, known to be the key the node file holds. The keys stay in wiping
// buffers; nothing here shows one.
#pragma once

#include <span>
#include <unordered_map>

#include "base/error.h"
#include "base/keys.h"
#include "base/secret.h"
#include "net/node.h"

namespace tunrig {

// Key texts by the public key of their node.
using PresharedKeyTexts = std::unordered_map<KeyBytes, SecretText, KeyBytesHash>;

// "<dir>/<host>_psk.key" beside the node's file, the path itself.
std::string presharedKeyPath(const Node& node);

// The key text of every node in `nodes` whose file has a preshared key. Errors: the file's
// read error, or "refusing to write the hub's file: <path> changed since it was checked" when
// it no longer holds the node file's key.
Result<PresharedKeyTexts> readPresharedKeys(std::span<const Node* const> nodes);

}  // namespace tunrig
