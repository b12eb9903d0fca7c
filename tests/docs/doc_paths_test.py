#!/usr/bin/env python3
"""scripts/check_doc_paths.py passes a tree whose documents name only what
exists and fails, naming the place, on each kind of broken path or link.

  doc_paths_test.py SOURCE_DIR"""
import pathlib
import subprocess
import sys
import tempfile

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


def check(script, folder):
    return subprocess.run([sys.executable, script, str(folder)],
                          capture_output=True, text=True)


def main():
    script = str(pathlib.Path(sys.argv[1]) / "scripts" / "check_doc_paths.py")
    failures = []
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name) / "good"
        folder.mkdir()
        tree(folder, GOOD)
        result = check(script, folder)
        if result.returncode != 0:
            failures.append(f"a good tree fails: {result.stderr.strip()}")
        for number, (line, expected) in enumerate(BROKEN):
            folder = pathlib.Path(name) / f"broken{number}"
            folder.mkdir()
            tree(folder, GOOD + line + "\n")
            result = check(script, folder)
            if result.returncode != 1 or expected not in result.stderr.splitlines():
                failures.append(f"{line}: status {result.returncode}, said {result.stderr.strip()!r}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(BROKEN)} broken trees, 1 good")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
