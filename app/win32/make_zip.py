#!/usr/bin/env python3
"""Writes the portable zip: the given files in one folder.

    make_zip.py ZIP FOLDER FILE...

Names outside ASCII (説明書.html) are stored as UTF-8 with the zip's UTF-8 flag
set, which Windows' own zip folders and every unzip read the same way.
"""
import os
import sys
import zipfile


def main(argv):
    zip_path, folder, files = argv[1], argv[2], argv[3:]
    with zipfile.ZipFile(zip_path + ".part", "w", zipfile.ZIP_DEFLATED) as archive:
        for path in files:
            archive.write(path, folder + "/" + os.path.basename(path))
    os.replace(zip_path + ".part", zip_path)


if __name__ == "__main__":
    main(sys.argv)
