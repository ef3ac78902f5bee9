#!/usr/bin/python3
"""Checks status --json documents against docs/status.schema.json with python3-jsonschema.

status_schema.py SCHEMA [FILE...]: each FILE (standard input without one) holds one document.
Prints one line per fault, "FILE: PATH: MESSAGE", and exits 1 when there is one, 2 when the
schema itself is not a valid draft 2020-12 schema or a file is not JSON.
"""
import json
import sys

import jsonschema


def faults(validator, document):
    for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
        where = "/".join(str(p) for p in error.absolute_path) or "(document)"
        yield f"{where}: {error.message}"


def main(argv):
    if len(argv) < 2:
        print("usage: status_schema.py SCHEMA [FILE...]")
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
    except jsonschema.SchemaError as e:
        print(f"{argv[1]}: not a draft 2020-12 schema: {e.message}")
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    status = 0
    for name in argv[2:] or ["-"]:
        try:
            text = sys.stdin.read() if name == "-" else open(name, encoding="utf-8").read()
            document = json.loads(text)
        except (OSError, ValueError) as e:
            print(f"{name}: not a JSON document: {e}")
            return 2
        for line in faults(validator, document):
            print(f"{name}: {line}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
