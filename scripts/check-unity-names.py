#!/usr/bin/env python3
"""Finds what breaks a unity batch before a batch of that size is ever built.

The build compiles the units of a target in batches, so two units of one
target share a translation unit whenever they land in the same batch. This
fails on any batch size when:

  * two .cpp files of one target define the same name with internal linkage
    (in an anonymous namespace, `static` at namespace scope, or a namespace-scope
    const/constexpr variable) in the same enclosing namespace, or the same
    namespace alias; or
  * a .cpp has a using-declaration or using-directive at namespace scope (an
    anonymous namespace included), which leaks into every later unit of its
    batch.

    check-unity-names.py --targets DIR     every DIR/*.sources list (one file a line)
    check-unity-names.py FILE.cpp...       the files as one target

Exit 1 and one line per finding when anything is found.
"""

import argparse
import pathlib
import re
import sys

IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
TOKEN = re.compile(r"""
    (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<num>\.?[0-9](?:[0-9A-Za-z_.']|[eEpP][+-])*)
  | (?P<punct>::|->|<<=|>>=|<=>|&&|\|\||[-+*/%&|^!=<>]=|<<|>>|\+\+|--|\.\.\.|[{}()\[\];,<>=~!?:.&|^+\-*/%#@$\\])
""", re.VERBOSE)

# Function-like macros at namespace scope (tests), not declarations of a name.
MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$")
DECL_KEYWORDS = {"struct", "class", "union", "enum"}
SPECIFIERS = {"static", "inline", "constexpr", "constinit", "const", "extern", "thread_local",
              "volatile", "mutable", "typename", "unsigned", "signed", "long", "short"}


def strip(text):
    """The text with comments, string and character literals and preprocessor
    lines blanked out; line breaks stay, so line numbers hold."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            i += 1
            at_line_start = True
            continue
        if at_line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.append(" 0 " + "".join("\n" for ch in text[i:end] if ch == "\n"))
            i = end
            continue
        if c in "\"'":
            # A digit separator is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" 0 ")
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def spell(words):
    return re.sub(r" ?:: ?", "::", " ".join(words))


def tokens(text):
    line = 1
    pos = 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        yield m.group(0), line


class Finding:
    def __init__(self, path, line, what):
        self.path, self.line, self.what = path, line, what


def skip_balanced(toks, i, open_, close):
    """Index past the token that closes the bracket opened at toks[i]."""
    depth = 0
    while i < len(toks):
        t = toks[i][0]
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def top_level(decl, stop):
    """Indexes of tokens of decl in `stop` outside any brackets."""
    depth = 0
    angle = 0
    found = []
    for k, (t, _) in enumerate(decl):
        if depth == 0 and angle == 0 and t in stop:
            found.append(k)
        if t in "([{":
            depth += 1
        elif t in ")]}":
            depth -= 1
        elif t == "<" and depth == 0 and k > 0 and IDENT.fullmatch(decl[k - 1][0]):
            angle += 1
        elif t == ">" and depth == 0 and angle > 0:
            angle -= 1
        elif t == ">>" and depth == 0 and angle > 0:
            angle = max(0, angle - 2)
    return found


def declared_name(decl, body_follows):
    """(name, kind) declared by the namespace-scope declaration `decl`, or None.
    kind: 'type', 'function', 'variable'."""
    words = [t for t, _ in decl]
    k = 0
    if words[:1] == ["template"] and len(words) > 1 and words[1] == "<":
        k = skip_balanced(decl, 1, "<", ">")
    words = words[k:]
    decl = decl[k:]
    while words[:2] == ["[", "["]:
        end = skip_balanced(decl, 0, "[", "]")
        words, decl = words[end:], decl[end:]
    if not words or words[0] in ("static_assert", "friend", "extern"):
        return None
    if words[0] == "typedef":
        names = [w for w in words if IDENT.fullmatch(w)]
        return (names[-1], "alias", spell(words[1:-1])) if names else None
    head = [w for w in words if w not in SPECIFIERS]
    if head and head[0] in DECL_KEYWORDS:
        rest = head[1:]
        if rest[:1] in (["class"], ["struct"]):
            rest = rest[1:]
        while rest[:2] == ["[", "["]:
            rest = rest[rest.index("]") + 2:] if "]" in rest else []
        # A definition of a type, or a forward declaration / elaborated variable.
        if rest and IDENT.fullmatch(rest[0]) and (body_follows or len(rest) == 1 or rest[1] in (":", "final")):
            if body_follows or len(rest) == 1:
                return rest[0], "type", ""
    equals = top_level(decl, {"="})
    parens = top_level(decl, {"("})
    cut = None
    kind = "variable"
    if equals and (not parens or equals[0] < parens[0]):
        cut = equals[0]
    elif parens:
        cut = parens[0]
        kind = "function" if body_follows or not any(t == "=" for t, _ in decl) else "variable"
        if body_follows:
            kind = "function"
    elif body_follows:
        braces = top_level(decl, {"{"})
        cut = braces[0] if braces else len(decl)
    else:
        cut = len(decl)
    if cut == 0:
        return None
    name = decl[cut - 1][0]
    before = decl[cut - 2][0] if cut >= 2 else ""
    if kind == "function" and cut < len(decl) and decl[cut][0] == "(":
        end = skip_balanced(decl, cut, "(", ")")
        signature = parameter_types(decl[cut + 1:end - 1])
    if name == ">" or before == "operator" or name == "operator" or before in ("::", ".", "->"):
        return None
    if not IDENT.fullmatch(name) or name in SPECIFIERS or name in ("return", "case", "default"):
        return None
    if MACRO.match(name) and kind == "function":
        return None
    if kind == "function":
        # Overloads on other parameter types live side by side in a batch.
        return name, kind, signature if cut < len(decl) and decl[cut][0] == "(" else ""
    return name, kind, ""


def parameter_types(params):
    """The parameter list without names and default arguments: what tells
    overloads apart."""
    types = []
    depth = 0
    current = []
    for t, _ in params + [(",", 0)]:
        if t in "([{<":
            depth += 1
        elif t in ")]}>":
            depth -= 1
        if t == "," and depth == 0:
            if "=" in current:
                current = current[:current.index("=")]
            if len(current) > 1 and IDENT.fullmatch(current[-1]) and current[-2] not in ("::",) and current[-1] not in SPECIFIERS:
                current = current[:-1]
            types.append(" ".join(current))
            current = []
        else:
            current.append(t)
    return ", ".join(types)


def scan(path):
    """(internal names, usings, aliases) of one .cpp: lists of
    (namespace, name, line) and (text, line)."""
    text = strip(pathlib.Path(path).read_text(encoding="utf-8", errors="replace"))
    toks = list(tokens(text))
    internal, usings, aliases = [], [], []
    # Scopes: ('ns', name) for named, ('anon', '') for anonymous, ('link', '')
    # for extern "C" blocks; anything else is skipped whole.
    stack = []
    i = 0
    decl = []

    def ns_path():
        return "::".join(name for kind, name in stack if kind == "ns")

    def in_anon():
        return any(kind == "anon" for kind, _ in stack)

    def record(decl, body_follows):
        if not decl:
            return
        words = [t for t, _ in decl]
        line = decl[0][1]
        if words[0] == "using":
            if len(words) >= 3 and IDENT.fullmatch(words[1]) and words[2] == "=":
                if in_anon():
                    internal.append((ns_path(), words[1], line, "alias", spell(words[3:])))
                return
            usings.append((spell(words), line))
            return
        got = declared_name(decl, body_follows)
        if not got:
            return
        name, kind, detail = got
        is_static = "static" in words[:words.index(name)] if name in words else False
        const_var = kind == "variable" and ("constexpr" in words or "const" in words[:2]) and "inline" not in words and "extern" not in words
        if in_anon() or is_static or const_var:
            internal.append((ns_path(), name, line, kind, detail))

    while i < len(toks):
        t, line = toks[i]
        if t == "}" and not decl:
            if stack:
                stack.pop()
            i += 1
            continue
        if t == "namespace" and not decl:
            j = i + 1
            names = []
            while j < len(toks) and (IDENT.fullmatch(toks[j][0]) or toks[j][0] == "::"):
                if toks[j][0] not in ("::", "inline"):
                    names.append(toks[j][0])
                j += 1
            if j < len(toks) and toks[j][0] == "=":
                end = j
                while end < len(toks) and toks[end][0] != ";":
                    end += 1
                if names:
                    aliases.append((ns_path(), names[0], line, spell(tok for tok, _ in toks[i:end])))
                i = end + 1
                continue
            if j < len(toks) and toks[j][0] == "{":
                if names:
                    stack.append(("ns", "::".join(names)))
                else:
                    stack.append(("anon", ""))
                i = j + 1
                continue
        if t == "extern" and not decl and i + 2 < len(toks) and toks[i + 1][0] == "0" and toks[i + 2][0] == "{":
            stack.append(("link", ""))
            i += 3
            continue
        if t == ";":
            record(decl, False)
            decl = []
            i += 1
            continue
        if t == "{":
            words = [w for w, _ in decl]
            is_type = any(w in DECL_KEYWORDS for w in words[:3]) and "(" not in words
            is_init = bool(top_level(decl, {"="})) and not is_type
            has_params = bool(top_level(decl, {"("})) and not is_type
            record(decl, True)
            i = skip_balanced(toks, i, "{", "}")
            if is_type or is_init or not has_params:
                # The declaration goes on to its ';' (`struct X {} x;`, `int a[]{1};`).
                decl = [("{}", line)]
                while i < len(toks) and toks[i][0] not in (";", "}"):
                    if toks[i][0] == "{":
                        i = skip_balanced(toks, i, "{", "}")
                        continue
                    i += 1
                if i < len(toks) and toks[i][0] == ";":
                    i += 1
            decl = []
            continue
        if t in ("(", "["):
            end = skip_balanced(toks, i, t, ")" if t == "(" else "]")
            decl.extend(toks[i:end])
            i = end
            continue
        decl.append((t, line))
        i += 1
    return internal, usings, aliases


def check(targets, shown=str):
    findings = []
    cache = {}
    for target, files in sorted(targets.items()):
        seen = {}
        alias_seen = {}
        for path in files:
            if path not in cache:
                cache[path] = scan(path)
            internal, usings, aliases = cache[path]
            for text, line in usings:
                findings.append(Finding(path, line, f"'{text}' at namespace scope: it reaches the units after it in a unity batch"))
            for ns, name, line, kind, detail in internal:
                key = (ns, name, detail if kind == "function" else "")
                if key in seen and seen[key][0] != path:
                    other, other_line, other_kind, other_detail = seen[key]
                    # An alias declared again for the same type is no conflict.
                    if kind == "alias" and other_kind == "alias" and detail == other_detail:
                        continue
                    where = f"{ns}::" if ns else ""
                    findings.append(Finding(path, line, f"file-local {where}{name} is also file-local in {shown(other)}:{other_line} (target {target})"))
                else:
                    seen.setdefault(key, (path, line, kind, detail))
            for ns, name, line, text in aliases:
                key = (ns, name)
                if key in alias_seen and alias_seen[key][0] != path:
                    other, other_line = alias_seen[key]
                    findings.append(Finding(path, line, f"'{text}' at namespace scope is also in {shown(other)}:{other_line} (target {target})"))
                else:
                    alias_seen.setdefault(key, (path, line))
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--targets", help="folder of <target>.sources lists")
    parser.add_argument("--root", help="print paths relative to this folder")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    targets = {}
    if args.targets:
        for lst in sorted(pathlib.Path(args.targets).glob("*.sources")):
            lines = lst.read_text().split("\n")
            # "# <folder> unity=<0|1>": the folder relative names start from, and
            # whether the target compiles in batches at all.
            head = lines[0][2:].split() if lines and lines[0].startswith("# ") else []
            if "unity=0" in head[1:]:
                continue
            base = pathlib.Path(head[0]) if head else pathlib.Path()
            files = [str(base / f) for f in lines[1:] if f.endswith(".cpp")]
            targets[lst.stem] = sorted(set(files))
    if args.files:
        targets["files"] = args.files
    if not targets:
        parser.error("no target lists and no files")
    root = pathlib.Path(args.root).resolve() if args.root else None

    def shown(path):
        if root:
            try:
                return str(pathlib.Path(path).resolve().relative_to(root))
            except ValueError:
                pass
        return path

    findings = check(targets, shown)
    for f in sorted(findings, key=lambda f: (f.path, f.line)):
        print(f"{shown(f.path)}:{f.line}: {f.what}")
    if findings:
        print(f"check-unity-names: {len(findings)} finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
