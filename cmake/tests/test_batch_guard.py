#!/usr/bin/env python3
"""Checks cmake/batch_guard.py: which files of a batch it sets apart, and that what it guards against is
real (a batch changes what a call reaches) by compiling the files both ways."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

GUARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "batch_guard.py")

HEADER = """#pragma once
namespace lib {
int shared_helper(int value);
struct Point { int x = 0; };
bool operator==(const Point& a, const Point& b);
}
namespace other { int width(); }
int counter(long value);
"""

# Each case: the files of one batch (in batch order), and the ones expected to be compiled alone.
CASES = [
    ("helpers of one name in anonymous namespaces",
     {"a.cpp": "namespace lib { namespace { int pick(int) { return 1; } } int a() { return pick(1); } }",
      "b.cpp": "namespace lib { namespace { int pick(long) { return 2; } } int b() { return pick(1); } }"},
     {"b.cpp"}),
    ("a static helper called by name elsewhere",
     {"a.cpp": "static int clamp_to(int v) { return v; }\nint a() { return clamp_to(3); }",
      "b.cpp": "#include <algorithm>\nint clamp_to(int v, int lo);\nint b() { return clamp_to(3, 1); }"},
     {"b.cpp"}),
    ("a function defined without a header",
     {"a.cpp": "namespace lib { int scale(double v) { return int(v); } }",
      "b.cpp": "namespace lib { namespace { int scale(int v) { return v; } } int b() { return scale(2); } }"},
     {"b.cpp"}),
    ("a function the header declares",
     {"a.cpp": '#include "lib.hpp"\nnamespace lib { int shared_helper(int v) { return v; } }',
      "b.cpp": '#include "lib.hpp"\nnamespace lib { int b() { return shared_helper(2); } }'},
     set()),
    ("an enumerator of an unscoped enum",
     {"a.cpp": "namespace { enum Mode { kFast, kSafe }; }\nint a() { return kFast; }",
      "b.cpp": "constexpr int kSafe = 7;\nint b() { return kSafe; }"},
     {"b.cpp"}),
    ("a type alias of one name and another meaning",
     {"a.cpp": "namespace lib { namespace { using Count = long; } }",
      "b.cpp": "namespace lib { namespace { using Count = int; } Count b() { return 1; } }"},
     {"b.cpp"}),
    ("the same using-declaration in both",
     {"a.cpp": '#include "lib.hpp"\nnamespace app { namespace { using lib::Point; } Point a() { return {}; } }',
      "b.cpp": '#include "lib.hpp"\nnamespace app { namespace { using lib::Point; } Point b() { return {}; } }'},
     set()),
    ("a name only used qualified by another namespace",
     {"a.cpp": "namespace app { namespace { int width() { return 1; } } int a() { return width(); } }",
      "b.cpp": '#include "lib.hpp"\nint b() { return other::width(); }'},
     set()),
    ("a name used qualified by the namespace that holds it",
     {"a.cpp": "namespace app { namespace { int width(long) { return 1; } } }",
      "b.cpp": "namespace app { int width(double); }\nint b() { return app::width(2); }"},
     {"b.cpp"}),
    ("a macro",
     {"a.cpp": "#define LIMIT 4\nint a() { return LIMIT; }",
      "b.cpp": "int b() { int LIMIT = 2; return LIMIT; }"},
     {"b.cpp"}),
    ("a macro that configures the headers after it",
     {"a.cpp": "#include <cstdio>\nint a() { return 0; }",
      "b.cpp": "#define _FILE_OFFSET_BITS 64\n#include <cstdio>\nint b() { return 0; }"},
     {"b.cpp"}),
    ("a using-directive at namespace scope",
     {"a.cpp": "#include <chrono>\nusing namespace std::chrono;\nint a() { return 0; }",
      "b.cpp": "int b() { return 0; }"},
     {"a.cpp"}),
    ("a helper in an inline namespace",
     {"a.cpp": "namespace lib { inline namespace v1 { namespace { int pick(int) { return 1; } } } }",
      "b.cpp": "namespace lib { namespace { int pick(long) { return 2; } } int b() { return pick(1); } }"},
     {"b.cpp"}),
    ("a using-enum-declaration at namespace scope",
     {"a.cpp": "enum class Mode { fast, safe };\nusing enum Mode;",
      "b.cpp": "int b() { return 0; }"},
     {"a.cpp"}),
    ("names a macro declares",
     {"a.cpp": "#define DECLARE_COUNTER(name) int name(int) { return 1; }\nnamespace { DECLARE_COUNTER(counter) }",
      "b.cpp": '#include "lib.hpp"\nint b() { return counter(1); }'},
     {"b.cpp"}),
    ("a using-directive inside a function",
     {"a.cpp": "#include <chrono>\nint a() { using namespace std::chrono; return int(seconds(1).count()); }",
      "b.cpp": "int b() { return 0; }"},
     set()),
    ("an operator in an anonymous namespace",
     {"a.cpp": '#include "lib.hpp"\nnamespace lib { namespace { bool operator<(const Point& a, const Point& b) '
               '{ return a.x < b.x; } } }',
      "b.cpp": "int b() { return 0; }"},
     {"a.cpp"}),
    ("an operator the header declares",
     {"a.cpp": '#include "lib.hpp"\nnamespace lib { bool operator==(const Point& a, const Point& b) '
               '{ return a.x == b.x; } }',
      "b.cpp": "int b() { return 0; }"},
     set()),
    ("names in comments and literals only",
     {"a.cpp": 'namespace { int quiet() { return 1; } }\nint a() { return quiet(); }',
      "b.cpp": '// quiet\nconst char* b() { return "quiet"; }\nconst char* c() { return R"x(quiet)x"; }'},
     set()),
    ("members of a class are not file names",
     {"a.cpp": "namespace { struct Box { int area() const { return 1; } }; }\nint a() { return Box{}.area(); }",
      "b.cpp": "struct Shape { int area() const; };\nint b(const Shape& s) { return s.area(); }"},
     set()),
]


def run_guard(folder, batches):
    headers = os.path.join(folder, "headers.txt")
    with open(headers, "w") as f:
        f.write(os.path.join(folder, "lib.hpp") + "\n")
    listing = os.path.join(folder, "batches.txt")
    with open(listing, "w") as f:
        for batch in batches:
            f.write(";".join(os.path.join(folder, name) for name in batch) + "\n")
    out = subprocess.run([sys.executable, GUARD, headers, listing], check=True, capture_output=True,
                         text=True).stdout
    return {os.path.basename(line) for line in out.split()}


def write_files(folder, files):
    with open(os.path.join(folder, "lib.hpp"), "w") as f:
        f.write(HEADER)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text + "\n")


class BatchGuard(unittest.TestCase):
    def test_files_that_could_see_each_others_names_are_set_apart(self):
        for title, files, expected in CASES:
            with self.subTest(title), tempfile.TemporaryDirectory() as folder:
                write_files(folder, files)
                self.assertEqual(run_guard(folder, [list(files)]), expected)

    def test_each_batch_is_read_on_its_own(self):
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {
                "a.cpp": "namespace { int pick(int) { return 1; } }",
                "b.cpp": "int b() { return 0; }",
                "c.cpp": "namespace { int pick(long) { return 2; } }\nint c() { return pick(1); }",
                "d.cpp": "int d() { return 0; }"})
            self.assertEqual(run_guard(folder, [["a.cpp", "b.cpp"], ["c.cpp", "d.cpp"]]), set())
            self.assertEqual(run_guard(folder, [["a.cpp", "b.cpp", "c.cpp"], ["d.cpp"]]), {"c.cpp"})

    def test_the_report_says_why_each_file_is_set_apart(self):
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {
                "a.cpp": "namespace { int pick(int) { return 1; } }\nint a() { return pick(1); }",
                "b.cpp": "namespace { int pick(long) { return 2; } }\nint b() { return pick(1); }",
                "c.cpp": "using namespace std;\nint c() { return 0; }",
                "d.cpp": "int d() { return 0; }"})
            apart = run_guard(folder, [["a.cpp", "b.cpp", "c.cpp", "d.cpp"]])
            with open(os.path.join(folder, "apart.txt")) as f:
                report = {os.path.basename(path): reason for path, reason in
                          (line.rstrip("\n").split("\t") for line in f)}
            self.assertEqual(set(report), apart)
            self.assertEqual(len(apart), 2)
            self.assertEqual(report["c.cpp"], "a using-directive at namespace scope")
            clashing = (apart - {"c.cpp"}).pop()
            other = ({"a.cpp", "b.cpp"} - {clashing}).pop()
            self.assertEqual(report[clashing], os.path.join(folder, other) + ": pick")

    @unittest.skipUnless(shutil.which("c++"), "needs a C++ compiler")
    def test_the_overload_it_guards_against_changes_the_program(self):
        # Compiled apart, b's call converts to long and reaches its own helper; after a's helper in one
        # translation unit it reaches a's. The guard must keep them apart.
        files = {
            "a.cpp": "namespace { int pick(int) { return 1; } }\nint a() { return pick(0); }",
            "b.cpp": "namespace { int pick(long) { return 2; } }\nint b() { return pick(0); }",
            "main.cpp": "#include <cstdio>\nint a(); int b();\nint main() { std::printf(\"%d\", b()); }",
        }
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, files)
            with open(os.path.join(folder, "batch.cpp"), "w") as f:
                f.write('#include "a.cpp"\n#include "b.cpp"\n')

            def output(sources):
                exe = os.path.join(folder, "prog")
                subprocess.run(["c++", "-std=c++20", "-o", exe] + [os.path.join(folder, s) for s in sources],
                               check=True, capture_output=True)
                return subprocess.run([exe], check=True, capture_output=True, text=True).stdout

            self.assertEqual(output(["a.cpp", "b.cpp", "main.cpp"]), "2")
            self.assertEqual(output(["batch.cpp", "main.cpp"]), "1")
            self.assertEqual(run_guard(folder, [["a.cpp", "b.cpp"]]), {"b.cpp"})


if __name__ == "__main__":
    unittest.main()
