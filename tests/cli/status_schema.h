// Every status document a run prints is checked against docs/status.schema.json, through
// python3-jsonschema (tests/tools/status_schema.py): a run's standard output that begins with
// "{" is one (status prints the only JSON tunrig writes).
#pragma once

#include <string>

namespace tunrig::test {

// The schema's faults in `output`, one a line; empty when it holds to the schema or is no
// document. A check that cannot run is a fault too.
std::string statusSchemaFaults(const std::string& output);

}  // namespace tunrig::test
