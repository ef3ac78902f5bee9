/*
 * Indexes nodes by path and by public key, so that a finding's path or peer key leads to its node
 * by one hash lookup.
 */
#include "net/findingsubject.h"

namespace tunrig {

void FindingSubjects::addNodes(std::span<const Node> nodes) {
  for (const Node& node : nodes) {
    // The key is a view, not a copy; emplace keeps the first node of a repeated path.
    byPath_.emplace(node.path, &node);
    if (node.publicKey) byKey_.emplace(*node.publicKey, &node);
  }
}

FindingSubject FindingSubjects::atPath(std::string_view path) const {
  if (path.empty()) return {};
  auto it = byPath_.find(path);
  return it == byPath_.end() ? FindingSubject{} : FindingSubject{it->second, std::nullopt};
}

FindingSubject FindingSubjects::ofPeer(const KeyBytes& key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? FindingSubject{nullptr, key}
                            : FindingSubject{it->second, std::nullopt};
}

}  // namespace tunrig
