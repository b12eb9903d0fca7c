#!/usr/bin/env python3
"""Fails when a path that a document names in backticks does not exist.

A path is a backticked word with a slash in it that starts with one of the
tree's top folders or is a top-level file (CMakePresets.json)."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
document = root / sys.argv[2]
tops = {p.name for p in root.iterdir() if not p.name.startswith('.')}
missing = []
for word in re.findall(r'`([^`\s]+)`', document.read_text(encoding='utf-8')):
    first = word.split('/')[0]
    if first not in tops:
        continue
    if not (root / word).exists():
        missing.append(word)
for path in missing:
    print(f'{document.name}: {path} does not exist', file=sys.stderr)
print(f'{document.name}: every path named exists' if not missing else f'{len(missing)} missing')
sys.exit(1 if missing else 0)
