#!/usr/bin/env python3
"""The unity-batch check against small planted trees: what must be found, and
what must pass because a batch compiles it."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else str(pathlib.Path(__file__).parents[2] / "scripts/check-unity-names.py")

# (what, {file: text}, text every finding line must hold in order, or [] for none)
CASES = [
    ("the same file-local function in two units",
     {"a.cpp": "namespace x { namespace {\nstd::string_view trim(std::string_view s) { return s; }\n} }\n",
      "b.cpp": "namespace x {\nnamespace {\n\nstd::string_view trim(std::string_view s) {\n  return s;\n}\n}  // namespace\n}\n"},
     ["b.cpp:4: file-local x::trim is also file-local in"]),
    ("static at namespace scope counts as file-local",
     {"a.cpp": "namespace x {\nstatic bool is_space(char c) { return c == ' '; }\n}\n",
      "b.cpp": "namespace x {\nstatic bool is_space(char c) { return c == '\\t'; }\n}\n"},
     ["b.cpp:2: file-local x::is_space"]),
    ("namespace-scope constants have internal linkage",
     {"a.cpp": "namespace x {\nconstexpr int kLimit = 4;\n}\n",
      "b.cpp": "namespace x {\nconst std::string kLimit = \"4\";\n}\n"},
     ["b.cpp:2: file-local x::kLimit"]),
    ("file-local types",
     {"a.cpp": "namespace x { namespace {\nstruct Fake : Base {\n  int n;\n};\n} }\n",
      "b.cpp": "namespace x { namespace {\nclass Fake final {};\n} }\n"},
     ["b.cpp:2: file-local x::Fake"]),
    ("aliases of different types under one name",
     {"a.cpp": "namespace x { namespace {\nusing Lines = std::vector<std::string>;\n} }\n",
      "b.cpp": "namespace x { namespace {\nusing Lines = std::vector<std::string_view>;\n} }\n"},
     ["b.cpp:2: file-local x::Lines"]),
    ("a using-declaration at namespace scope",
     {"a.cpp": "namespace x {\nusing base::Json;\nvoid f() { using base::fail; }\n}\n"},
     ["a.cpp:2: 'using base::Json' at namespace scope"]),
    ("a using-directive inside an anonymous namespace",
     {"a.cpp": "namespace x {\nnamespace {\nusing namespace std::chrono_literals;\n}\n}\n"},
     ["a.cpp:3: 'using namespace std::chrono_literals' at namespace scope"]),
    ("one namespace alias in two units",
     {"a.cpp": "namespace x {\nnamespace asio = boost::asio;\n}\n",
      "b.cpp": "namespace x {\nnamespace asio = boost::asio;\n}\n"},
     ["b.cpp:2: 'namespace asio = boost::asio' at namespace scope is also in"]),
    ("overloads on other parameter types",
     {"a.cpp": "namespace x { namespace {\nResult<void> decode_json(const Json& j, A& out) { return {}; }\n} }\n",
      "b.cpp": "namespace x { namespace {\nResult<void> decode_json(const Json& j, B& out) { return {}; }\n} }\n"},
     []),
    ("the same name in other namespaces",
     {"a.cpp": "namespace x { namespace {\nint trim(int a) { return a; }\n} }\n",
      "b.cpp": "namespace y { namespace {\nint trim(int a) { return a; }\n} }\n"},
     []),
    ("one alias declared again for the same type",
     {"a.cpp": "namespace x { namespace {\nusing Strings = std::vector<std::string>;\n} }\n",
      "b.cpp": "namespace x { namespace {\nusing Strings = std::vector<std::string>;\n} }\n"},
     []),
    ("names in comments, strings and function bodies",
     {"a.cpp": "// namespace { int trim(int); }\nnamespace x {\nconst char* f() { using namespace std::literals; static int trim = 1; return \"using a::b;\"; }\n}\n",
      "b.cpp": "/* static int trim(int a); */\nnamespace x {\nauto g = R\"(namespace { int trim(int); })\";\n}\n"},
     []),
    ("members and qualified definitions",
     {"a.cpp": "namespace x {\nint Server::trim(int a) { return a; }\nstruct S { static int trim(int); };\n}\n",
      "b.cpp": "namespace x {\nint Client::trim(int a) { return a; }\nstruct T { static int trim(int); };\n}\n"},
     []),
    ("test macros at namespace scope",
     {"a.cpp": "namespace x { namespace {\nTEST(A, B) { EXPECT_TRUE(true); }\n} }\n",
      "b.cpp": "namespace x { namespace {\nTEST(A, C) { EXPECT_TRUE(true); }\n} }\n"},
     []),
]


def run(folder, files):
    return subprocess.run([sys.executable, CHECK, *[str(folder / f) for f in files]],
                          capture_output=True, text=True)


class UnityNamesTest(unittest.TestCase):
    def test_planted_trees(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                folder = pathlib.Path(tmp)
                for name, text in files.items():
                    (folder / name).write_text(text)
                result = run(folder, sorted(files))
                lines = result.stdout.splitlines()
                self.assertEqual(result.returncode, 1 if expected else 0, result.stdout + result.stderr)
                self.assertEqual(len(lines), len(expected), result.stdout)
                for line, want in zip(lines, expected):
                    self.assertIn(want, line.replace(str(folder) + "/", ""))

    def test_target_lists(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = pathlib.Path(tmp)
            (folder / "src").mkdir()
            (folder / "src/a.cpp").write_text("namespace x { namespace { int n() { return 1; } } }\n")
            (folder / "src/b.cpp").write_text("namespace x { namespace { int n() { return 2; } } }\n")
            lists = folder / "lists"
            lists.mkdir()
            # Relative names start from the listed folder; a target built
            # without batches is not checked.
            (lists / "batched.sources").write_text(f"# {folder}/src unity=1\na.cpp\nb.cpp\nlib.hpp\n")
            (lists / "single.sources").write_text(f"# {folder}/src unity=0\na.cpp\nb.cpp\n")
            result = subprocess.run([sys.executable, CHECK, "--targets", str(lists), "--root", str(folder)],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stdout.splitlines(),
                             ["src/b.cpp:1: file-local x::n is also file-local in src/a.cpp:1 (target batched)"])


if __name__ == "__main__":
    unittest.main()
