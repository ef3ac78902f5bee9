/*
 * Runs a Python schema check over JSON output and returns what it reports.
 */
#include "status_schema.h"

#include "python_tool.h"

namespace tunrig::test {

std::string statusSchemaFaults(const std::string& output) {
  if (!output.starts_with('{')) return "";
  ToolRun check = runPythonTool("status_schema.py", {STATUS_SCHEMA}, output);
  if (check.status == 0) return "";
  // A failure that printed nothing still needs text, since an empty result means no fault.
  return check.out.empty() ? "status_schema.py ended with " + std::to_string(check.status)
                           : check.out;
}

}  // namespace tunrig::test
