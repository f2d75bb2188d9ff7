"""The structure check on small source trees of the test's own: includes and
links that reach up or sideways, folders in a circle or without a place,
and function lengths as the clang-formatted layout shows them."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
SCRIPT = os.path.join(SCRIPTS, "check_structure.py")
sys.path.insert(0, SCRIPTS)
import check_structure  # noqa: E402  (found through the line above)

# Headers every fixture tree holds, one per folder the cases include.
TREE = (
    "wire/w.h",
    "cutil/c.h",
    "loghelper/l.h",
    "pipeprotocol/p.h",
    "bizreqrsp/b.h",
    "bizreqrsp/records/records.h",
    "biz/a.h",
    "python/m.h",
    "dataserver/d.h",
    "quant/windows/q.h",
    "windows/v.h",
)


class Tree:
    """A clone of the test's own: src/ with the TREE headers and `files`."""

    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.src = os.path.join(self.root, "src")
        for rel in TREE:
            self.write(rel, "#pragma once\n")
        for rel, text in files.items():
            self.write(rel, text)

    def write(self, rel, text):
        path = os.path.join(self.src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.dir.cleanup()


def layer_problems(files):
    with Tree(files) as tree:
        return check_structure.check_layers(tree.src)


class LayeringTest(unittest.TestCase):
    def test_includes(self):
        # (file, its text, the problem expected, or None)
        cases = [
            ("biz/x.cpp", '#include "bizreqrsp/b.h"\n', None),
            ("biz/x.cpp", '#include "cutil/c.h"\n#include "wire/w.h"\n', None),
            ("bizreqrsp/x.h", '#include "bizreqrsp/records/records.h"\n', None),
            ("dataserver/x.cpp", '#include "pipeprotocol/p.h"\n#include "loghelper/l.h"\n', None),
            ("quant/windows/x.cpp", '#include "wire/w.h"\n#include "pipeprotocol/p.h"\n', None),
            ("windows/x.cpp", '#include "bizreqrsp/b.h"\n', None),
            ("cutil/x.cpp", "#include <boost/asio.hpp>\n#include <string>\n", None),
            ("biz/x.cpp", '#include "a.h"\n', None),
            ("wire/x.h", '// #include "biz/a.h"\n/*\n#include "biz/a.h"\n*/\n', None),
            (
                "bizreqrsp/x.h",
                '#pragma once\n#include "biz/a.h"\n',
                'src/bizreqrsp/x.h:2: #include "biz/a.h": bizreqrsp may not reach biz',
            ),
            (
                "bizreqrsp/records/x.h",
                '#include "bizreqrsp/b.h"\n',
                "src/bizreqrsp/records/x.h:1: #include \"bizreqrsp/b.h\": bizreqrsp/records may not reach bizreqrsp",
            ),
            ("cutil/x.cpp", "#include <loghelper/l.h>\n", "src/cutil/x.cpp:1: #include <loghelper/l.h>: cutil"),
            ("cutil/x.cpp", '#include "../biz/a.h"\n', 'src/cutil/x.cpp:1: #include "../biz/a.h": cutil'),
            ("quant/windows/x.cpp", '#include "biz/a.h"\n', "quant/windows may not reach biz"),
            ("dataserver/x.cpp", '#include "bizreqrsp/b.h"\n', "dataserver may not reach bizreqrsp"),
            ("pipeprotocol/x.cpp", '#include "bizreqrsp/b.h"\n', "pipeprotocol may not reach bizreqrsp"),
            ("biz/x.cpp", '#include "python/m.h"\n', "biz may not reach python"),
            ("biz/x.cpp", '#  include "python/gone.h"\n', "biz may not reach python"),
            ("newthing/x.cpp", '#include "wire/w.h"\n', "src/newthing: the folder has no place in the layering"),
        ]
        for rel, text, expected in cases:
            with self.subTest(file=rel, text=text):
                problems = layer_problems({rel: text})
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])

    def test_links(self):
        problems = layer_problems(
            {
                "biz/CMakeLists.txt": "vq_library(vq_engine STATIC SOURCES a.cpp PUBLIC_LIBS vq_access)\n",
                "bizreqrsp/CMakeLists.txt": "vq_library(vq_access STATIC SOURCES b.cpp PUBLIC_LIBS vq_cutil)\n",
                "cutil/CMakeLists.txt": "# below vq_engine, say\nvq_library(vq_cutil STATIC\n"
                "  SOURCES c.cpp\n  PUBLIC_LIBS vq_engine)\n",
            }
        )
        self.assertEqual(len(problems), 2, problems)
        self.assertIn("src/cutil/CMakeLists.txt:4: links vq_engine: cutil may not reach biz", problems[0])
        self.assertIn("in a circle: biz -> bizreqrsp -> cutil -> biz", problems[1])

    def test_circle(self):
        problems = layer_problems({"biz/x.h": '#include "bizreqrsp/b.h"\n', "bizreqrsp/y.h": '#include "biz/a.h"\n'})
        self.assertIn("in a circle: biz -> bizreqrsp -> biz", problems[-1])

    def test_layers_table(self):
        closure = check_structure.below(check_structure.LAYERS)
        self.assertIn("wire", closure["python"])
        self.assertIn("bizreqrsp/records", closure["biz"])
        self.assertNotIn("bizreqrsp", closure["bizreqrsp/records"])
        self.assertNotIn("bizreqrsp", closure["quant/windows"])
        with self.assertRaises(ValueError):
            check_structure.below({"a": ("b",), "b": ("a",)})


def body(lines):
    """`lines` statement lines of a function body."""
    return "".join("  x += %d;\n" % i for i in range(lines))


def long_functions(text, max_lines=80):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "x.cpp")
        with open(path, "w") as f:
            f.write(text)
        return check_structure.long_functions(path, max_lines)


class LengthTest(unittest.TestCase):
    def test_lengths(self):
        # (source, the long functions expected as (first line, name, length))
        cases = [
            ("void f() {\n" + body(78) + "}\n", []),
            ("void f() {\n" + body(79) + "}\n", [(1, "f", 81)]),
            ("namespace a {\n\nint Foo::Bar(int x) const {\n" + body(85) + "}\n\n}  // namespace a\n",
             [(3, "Foo::Bar", 87)]),
            ("template <class T>\nT g(T t) {\n" + body(79) + "}\n", [(1, "g", 82)]),
            ("Foo::Foo(int a,\n         int b)\n    : a_(a),\n      b_{b} {\n" + body(77) + "}\n",
             [(1, "Foo::Foo", 82)]),
            ("int f(int n = 1'000) {\n" + body(79) + "}\n", [(1, "f", 81)]),
            ("bool operator()(int x) const {\n" + body(79) + "}\n", [(1, "operator()", 81)]),
            # Braces inside comments and literals do not count.
            ("void f() {\n  const char* s = \"}\";\n  char c = '}';\n  // }\n  auto r = R\"x(\n}\n)x\";\n"
             + body(70) + "}\nvoid g() {\n}\n", []),
            ("void f() {\n  const char* s = \"}\";\n  /*\n}\n  */\n" + body(76) + "}\n", [(1, "f", 82)]),
            # A class and a namespace are no functions; their members are.
            ("class Foo {\n public:\n  void run() {\n" + body(79) + "  }\n" + body(10) + "};\n",
             [(3, "run", 81)]),
            ("namespace a {\n" + "void f() {}\n" * 90 + "}  // namespace a\n", []),
            ("const int kTable[sizeof(long) * 20] = {\n" + "    1,\n" * 90 + "};\n", []),
            ("enum class Kind : int {\n" + "  kA,\n" * 90 + "};\n", []),
            # A lambda is part of the function around it.
            ("void f() {\n  auto g = [&](int y) {\n" + body(50) + "  };\n" + body(27) + "}\n", [(1, "f", 81)]),
            ("const auto kHandler = [](int y) {\n" + body(79) + "};\n", [(1, "kHandler", 81)]),
        ]
        for text, expected in cases:
            with self.subTest(text=text[:60]):
                self.assertEqual(long_functions(text), expected)


class CommandTest(unittest.TestCase):
    def run_script(self, files):
        with Tree(files) as tree:
            return subprocess.run(
                [sys.executable, SCRIPT, "--root", tree.root], capture_output=True, text=True, timeout=60
            )

    def test_clean_tree(self):
        done = self.run_script({"biz/x.cpp": '#include "bizreqrsp/b.h"\nvoid f() {\n' + body(10) + "}\n"})
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("0 layering problem(s), 0 function(s) over 80 lines", done.stdout)

    def test_faults_fail(self):
        done = self.run_script(
            {"cutil/x.cpp": '#include "biz/a.h"\n\nvoid VeryLong() {\n' + body(90) + "}\n"}
        )
        self.assertEqual(done.returncode, 1)
        lines = done.stdout.splitlines()
        self.assertTrue(lines[0].startswith('src/cutil/x.cpp:1: #include "biz/a.h": cutil may not reach biz'))
        self.assertEqual(lines[1], "src/cutil/x.cpp:3: VeryLong is 92 lines long (at most 80)")
        self.assertIn("1 layering problem(s), 1 function(s) over 80 lines", lines[-1])


if __name__ == "__main__":
    unittest.main()
