#!/usr/bin/env python3
"""The include-layer check against small planted trees: what must be found,
and what must pass."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else str(pathlib.Path(__file__).parents[2] / "scripts/check-include-layers.py")

HEADERS = ["src/api/server.hpp", "src/http/client.hpp", "src/http/server.hpp", "src/base/error.hpp"]

# (what, {file: text}, the finding lines in order, or [] for none)
CASES = [
    ("the updater reaching into the API",
     {"src/update/swap.cpp": '#include "update/swap.hpp"\n#include "api/server.hpp"\n'},
     ['src/update/swap.cpp:2: includes "api/server.hpp": src/update/ may include nothing from src/api/']),
    ("the updater with an HTTP header other than the client",
     {"src/update/swap.hpp": '#pragma once\n#include "http/client.hpp"\n#include <http/server.hpp>\n'},
     ["src/update/swap.hpp:3: includes <http/server.hpp>: src/update/ may include nothing from src/http/"
      " (only http/client.hpp is allowed)"]),
    ("a relative include is the file it names",
     {"src/update/deep/x.cpp": '#include "../../api/server.hpp"\n'},
     ['src/update/deep/x.cpp:1: includes "../../api/server.hpp": src/update/ may include nothing from src/api/']),
    ("router code with either layer",
     {"src/routers/ssh/session.cpp": '#include "base/error.hpp"\n  #  include "http/client.hpp"\n#include "api/server.hpp"\n'},
     ['src/routers/ssh/session.cpp:2: includes "http/client.hpp": src/routers/ may include nothing from src/http/',
      'src/routers/ssh/session.cpp:3: includes "api/server.hpp": src/routers/ may include nothing from src/api/']),
    ("the edge registry reaching into the API and the HTTP server",
     {"src/fleet/edge_registry.cpp": '#include "fleet/edge_registry.hpp"\n#include "api/edges/edge_answer.hpp"\n'
                                     '#include "http/client.hpp"\n#include "http/server.hpp"\n'},
     ['src/fleet/edge_registry.cpp:2: includes "api/edges/edge_answer.hpp": src/fleet/ may include nothing from src/api/',
      'src/fleet/edge_registry.cpp:4: includes "http/server.hpp": src/fleet/ may include nothing from src/http/'
      ' (only http/client.hpp, http/url.hpp is allowed)']),
    ("what the layers may include",
     {"src/update/swap.cpp": '#include "http/client.hpp"\n#include "base/error.hpp"\n#include <string>\n'
                             '#include <boost/asio/any_io_executor.hpp>\n'},
     []),
    ("includes in comments and strings",
     {"src/update/swap.cpp": '// #include "api/server.hpp"\n/*\n#include "http/server.hpp"\n*/\n'
                             'const char* k = "#include \\"api/server.hpp\\"";\n'},
     []),
    ("folders without a rule",
     {"src/api/x.cpp": '#include "http/server.hpp"\n', "src/edge/y.cpp": '#include "api/server.hpp"\n'},
     []),
]


class IncludeLayersTest(unittest.TestCase):
    def test_planted_trees(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                for name in HEADERS:
                    (root / name).parent.mkdir(parents=True, exist_ok=True)
                    (root / name).write_text("#pragma once\n")
                for name, text in files.items():
                    (root / name).parent.mkdir(parents=True, exist_ok=True)
                    (root / name).write_text(text)
                result = subprocess.run([sys.executable, CHECK, "--root", str(root)], capture_output=True, text=True)
                self.assertEqual(result.returncode, 1 if expected else 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout.splitlines(), expected)

    def test_a_tree_without_the_folders_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            (pathlib.Path(tmp) / "src").mkdir()
            result = subprocess.run([sys.executable, CHECK, "--root", tmp], capture_output=True, text=True)
            self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)


if __name__ == "__main__":
    unittest.main()
