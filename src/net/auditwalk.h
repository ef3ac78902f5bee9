// audit's run over its target: the hub's file and then every node file that the tree walk
// meets (or the one node file named), each read and handed to a NetworkAudit.
#pragma once

#include <string>

#include "net/networkaudit.h"

namespace tunrig {

// The hub's file at `path`, read as the audit reads it.
Result<ReadFile> readHubFile(const std::string& path);

// Audits `target`, a regular file or a directory (or reports why its status cannot be read),
// with the hub's file read from `options.hubPath` when that names one.
AuditReport auditNetwork(const std::string& target, const AuditOptions& options);

// The same with the hub's file as the caller read it from `options.hubPath`: the audit judges
// that very text, and knows that very file again should the tree hold it.
AuditReport auditNetwork(const std::string& target, const AuditOptions& options,
                         const ReadFile& hub);

}  // namespace tunrig
