// The files beside a node file that hold its key pair, and the modes of files that hold a
// private key: what generate writes next to "<host>_<iface>.conf", checked against that file.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/findings.h"
#include "conf/wgrules.h"
#include "sys/fsys.h"

namespace tunrig {

// A file that holds a private key must not be readable by others (an error) or the group (a
// warning). `what` names the file in the text: empty for the file the finding stands at.
// `secret` names what it holds: "private key", "preshared key".
void checkSecretMode(mode_t mode, std::string_view what, int line, LineSink& sink,
                     std::string_view secret = "private key");

// A node's preshared key: that of its first [Peer], the hub's; nothing without one.
const Located<KeyBytes>* nodePresharedKey(const ConfFacts& facts);

// The preshared key file beside a node file, as checkKeyFiles found it.
struct PskFile {
  bool looked = false;                  // it was looked for
  bool present = false;                 // it stands there and was read
  std::optional<KeyBytes> fingerprint;  // privateKeyFingerprint() of its key, when it holds one
  struct timespec written {};
  std::string shown;  // its path, as shown
};

// Of two places that disagree, which was written last: "the hub's file was written after this
// file", "this file was written after the key file", "both were written at one time".
std::string writtenLast(std::string_view first, const struct timespec& firstTime,
                        std::string_view second, const struct timespec& secondTime);

// Where the node file `name` (in the directory `dirFd`, shown as `path`) is
// "<host>_<iface>.conf" and its facts have a key: "<host>_private.key" beside it must hold its
// PrivateKey, with a mode that keeps it secret, and "<host>_public.key" that key's public key.
// A file that is missing is a warning, one that cannot be read an error; the findings stand at
// the PrivateKey line. A key file that disagrees with the node file says which of the two was
// written last, by their times (`written` is the node file's), and the command that makes a
// fresh set. `siblings`, when given, is the listing of the directory `dirFd` just made: a key
// file it does not hold is missing, and one it gives as regular is opened without a status call
// first. "<host>_psk.key" must hold the node file's PresharedKey, or be missing when the node
// file has none: each disagreement, a key missing on one side included, is one error that says
// which was written last; the file's mode keeps the key secret like a private key's. Returns
// what was found of that file, for the check against the hub. `privateKeyFile`, when given,
// receives privateKeyFingerprint() of the key the private key file holds, when it was read and
// holds one, whether or not it is the node file's: a key read in the run, never to be shown.
PskFile checkKeyFiles(int dirFd, const std::string& name, std::string_view path,
                      const ConfFacts& facts, const struct timespec& written, LineSink& sink,
                      const std::vector<DirEntry>* siblings = nullptr,
                      std::optional<KeyBytes>* privateKeyFile = nullptr);

// "tunrig rotate <host>" with the options that find the node file at `path`, then `more`.
std::string rotateCommand(std::string_view path, std::string_view more);

}  // namespace tunrig
