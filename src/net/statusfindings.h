// Which of audit's findings status shows beside its table, chosen by their kind: the table
// stands for the node files it lists, so of those only the files left out of it and the hub
// file's own errors and settings have a say.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/finding.h"
#include "net/networkaudit.h"

namespace tunrig {

// Of a node file read without a usable key, the error shown is the last of these kinds (wg takes
// the last PrivateKey), else the file's first error.
bool isAboutPrivateKey(FindingKind kind);

// Of the hub file, every error (its own lines, and who besides root and the running user can
// change it), and its SaveConfig warning once it was read; the drift says the rest.
bool isShownOfHub(const Finding& finding, bool hubRead);

// Whether the findings shown say that someone but root and the running user can change the hub
// file (its mode, owner, directory or link): then no command that loads it is offered.
bool othersMayChangeHub(std::span<const Finding> shown, std::string_view hubShown);

// Audit's findings, in its order, as status shows them: those at no file; of the hub file those
// `isShownOfHub` keeps; one error per node file left out of the table (one without a public
// key, or not read at all); nothing of a node in the table. `nodes` are audit's, `hubShown` the
// hub file's path as shown.
std::vector<Finding> statusFindings(std::vector<Finding> audit, std::span<const Node> nodes,
                                    std::string_view hubShown, bool hubRead);

}  // namespace tunrig
