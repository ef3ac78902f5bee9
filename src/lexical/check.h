// The line checker for one WireGuard configuration file: it reports every entry it recognises
// (the interface's private key and address, each peer's public key and allowed networks) as it
// meets it and counts errors and warnings. Values are judged lexically, one line at a time. A
// rejected value that is, or holds, a private key of the file is shown by its length alone,
// "(44 characters)", as audit shows a value that looks like a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/console.h"

namespace tunrig {

struct CheckCounts {
  std::int64_t errs = 0;
  std::int64_t warns = 0;
};

// Reads the file at `path` (used unchanged, also in the banner) and checks it. A file that cannot
// be read is one error line, "<path>: <system text>", with no banner: counts 1 and 0.
CheckCounts validateConfigFile(const std::string& path, Console& console);

// The same for `name` relative to the open directory `dirFd`, shown as `displayPath`; the
// directory walk uses it so that no path longer than the system allows is ever opened whole.
// `listedRegular`: the walk's listing gave it as a regular file (see readRegularFile).
CheckCounts validateConfigFileAt(int dirFd, const std::string& name, std::string_view displayPath,
                                 Console& console, bool listedRegular = false);

class MappingGuard;

// The checking of content already in memory, after the banner "Validating: <displayPath>".
// When `guard` says part of a mapped file was lost while it was read, that is one more error.
CheckCounts checkConfigText(std::string_view content, std::string_view displayPath,
                            Console& console, const MappingGuard* guard = nullptr);

}  // namespace tunrig
