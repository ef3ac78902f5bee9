// A node's file with a new key: the one PrivateKey line of its [Interface] gets the new key,
// and every other byte (address, routing, the hub's peer, comments and state lines) stays. And
// a node's file with a new AllowedIPs value for its peer, the hub.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace tunrig {

// `text` with the value of its [Interface]'s PrivateKey line replaced by `priv`, and the old
// key's public key, where the header comment (the comment lines before the first section) shows
// it, replaced by `pub` (the key name
// in any case and blanks around it as wg reads them; what follows the value, such as a comment,
// goes; a CR before the newline stays). Errors: "no PrivateKey line in [Interface]", "more than
// one PrivateKey line in [Interface] (lines 3 and 7)".
Result<SecretText> withNewKey(std::string_view text, std::string_view priv, std::string_view pub);

// Whether the first [Peer] of `text` has a PresharedKey line.
bool hasPresharedKey(std::string_view text);

// `text` with the first [Peer]'s preshared key set to `psk`: its PresharedKey line gets the
// value, or, where it has none, "PresharedKey = <psk>" comes right after its PublicKey line and
// the header's "# PresharedKey: in <pskFileName>" after the header's "# PublicKey = " line. With
// `psk` empty, its PresharedKey lines and that header line go. Every other byte stays. Error:
// "no PublicKey line in [Peer]".
Result<SecretText> withPresharedKey(std::string_view text, std::string_view psk,
                                    std::string_view pskFileName);

// `text` with the value of its one [Peer] AllowedIPs line replaced by `value` (a wg_only node's
// reach, see net/sitefiles), every other byte kept. Errors: "no AllowedIPs line in [Peer]",
// "more than one AllowedIPs line in [Peer] (lines 12 and 14)".
Result<SecretText> withPeerAllowedIPs(std::string_view text, std::string_view value);

}  // namespace tunrig
