#!/usr/bin/env python3
"""scripts/check-layers.py on small src/ trees of its own: a clean tree is taken, and each tree
with one breach is refused with the breach named.

Usage: check_layers_test.py CHECK_LAYERS_PY
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

# A tree the rule takes: a unit of base (its .h and .cpp), used by sys, conf and net; each
# library links exactly the layers it may use.
CLEAN = {
    "base/text.h": "#pragma once\n",
    "base/text.cpp": '#include "base/text.h"\n',
    "sys/fsys.h": '#pragma once\n#include "base/text.h"\n',
    "conf/wgconf.cpp": '#include "base/text.h"\n',
    "lexical/check.cpp": '#include "sys/fsys.h"\n#include "base/text.h"\n',
    "net/hubfile.cpp": '#include "conf/wgconf.h"\n#include "sys/fsys.h"\n',
    "conf/wgconf.h": "#pragma once\n",
    "cmd/audit.cpp": '#include "net/hubfile.h"\n#include "lexical/check.h"\n',
    "net/hubfile.h": "#pragma once\n",
    "lexical/check.h": "#pragma once\n",
    "main.cpp": '#include "cmd/audit.h"\n#include "build_config.h"\n',
    "cmd/audit.h": "#pragma once\n",
    "sys/CMakeLists.txt": "target_link_libraries(tunrig_sys PUBLIC tunrig_base)\n",
    "conf/CMakeLists.txt": "target_link_libraries(tunrig_conf PUBLIC tunrig_base)\n",
    "lexical/CMakeLists.txt":
        "target_link_libraries(tunrig_lexical PUBLIC tunrig_base tunrig_sys tunrig::pcre2-8)\n",
    "net/CMakeLists.txt":
        "target_link_libraries(tunrig_net PUBLIC tunrig_base tunrig_sys tunrig_conf tunrig::json)\n",
}

# Each case: the files changed or added, and the one breach then printed.
CASES = [
    ("an include upward",
     {"base/keys.cpp": '#include "base/text.h"\n#include "net/hubfile.h"\n'},
     "src/base/keys.cpp:2: base/ includes net/hubfile.h, and base may use nothing"),
    ("conf includes sys: conf is pure",
     {"conf/wgconf.cpp": '#include "base/text.h"\n#include "sys/fsys.h"\n'},
     "src/conf/wgconf.cpp:2: conf/ includes sys/fsys.h, and conf may use base"),
    ("conf includes lexical, which is no longer below it",
     {"conf/wgconf.cpp": '#include "lexical/check.h"\n'},
     "src/conf/wgconf.cpp:1: conf/ includes lexical/check.h, and conf may use base"),
    ("a loop between two units, each .h and its .cpp taken as one",
     {"base/text.cpp": '#include "base/text.h"\n#include "base/quote.h"\n',
      "base/quote.h": "#pragma once\n",
      "base/quote.cpp": '#include "base/quote.h"\n#include "base/text.h"\n'},
     "unit circle: base/quote -> base/text -> base/quote"),
    ("a library that links a layer it may not use",
     {"conf/CMakeLists.txt": "target_link_libraries(tunrig_conf PUBLIC tunrig_base tunrig_sys)\n"},
     "src/conf/CMakeLists.txt: tunrig_conf links base, sys, and may use base"),
    ("a library that lacks a layer it may use",
     {"net/CMakeLists.txt": "target_link_libraries(tunrig_net PUBLIC tunrig_conf)\n"},
     "src/net/CMakeLists.txt: tunrig_net links conf, and may use base, sys, conf"),
    ("a folder that is no layer",
     {"util/misc.h": "#pragma once\n"},
     "src/util/misc.h: folder util is not a layer of base, sys, conf, lexical, net, cmd"),
]


def run(files):
    with tempfile.TemporaryDirectory() as src:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_a_clean_tree_is_taken(self):
        status, lines = run(CLEAN)
        self.assertEqual(lines, ["check-layers: 12 files, 7 units, 0 breaches"])
        self.assertEqual(status, 0)

    def test_each_breach_is_refused_and_named(self):
        for name, changes, breach in CASES:
            with self.subTest(name):
                status, lines = run({**CLEAN, **changes})
                self.assertEqual(lines[:-1], [breach])
                self.assertRegex(lines[-1], r"^check-layers: \d+ files, \d+ units, 1 breaches$")
                self.assertEqual(status, 1)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
