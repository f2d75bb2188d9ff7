#!/usr/bin/python3
"""Writes the expected encodings of every catalogue structure as C++ include
files: expected_envelope.inc, expected_vendor.inc and expected_local.inc in the
folder given on the command line.

Each line is
  VQ_CATALOGUE_CASE(Type, "<default>", "<fully set>", "<fully set, reset>", "<empty-body error>")
with
  <default>            the hex of a default-constructed Type encoded on its own
                       (its fields in tag order into a fresh stream, no end byte);
  <fully set>          the hex of Type fully set by the rule below, encoded on its own;
  <fully set, reset>   the hex of the fully set Type after resetDefault(), encoded;
  <empty-body error>   the message of reading Type from an empty body:
                       "BaseInputStream field not found:%d %d %d" with the lowest
                       required tag and its accepted type pair, or "" when no
                       field is required.
Hex is uppercase without blanks; a long hex text is split into adjacent string
literals (C++ joins them), still on one line.

The fully-set value of a field with tag t, applied recursively:
  bool                 true
  char                 (t % 50) + 1
  short                -((t + 1) * 7)
  int, and any enumeration (or field whose C++ type is an enum)
                       -(t * 100 + 7)
  long                 (t + 1) * 10000000007
  unsigned int         4000000000 - t
  float                t + 0.5
  double               t + 0.25
  string               "s" followed by t in decimal
  bytes                the three bytes [t % 256, 0, 255]
  list<T>              two elements: value(T, t), value(T, t + 1)
  map<K, V>            two pairs: (value(K, t), value(V, t)) and
                       (value(K, t + 1), value(V, t + 1)), written in key order
                       (std::map order: numbers ascending, strings by bytes)
  nested structure     (also as list element or map value) the structure fully
                       set by this same rule with its own field tags, whatever
                       the outer t.
"""

import os
import sys

sys.dont_write_bytecode = True  # leave no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import refenc  # noqa: E402
import tables  # noqa: E402

CATALOGUE = {s["name"]: s["fields"] for s in tables.STRUCTURES}
GROUPS = ("envelope", "vendor", "local")
LITERAL_PIECE = 4000  # hex digits per string literal piece


def default_struct(name):
    value = {}
    for tag, field, word, required, default, keeps in CATALOGUE[name]:
        if refenc.parse_type(word)[0] == "struct":
            value[field] = default_struct(word)
        elif isinstance(default, (list, dict)):
            value[field] = type(default)(default)
        else:
            value[field] = default
    return value


def full_value(word, t):
    kind = refenc.parse_type(word)
    if kind[0] == "list":
        return [full_value(kind[1], t), full_value(kind[1], t + 1)]
    if kind[0] == "map":
        return {full_value(kind[1], t): full_value(kind[2], t),
                full_value(kind[1], t + 1): full_value(kind[2], t + 1)}
    if kind[0] == "struct":
        return full_struct(kind[1])
    return {
        "bool": lambda: True,
        "char": lambda: (t % 50) + 1,
        "short": lambda: -((t + 1) * 7),
        "int": lambda: -(t * 100 + 7),
        "long": lambda: (t + 1) * 10000000007,
        "unsigned int": lambda: 4000000000 - t,
        "float": lambda: t + 0.5,
        "double": lambda: t + 0.25,
        "string": lambda: "s%d" % t,
        "bytes": lambda: bytes([t % 256, 0, 255]),
    }[word]()


def full_struct(name):
    return {row[1]: full_value(row[2], row[0]) for row in CATALOGUE[name]}


def reset_struct(name, value):
    """resetDefault(): scalars and texts back to their defaults, except the
    members the structure leaves alone; containers and nested structures keep
    what they hold."""
    out = dict(value)
    for tag, field, word, required, default, keeps in CATALOGUE[name]:
        if not keeps:
            out[field] = default
    return out


def empty_body_error(name):
    for tag, field, word, required, default, keeps in CATALOGUE[name]:
        if required:
            a, b = refenc.accepted_pair(word)
            return "BaseInputStream field not found:%d %d %d" % (tag, a, b)
    return ""


def case_values(name):
    full = full_struct(name)
    return (refenc.encode(name, default_struct(name), CATALOGUE),
            refenc.encode(name, full, CATALOGUE),
            refenc.encode(name, reset_struct(name, full), CATALOGUE),
            empty_body_error(name))


def literal(data):
    text = data.hex().upper()
    pieces = [text[i:i + LITERAL_PIECE] for i in range(0, len(text), LITERAL_PIECE)] or [""]
    return " ".join('"%s"' % p for p in pieces)


def case_line(name):
    default, full, reset, error = case_values(name)
    return 'VQ_CATALOGUE_CASE(%s, %s, %s, %s, "%s")' % (
        name, literal(default), literal(full), literal(reset), error)


def group_text(group):
    lines = ["// Generated by gen_expected.py from tables.py; do not edit."]
    lines += [case_line(s["name"]) for s in tables.STRUCTURES if s["group"] == group]
    return "\n".join(lines) + "\n"


def check_cases():
    """Problems with the table or the generated bytes, as texts: every
    encoding must walk cleanly by wire types alone and carry exactly the
    table's tags with the header types its type words call for."""
    problems = []
    names = set()
    for s in tables.STRUCTURES:
        name = s["name"]
        if name in names:
            problems.append("%s listed twice" % name)
        names.add(name)
        if s["group"] not in GROUPS:
            problems.append("%s: unknown group %r" % (name, s["group"]))
        rows = s["fields"]
        tags = [r[0] for r in rows]
        if tags != sorted(set(tags)):
            problems.append("%s: tags not strictly ascending" % name)
        for tag, field, word, required, default, keeps in rows:
            kind = refenc.parse_type(word)
            if kind[0] == "struct" and kind[1] not in CATALOGUE:
                problems.append("%s.%s: unknown structure %s" % (name, field, word))
            if kind[0] != "scalar" or word == "bytes":
                if not keeps:
                    problems.append("%s.%s: resetDefault never touches %s" % (name, field, word))
        try:
            full = full_struct(name)
            for label, value in (("default", default_struct(name)), ("fully set", full),
                                 ("reset", reset_struct(name, full))):
                data = refenc.encode(name, value, CATALOGUE)
                fields, end = refenc.walk(data)
                want = [(r[0], refenc.header_type(r[2], value[r[1]])) for r in rows]
                if end != len(data) or fields != want:
                    problems.append("%s %s: fields %s, table wants %s" % (name, label, fields, want))
        except (ValueError, KeyError, refenc.WalkError) as e:
            problems.append("%s: %s" % (name, e))
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: gen_expected.py <output folder>", file=sys.stderr)
        return 2
    problems = check_cases()
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    os.makedirs(argv[1], exist_ok=True)
    for group in GROUPS:
        path = os.path.join(argv[1], "expected_%s.inc" % group)
        with open(path, "w", encoding="ascii") as f:
            f.write(group_text(group))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
