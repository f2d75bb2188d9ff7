#!/usr/bin/env python3
"""Checks the structure of the sources under src/ (standard library only).

Two rules, each reported as file:line plus what is wrong; the exit status is
1 when anything breaks a rule, else 0.

Layering. Every folder under src/ is one node: its first path component,
except src/quant/windows (the quote relay) and src/bizreqrsp/records (the
public records, below server access), which are nodes of their own. A node
may include and link only what it stands on: the nodes LAYERS lists for it
and, through them, everything below. A quoted include ("biz/Strategy.h",
or one relative to the including file) and an angle include that names a
file under src/ both count; so does a library target of another folder
named in a folder's CMakeLists.txt. The included folders must also form no
cycle. A folder that LAYERS does not know is reported: give it its place.

Function length. No function definition under src/ is longer than
--max-lines lines (80). The sources are clang-formatted, so a definition is
found by its layout: a line ending with "{" whose statement (that line and
the lines before it back to the previous ";", "{", "}", label, blank line,
comment or preprocessor line) holds a parameter list and is not a
namespace, class, struct, union, enum, control statement or "= {"
initializer; it ends at the first later line that starts with "}" at the
indentation of the statement's first line. Its length runs from the first
line of its signature (a template line included) to that closing brace,
both counted, with every blank and comment line between them. A lambda or
local class inside a function is part of it; a lambda assigned at namespace
scope counts as a function of its own. Comments, string and character
literals are blanked first, so braces inside them do not count.
"""

import argparse
import os
import re
import sys

# What each node stands on directly; the rest below follows from these.
# From the design's order of building: wire (1) <- foundation (2: cutil, then
# loghelper) <- server access (3: pipeprotocol, then bizreqrsp) <- strategy
# engine (4: biz) <- Python binding (5); the local data server (6) on 1 and
# 2, the quote relay (7) on 1, the Windows platform layer (8) on 3. From the
# build's link graph: the data server and the relay share the kit's one
# reply server (vq_pipe, which brings the foundation with it).
LAYERS = {
    "wire": (),
    "cutil": ("wire",),
    "loghelper": ("cutil",),
    "bizreqrsp/records": (),
    "pipeprotocol": ("loghelper",),
    "bizreqrsp": ("pipeprotocol", "bizreqrsp/records"),
    "biz": ("bizreqrsp",),
    "python": ("biz",),
    "dataserver": ("loghelper", "pipeprotocol"),
    "quant/windows": ("wire", "pipeprotocol"),
    "windows": ("bizreqrsp",),
}

# Nodes that are more than the first path component of their folder.
NESTED_NODES = ("quant/windows", "bizreqrsp/records")

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")

INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
TARGET_DEF_RE = re.compile(r"\b(?:vq_library|add_library|add_executable)\(\s*([A-Za-z0-9_.+-]+)")


def node_of(rel_path):
    """The node of a path relative to src/ (with "/" separators); None for a
    file directly under src/."""
    parts = rel_path.split("/")
    if len(parts) < 2:
        return None
    for nested in NESTED_NODES:
        if rel_path.startswith(nested + "/"):
            return nested
    return parts[0]


def below(layers):
    """Every node each node stands on, directly or through others. Raises
    ValueError when the table itself runs in a circle."""
    closure = {}

    def visit(node, path):
        if node in path:
            raise ValueError("LAYERS runs in a circle: " + " -> ".join(path + [node]))
        if node not in closure:
            reach = set()
            for lower in layers.get(node, ()):
                reach.add(lower)
                reach |= visit(lower, path + [node])
            closure[node] = reach
        return closure[node]

    for node in layers:
        visit(node, [])
    return closure


def literal_end(text, i):
    """Where the string or character literal opening at text[i] ends (just
    past its closing quote, or at the line's end when it has none)."""
    quote = text[i]
    if quote == '"' and re.search(r"(?:\b|^)(?:u8|u|U|L)?R$", text[max(0, i - 3) : i]):
        match = re.match(r'"([^ ()\\\t\n]{0,16})\(', text[i:])
        if match:
            closing = ")" + match.group(1) + '"'
            end = text.find(closing, i + len(match.group(0)))
            return len(text) if end < 0 else end + len(closing)
    end = i + 1
    while end < len(text) and text[end] not in quote + "\n":
        end += 2 if text[end] == "\\" else 1
    return min(end + 1, len(text))


def strip_code(text, keep_strings=False):
    """The text with comments (and, unless keep_strings, the insides of
    string and character literals) turned into spaces; line breaks stay, so
    line numbers do not move."""
    out = []
    i = 0
    n = len(text)

    def blank(chunk):
        return "".join(c if c == "\n" else " " for c in chunk)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(blank(text[i:end]))
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(blank(text[i:end]))
        elif c == "'" and re.search(r"(?:^|[^A-Za-z0-9_.])[0-9][A-Za-z0-9_.]*$", text[max(0, i - 64) : i]):
            end = i + 1  # a digit separator: 1'000'000
            out.append(c)
        elif c in "\"'":
            end = literal_end(text, i)
            out.append(text[i:end] if keep_strings else c + blank(text[i + 1 : end - 1]) + text[end - 1])
        else:
            end = i + 1
            out.append(c)
        i = end
    return "".join(out)


def source_files(src):
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, src).replace(os.sep, "/"), path


def included_node(src, including_rel, kind, target):
    """The node an include names, or None for a header from outside src/."""
    candidates = []
    if kind == '"':
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(including_rel), target)))
    candidates.append(os.path.normpath(target))
    for candidate in candidates:
        candidate = candidate.replace(os.sep, "/")
        if not candidate.startswith("../") and os.path.isfile(os.path.join(src, candidate)):
            return node_of(candidate)
    # A file that is missing (or generated) still names its folder.
    first = target.split("/")[0]
    if kind == '"' and "/" in target and os.path.isdir(os.path.join(src, first)):
        return node_of(target)
    return None


def include_edges(src):
    """(from, to, file, line, text) for every include that crosses nodes."""
    edges = []
    for rel, path in source_files(src):
        node = node_of(rel)
        if node is None:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip_code(f.read(), keep_strings=True)
        for match in INCLUDE_RE.finditer(text):
            to = included_node(src, rel, match.group(1), match.group(2))
            if to is not None and to != node:
                line = text.count("\n", 0, match.start()) + 1
                shown = match.group(1) + match.group(2) + ('"' if match.group(1) == '"' else ">")
                edges.append((node, to, "src/" + rel, line, "#include " + shown))
    return edges


def cmake_files(src):
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        if "CMakeLists.txt" in files:
            rel = os.path.relpath(os.path.join(folder, "CMakeLists.txt"), src).replace(os.sep, "/")
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8", errors="replace") as f:
                text = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), f.read())
            yield rel, text


def link_edges(src):
    """(from, to, file, line, text) for every target of another node that a
    folder's CMakeLists.txt names."""
    files = list(cmake_files(src))
    owner = {}
    for rel, text in files:
        node = node_of(rel)
        if node is not None:
            for match in TARGET_DEF_RE.finditer(text):
                owner[match.group(1)] = node
    edges = []
    for rel, text in files:
        node = node_of(rel)
        if node is None:
            continue
        for target, to in owner.items():
            if to == node:
                continue
            for match in re.finditer(r"(?<![\w${}.-])" + re.escape(target) + r"(?![\w.+-])", text):
                line = text.count("\n", 0, match.start()) + 1
                edges.append((node, to, "src/" + rel, line, "links " + target))
    return edges


def find_cycle(graph):
    """One cycle of the graph as a list of nodes (first == last), or None."""
    state = {}

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt) :] + [nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def check_layers(src, layers=None):
    """The layering problems, as printable lines."""
    layers = LAYERS if layers is None else layers
    allowed = below(layers)
    problems = []
    nodes = set()
    for rel, _ in source_files(src):
        if node_of(rel) is not None:
            nodes.add(node_of(rel))
    for node in sorted(nodes - set(layers)):
        problems.append(
            "src/%s: the folder has no place in the layering: add it to LAYERS in scripts/check_structure.py"
            % node
        )
    graph = {}
    for frm, to, file, line, text in include_edges(src) + link_edges(src):
        graph.setdefault(frm, set()).add(to)
        if frm in layers and to not in allowed[frm]:
            stands_on = ", ".join(sorted(allowed[frm])) or "nothing"
            problems.append(
                "%s:%d: %s: %s may not reach %s, which is not below it (%s stands on: %s)"
                % (file, line, text, frm, to, frm, stands_on)
            )
    cycle = find_cycle(graph)
    if cycle:
        problems.append("src: the folders include each other in a circle: " + " -> ".join(cycle))
    return problems


CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "do", "else", "try", "return"}
SCOPE_WORDS = {"namespace", "class", "struct", "union", "enum", "extern"}


def indent_of(line):
    return len(line) - len(line.lstrip(" \t"))


def statement_start(lines, i):
    """The first line of the statement whose last line is lines[i]."""
    s = i
    while s > 0:
        prev = lines[s - 1].strip()
        if not prev or prev.startswith("#") or prev.endswith((";", "{", "}")):
            break
        if prev.endswith(":") and not prev.endswith("::"):
            break
        s -= 1
    return s


def drop_template_heads(head):
    while head.startswith("template"):
        match = re.match(r"template\s*<", head)
        if not match:
            break
        depth = 0
        for k in range(match.end() - 1, len(head)):
            if head[k] == "<":
                depth += 1
            elif head[k] == ">":
                depth -= 1
                if depth == 0:
                    head = head[k + 1 :].lstrip()
                    break
        else:
            break
    return head


def parameter_list_at(head):
    """Index of the "(" that opens the parameter list, or -1."""
    depth = 0
    operator = re.search(r"\boperator\b\s*(\(\)|[^\s(]+)?\s*\(", head)
    if operator:
        return operator.end() - 1
    for k, c in enumerate(head):
        if c == "<":
            depth += 1
        elif c == ">" and depth > 0 and head[k - 1] != "-":
            depth -= 1
        elif c == "(" and depth == 0:
            return k
    return -1


def function_name(head):
    """The (qualified) name a definition's head gives, or None when the head
    is not a function definition."""
    head = drop_template_heads(head.strip())
    first = re.match(r"[A-Za-z_~]\w*", head)
    if not first or first.group(0) in SCOPE_WORDS or first.group(0) in CONTROL_WORDS:
        return None
    if re.search(r"=\s*\{$", head):
        return None
    at = parameter_list_at(head)
    if at < 0:
        return None
    match = re.search(r"[\w:~]*(?:operator\s*(?:\(\)|[^\s(]+))?\s*$", head[:at])
    name = match.group(0).strip() if match else ""
    if not name or name.endswith("]"):
        assigned = re.search(r"(\w+)\s*=\s*\[[^\]]*\]\s*$", head[:at])
        return assigned.group(1) if assigned else "(lambda)"
    return name


def long_functions(path, max_lines):
    """(line, name, length) for each definition in the file over max_lines."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = strip_code(f.read()).split("\n")
    found = []
    i = 0
    while i < len(lines):
        code = lines[i].strip()
        if code.endswith("{") and not code.startswith("#"):
            start = statement_start(lines, i)
            name = function_name(" ".join(line.strip() for line in lines[start : i + 1]))
            if name is not None:
                indent = indent_of(lines[start])
                end = next(
                    (j for j in range(i + 1, len(lines))
                     if lines[j].strip().startswith("}") and indent_of(lines[j]) == indent),
                    None,
                )
                if end is not None:
                    length = end - start + 1
                    if length > max_lines:
                        found.append((start + 1, name, length))
                    i = end + 1
                    continue
        i += 1
    return found


def check_lengths(src, max_lines):
    problems = []
    for rel, path in source_files(src):
        for line, name, length in long_functions(path, max_lines):
            problems.append("src/%s:%d: %s is %d lines long (at most %d)" % (rel, line, name, length, max_lines))
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the clone to check (default: the one holding this script)")
    parser.add_argument("--max-lines", type=int, default=80, help="the longest function allowed (default 80)")
    args = parser.parse_args(argv)
    src = os.path.join(args.root, "src")
    if not os.path.isdir(src):
        print("check_structure: no folder %s" % src, file=sys.stderr)
        return 2
    layer_problems = check_layers(src)
    length_problems = check_lengths(src, args.max_lines)
    for problem in layer_problems + length_problems:
        print(problem)
    print(
        "check_structure: %d layering problem(s), %d function(s) over %d lines"
        % (len(layer_problems), len(length_problems), args.max_lines)
    )
    return 1 if layer_problems or length_problems else 0


if __name__ == "__main__":
    sys.exit(main())
