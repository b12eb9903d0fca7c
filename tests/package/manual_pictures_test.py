#!/usr/bin/env python3
"""The manual's pictures are the ones the build drew from the program.

    manual_pictures_test.py SOURCE_DIR PICTURES_DIR

Fails when a picture docs/manual-ja.md names was not drawn, when a drawn
picture is named nowhere (a box the manual does not show), when an AppStream
screenshot names a picture the build does not draw, or when the
README's docs/window.png differs from the window the build drew (run
scripts/refresh_pictures.sh after a change of the look).
"""
import pathlib
import re
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def main():
    source = pathlib.Path(sys.argv[1])
    pictures = pathlib.Path(sys.argv[2])
    manual = (source / "docs" / "manual-ja.md").read_text(encoding="utf-8")
    named = set(re.findall(r"\]\(pictures/([A-Za-z0-9_.-]+\.png)\)", manual))
    drawn = {p.name for p in pictures.glob("*.png")}
    failures = []
    if not named:
        failures.append("the manual names no picture")
    for name in sorted(named - drawn):
        failures.append(f"the manual names pictures/{name}, which the build did not draw")
    for name in sorted(drawn - named):
        failures.append(f"the build drew {name}, which the manual does not show")
    for name in sorted(named & drawn):
        if not (pictures / name).read_bytes().startswith(PNG_SIGNATURE):
            failures.append(f"{name} is no PNG file")
    metainfo = (source / "packaging" / "org.vantorel.vantorel.metainfo.xml").read_text(
        encoding="utf-8")
    for name in re.findall(r"<image[^>]*>[^<]*/pictures/([A-Za-z0-9_.-]+\.png)</image>", metainfo):
        if name not in drawn:
            failures.append(f"the AppStream screenshot {name} is no picture the build drew")
    readme = (source / "README.md").read_text(encoding="utf-8")
    if "](docs/window.png)" not in readme:
        failures.append("README.md does not show docs/window.png")
    committed = source / "docs" / "window.png"
    if committed.read_bytes() != (pictures / "window.png").read_bytes():
        failures.append("docs/window.png is not the window as the build draws it now: "
                        "run bash scripts/refresh_pictures.sh")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(named)} pictures named, {len(drawn)} drawn")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
