// The block of the hub's configuration file that orvo-sync owns: found by its two marker lines,
// rebuilt from the node files, spliced in place or appended. Everything outside the block stays
// byte for byte. Text in, text out: no file system here.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/keys.h"
#include "base/netaddr.h"
#include "base/secret.h"
#include "net/node.h"
#include "net/presharedkeys.h"

namespace tunrig {

inline constexpr std::string_view kBlockBeginMarker =
    "# BEGIN tunrig orvo-sync: peers of the node files; edits here are replaced";
inline constexpr std::string_view kBlockEndMarker = "# END tunrig orvo-sync";

// The marker lines of the block, counted from 1.
struct BlockLines {
  int begin = 0;
  int end = 0;
  // True for a line between the two markers.
  bool holds(int line) const { return line > begin && line < end; }
};

// Why the markers cannot be trusted, at a line of the text.
struct MarkerFault {
  int line = 0;
  std::string text;
};

// Where the block stands; nothing when the text has neither marker. A marker is a whole line
// equal to its text once blanks are trimmed at both ends. Refused: one marker without the
// other, either one twice, END before BEGIN, and a line after END that would continue the
// block's last [Peer] (anything but a blank, a comment or a section line before the next
// section starts).
std::expected<std::optional<BlockLines>, MarkerFault> findManagedBlock(std::string_view text);

// The names that the block's "# node: <name>" lines give, by the line of the [Peer] each one
// stands before: what orvo-sync wrote there, or a hand edit of it. A name is shown as the
// messages show it; a [Peer] without such a line has none.
std::map<int, std::string> peerNamesInBlock(std::string_view text, BlockLines block);

// The names the hub's file gives its peers, for a peer on the interface that no node file names:
// inside the block its "# node:" line; else a "# friendly_name = name" line in its section or
// right above its [Peer]; else the comment line right above its [Peer]: "### Client name",
// "# BEGIN_PEER name", "# node: name" or any "# name" (the forms the common scripts write).
struct HubPeerNames {
  std::optional<BlockLines> block;   // where the block stands, when its markers are sound
  std::map<int, std::string> names;  // by the [Peer] line; shown as messages show a value
};
HubPeerNames hubPeerNames(std::string_view text);

// A [Peer] that stands between the markers now, as the hub file's checks read it.
struct BlockPeer {
  KeyBytes publicKey{};
  std::vector<IpNetwork> allowedIPs;  // in the file's order
  std::string name;                   // from its "# node:" line; empty without one
  // The key is in fact a private key of the network (the hub's, pasted into the block): it is
  // never shown, not even in part.
  bool isPrivateKey = false;
  // The peer of a node that is off: "disabled", "expired 2027-02-01"; its removal says so.
  std::string off{};
  // privateKeyFingerprint() of its PresharedKey; nothing without one.
  std::optional<KeyBytes> presharedKey{};
};

enum class ChangeKind { Added, Removed, Changed, Layout };

struct BlockChange {
  ChangeKind kind;
  // What changed, after the verb: "n4 10.8.0.5", "n2 10.8.0.3 AbCdEfGh…" (the name left out
  // for a peer without one; "(44 characters)" for a key that is a private key),
  // "n1: AllowedIPs 10.8.0.2/32", "the block's layout".
  std::string subject;
};

// Whether the change was written, or would be by a run (orvo-sync --check).
enum class ChangeTense { Made, Planned };

// "added n4 10.8.0.5", "removed n2 10.8.0.3 AbCdEfGh…", "changed n1: AllowedIPs 10.8.0.2/32",
// "rewrote the block's layout"; planned: "would add n4 10.8.0.5" and so on.
std::string changeText(const BlockChange& change, ChangeTense tense);

struct HubRewrite {
  SecretText text;  // the whole file, its private key included
  // Decided by public key: peers removed, then the nodes added or changed in address order;
  // a single Layout change when only blanks or comments differ. Empty exactly when the text
  // is unchanged.
  std::vector<BlockChange> changes;
};

// `text` with its block (at `block`, as findManagedBlock found it) replaced by the block for
// `nodes`, each with a public key and an address, ordered by address as numbers (10.8.0.9
// before 10.8.0.10): the BEGIN marker, then per node "# node: <name>", "[Peer]",
// "PublicKey = <key>", "AllowedIPs = <address>/32", an empty line between sections, the END
// marker. Without a block, the block is appended after a line feed if the text lacks a final
// one and an empty line unless it already ends in one. The block's lines end in CRLF when the
// text's first line does. The peers between the markers now are made by `current` only when
// the text changes: a file already up to date needs no more than its new text to compare.
// A node with a preshared key gets "PresharedKey = <key>" right after its PublicKey, its key
// text from `psks` (by the node's public key); a change of it alone is "changed n1:
// PresharedKey", which never shows the key.
HubRewrite rewriteHubTextLazily(std::string_view text, std::optional<BlockLines> block,
                                std::span<const Node* const> nodes,
                                const std::function<std::vector<BlockPeer>()>& current,
                                const PresharedKeyTexts* psks = nullptr);

}  // namespace tunrig
