// What a finding of status concerns, for its JSON: the node whose file it stands at or whose peer
// it is about, or a peer of the interface that no node file has, known by its public key.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "base/keys.h"
#include "net/node.h"

namespace tunrig {

struct FindingSubject {
  const Node* node = nullptr;       // its name, address and public key
  std::optional<KeyBytes> peerKey;  // a peer of no node file
};

// The nodes read, by their file and by their key; they must outlive it.
class FindingSubjects {
 public:
  // Nodes with a key and without one; of two with one key, the first is its node.
  void addNodes(std::span<const Node> nodes);
  // The node whose file, as shown, is `path`; none for another path, or none.
  FindingSubject atPath(std::string_view path) const;
  // The node whose public key is `key`, else the peer alone.
  FindingSubject ofPeer(const KeyBytes& key) const;

 private:
  std::unordered_map<std::string_view, const Node*> byPath_;
  std::unordered_map<KeyBytes, const Node*, KeyBytesHash> byKey_;
};

}  // namespace tunrig
