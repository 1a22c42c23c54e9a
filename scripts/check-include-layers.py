#!/usr/bin/env python3
"""Finds includes that reach into a layer a folder must stay below.

Each rule names a folder of the tree, the folders of src/ it may include
nothing from, and the headers of those it may include all the same. A folder
that does not exist yet passes; its rule applies once it does.

    check-include-layers.py --root DIR     the tree at DIR (DIR/src/...)

Exit 1 and one line per finding ("file:line: ...") when anything is found.
"""

import argparse
import pathlib
import posixpath
import re
import sys

# (folder, folders of src/ it includes nothing from, headers it may include anyway)
RULES = [
    ("src/routers", ["api", "http"], []),
    ("src/update", ["api", "http"], ["http/client.hpp"]),
    ("src/fleet", ["api", "http"], ["http/client.hpp", "http/url.hpp"]),
]

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def without_comments(text):
    """The text with comments blanked out; line breaks stay, so line numbers hold."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(c if c == "\n" else " " for c in text[i:end]))
            i = end
        elif text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            i = end
        elif text[i] == '"':
            # A string literal, so "//" or "/*" inside it is no comment.
            j = i + 1
            while j < n and text[j] not in '"\n':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def included_path(root, source, quote, name):
    """The include as a path below src/ ("api/server.hpp"), or None when it is
    not a file of the tree (a system or library header)."""
    if quote == '"':
        beside = posixpath.normpath(posixpath.join(posixpath.dirname(source), name))
        if (root / beside).is_file() and beside.startswith("src/"):
            return beside[len("src/"):]
    name = posixpath.normpath(name)
    if name.startswith("../") or name.startswith("/"):
        return None
    return name if quote == '"' or (root / "src" / name).exists() else None


def findings(root):
    out = []
    for folder, refused, allowed in RULES:
        top = root / folder
        if not top.is_dir():
            continue
        for path in sorted(p for p in top.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
            source = path.relative_to(root).as_posix()
            text = without_comments(path.read_text(errors="replace"))
            for number, line in enumerate(text.splitlines(), start=1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = included_path(root, source, m.group(1), m.group(2))
                if target is None or target in allowed:
                    continue
                layer = target.split("/", 1)[0]
                if "/" in target and layer in refused:
                    also = f" (only {', '.join(allowed)} is allowed)" if any(a.startswith(layer + "/") for a in allowed) else ""
                    close = ">" if m.group(1) == "<" else '"'
                    written = m.group(1) + m.group(2) + close
                    out.append(f"{source}:{number}: includes {written}: {folder}/ may include nothing from src/{layer}/{also}")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the tree's top folder")
    args = parser.parse_args()
    found = findings(pathlib.Path(args.root))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
