#!/usr/bin/env python3
"""scripts/check_doc_paths.py passes a tree whose documents name only what
exists and fails, naming the place, on each kind of broken path or link.

  doc_paths_test.py SOURCE_DIR"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

GOOD = """# Page

## Read on

`app/main.cpp`, `app/`, `CMakePresets.json`, `tests/fuzz/corpus/<target>/`,
`build/default/app/vantorel` (built), `/dev/ttyS0` (not the tree's),
[the other page](other.md), [its part](other.md#two-words), [here](#read-on),
[a site](https://example.org/missing).
"""

# Each case: a line added to the good page, and what the failure names.
BROKEN = [
    ("`app/missing.cpp`", "docs/page.md: app/missing.cpp does not exist"),
    ("`tests/gone/<target>/`", "docs/page.md: tests/gone/<target>/ does not exist"),
    ("[gone](gone.md)", "docs/page.md: the link to gone.md leads nowhere"),
    ("[up](../app/missing.cpp)", "docs/page.md: the link to ../app/missing.cpp leads nowhere"),
    ("[part](other.md#three)", "docs/page.md: the link to other.md#three names no heading of other.md"),
    ("[here](#install)", "docs/page.md: the link to #install names no heading of page.md"),
]


def tree(folder, page):
    (folder / "app").mkdir()
    (folder / "app" / "main.cpp").write_text("")
    (folder / "tests" / "fuzz" / "corpus").mkdir(parents=True)
    (folder / "CMakePresets.json").write_text("{}")
    (folder / "docs").mkdir()
    (folder / "docs" / "page.md").write_text(page)
    (folder / "docs" / "other.md").write_text("# Other\n\n## Two Words\n\n```\n# three\n```\n")
    (folder / "README.md").write_text("See [the page](docs/page.md).\n")


SCRIPT = None  # scripts/check_doc_paths.py of the source tree under test


def check(folder):
    return subprocess.run([sys.executable, SCRIPT, str(folder)], capture_output=True, text=True)


class DocPathsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def tree_with(self, page):
        folder = pathlib.Path(tempfile.mkdtemp(dir=self.scratch.name))
        tree(folder, page)
        return folder

    def test_a_tree_that_names_only_what_exists_passes(self):
        result = check(self.tree_with(GOOD))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_broken_path_or_link_fails_and_is_named(self):
        for line, expected in BROKEN:
            with self.subTest(line=line):
                result = check(self.tree_with(GOOD + line + "\n"))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr.splitlines())


if __name__ == "__main__":
    SCRIPT = str(pathlib.Path(sys.argv[1]) / "scripts" / "check_doc_paths.py")
    unittest.main(argv=sys.argv[:1])
