#!/usr/bin/python3
"""docs/status.schema.json is strict: a whole document holds to it, and each missing required
field, wrong type or unknown field is refused. The real binary's refusal of a command line, one
JSON document, holds to it too.

status_schema_test.py SCHEMA TUNRIG
"""
import copy
import json
import subprocess
import sys

import jsonschema

KEY = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="

DOCUMENT = {
    "schema": 1,
    "interface": "wg0",
    "hub": "/etc/wireguard/wg0.conf",
    "time": 1700000000,
    "stale_seconds": 180,
    "nodes": [
        {"name": "n1", "file": "wireguard_configs/n1\twg0.conf",
         "shown": "\"wireguard_configs/n1\\twg0.conf\"", "address": "10.8.0.2",
         "public_key": KEY, "has_psk": True, "state": "up", "latest_handshake": 1699999990,
         "endpoint": "192.0.2.7:41234", "rx_bytes": 1, "tx_bytes": 2, "has_node_file": True,
         "address_held_by": KEY},
        {"name": "n2", "file": "wireguard_configs/n2_wg0.conf", "address": None,
         "public_key": "(44 characters)", "has_psk": False, "state": "absent",
         "latest_handshake": None,
         "endpoint": None, "rx_bytes": None, "tx_bytes": None, "has_node_file": True},
        {"name": "laptop", "file": None, "address": "10.8.0.40", "public_key": KEY,
         "has_psk": False, "state": "never", "latest_handshake": None, "endpoint": None,
         "rx_bytes": 0, "tx_bytes": 0, "has_node_file": False},
    ],
    "findings": [
        {"kind": "peer-not-on-interface", "severity": "error", "path": "hub/wg0.conf",
         "line": 9, "text": "peer ...", "node": "n2", "address": "10.8.0.3",
         "public_key": KEY},
        {"kind": "save-config", "severity": "warning", "path": None, "line": None,
         "text": "SaveConfig", "node": None, "address": None, "public_key": None},
    ],
    "counts": {"nodes": 2, "up": 1, "down": 0, "never": 0, "absent": 1, "future": 1,
               "disabled": 1, "expired": 1, "without_node_file": 1, "errors": 1, "warnings": 1},
}

REQUIRED = {
    (): ["schema", "interface", "hub", "time", "stale_seconds", "nodes", "findings", "counts"],
    ("nodes", 0): ["name", "file", "address", "public_key", "has_psk", "state",
                   "latest_handshake", "endpoint", "rx_bytes", "tx_bytes", "has_node_file"],
    ("findings", 0): ["kind", "severity", "path", "line", "text", "node", "address",
                      "public_key"],
    ("counts",): ["nodes", "up", "down", "never", "absent", "errors", "warnings"],
}

# A value at a place that the schema refuses.
WRONG = [
    ((), "schema", 2),
    ((), "time", "1700000000"),
    ((), "interface", "wg 0"),
    ((), "stale_seconds", 0),
    ((), "nodes", {}),
    ((), "extra", 1),
    (("nodes", 0), "state", "sleeping"),
    (("nodes", 0), "public_key", "AQEBAQEB…"),
    (("nodes", 0), "public_key", None),
    (("nodes", 0), "address", "10.8.0.256"),
    (("nodes", 0), "rx_bytes", -1),
    (("nodes", 0), "latest_handshake", 0),
    (("nodes", 0), "has_key", True),
    (("nodes", 0), "has_psk", "yes"),
    (("nodes", 0), "has_psk", None),
    (("nodes", 0), "has_node_file", "yes"),
    (("nodes", 0), "file", 5),
    (("nodes", 0), "address_held_by", "AQEBAQEB…"),
    (("counts",), "without_node_file", 0),
    (("findings", 0), "kind", "Peer Not On Interface"),
    (("findings", 0), "severity", "fatal"),
    (("findings", 0), "line", 0),
    (("findings", 0), "line", "9"),
    (("findings", 0), "text", ""),
    (("findings", 0), "node", 2),
    (("findings", 0), "public_key", "(44 chars)"),
    (("counts",), "future", 0),
    (("counts",), "errors", 1.5),
]


def at(document, place):
    for step in place:
        document = document[step]
    return document


def main(schema_path, tunrig):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = [f"the whole document: {e.message}" for e in validator.iter_errors(DOCUMENT)]
    for place, fields in REQUIRED.items():
        for field in fields:
            broken = copy.deepcopy(DOCUMENT)
            del at(broken, place)[field]
            if validator.is_valid(broken):
                failures.append(f"taken without {'/'.join(map(str, place + (field,)))}")
    for place, field, value in WRONG:
        broken = copy.deepcopy(DOCUMENT)
        at(broken, place)[field] = value
        if validator.is_valid(broken):
            failures.append(f"taken with {'/'.join(map(str, place + (field,)))} = {value!r}")
    run = subprocess.run([tunrig, "status", "--json", "--bogus"], capture_output=True,
                         env={}, check=False)
    refused = json.loads(run.stdout)
    if run.returncode != 2 or run.stderr:
        failures.append(f"status --json --bogus: status {run.returncode}, stderr {run.stderr!r}")
    failures += [f"status --json --bogus: {e.message}" for e in validator.iter_errors(refused)]
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
