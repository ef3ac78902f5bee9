/*
 * Thins audit's findings down to those that status has to print beside its table. statusFindings
 * sorts the nodes into those with a public key and those without, then walks the findings once and
 * keeps, drops or replaces each by its path, kind and severity. othersMayChangeHub is meant for
 * the list that comes out of it.
 */
#include "net/statusfindings.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tunrig {

bool isAboutPrivateKey(FindingKind kind) {
  switch (kind) {
    case FindingKind::BadPrivateKey:
    case FindingKind::ZeroPrivateKey:
    case FindingKind::NoPrivateKey:
      return true;
    default:
      return false;
  }
}

bool isShownOfHub(const Finding& finding, bool hubRead) {
  if (finding.severity == Severity::Error) return true;
  return hubRead && finding.kind == FindingKind::SaveConfig;
}

bool othersMayChangeHub(std::span<const Finding> shown, std::string_view hubShown) {
  for (const Finding& f : shown) {
    if (f.path == hubShown && f.kind == FindingKind::OthersMayWrite) return true;
  }
  return false;
}

std::vector<Finding> statusFindings(std::vector<Finding> audit, std::span<const Node> nodes,
                                    std::string_view hubShown, bool hubRead) {
  std::unordered_set<std::string_view> inTable, keyless;
  for (const Node& node : nodes) (node.publicKey ? inTable : keyless).insert(node.path);
  std::vector<Finding> shown;
  // Holds an index, not a pointer, because `shown` may reallocate as it grows.
  std::unordered_map<std::string, size_t> shownFor;  // a node file left out: its one finding
  for (Finding& f : audit) {
    if (f.path == hubShown) {
      if (isShownOfHub(f, hubRead)) shown.push_back(std::move(f));
    } else if (f.path.empty() || f.kind == FindingKind::StateLineUnreadable) {
      // Kept at any severity and even for a node in the table; it takes no place in shownFor, so
      // the same file can still show one error more.
      shown.push_back(std::move(f));
    } else if (f.severity == Severity::Error && !inTable.contains(f.path)) {
      auto [at, fresh] = shownFor.try_emplace(f.path, shown.size());
      if (fresh) {
        shown.push_back(std::move(f));
      } else if (keyless.contains(f.path) && isAboutPrivateKey(f.kind)) {
        // Replaced where it stands: for a keyless file with errors A, BadPrivateKey and
        // ZeroPrivateKey, A's place ends up holding ZeroPrivateKey.
        shown[at->second] = std::move(f);
      }
    }
  }
  return shown;
}

}  // namespace tunrig
