// The store for findings past their budget: a temporary file with no name, made with O_TMPFILE,
// so that nothing is left behind however the run ends and no one can open it by a name. Part of
// the file system layer.
#pragma once

#include <memory>
#include <string>

#include "base/findingspool.h"

namespace tunrig {

// The directory it is made in: $TMPDIR when that is an absolute path, else /tmp.
std::string findingFileDirectory();

// A new one in findingFileDirectory(), mode 0600, made at its first append; where the file
// system cannot make it, every append fails (the findings then stay in memory).
std::unique_ptr<FindingStore> openFindingFile();

}  // namespace tunrig
