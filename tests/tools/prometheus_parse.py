#!/usr/bin/python3
"""Reads a text in the Prometheus exposition format on standard input with python3-prometheus-
client's parser and prints what it read as one JSON document: a list of families in their order,
each {"name", "type", "help", "samples": [{"name", "labels", "value"}]}. Exits 1, printing the
parser's error, when it refuses the text."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = sys.stdin.read()
    try:
        families = [
            {
                "name": family.name,
                "type": family.type,
                "help": family.documentation,
                "samples": [
                    {"name": s.name, "labels": s.labels, "value": s.value}
                    for s in family.samples
                ],
            }
            for family in text_string_to_metric_families(text)
        ]
    except Exception as e:  # the parser raises ValueError and others for a text it refuses
        print(f"refused: {type(e).__name__}: {e}")
        return 1
    print(json.dumps(families, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
