#!/usr/bin/env python3
"""Writes the update-package fixtures of the updater's unit tests into this folder.

Made with Python's zipfile and Info-ZIP `zip` (Debian package `zip`), so the reader is
tested against archives from the two common writers. Run it from anywhere; it overwrites
the fixtures. The tests patch bytes of these files for the damaged cases.
"""
import os
import subprocess
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
WHEN = (2024, 1, 2, 3, 4, 6)
EXE = b"\x7fELF fake program body\n" + bytes(range(256)) * 8
TEXT = b"Release notes\n" * 20


def python_zip(name, entries, method=zipfile.ZIP_STORED, comment=b""):
    with zipfile.ZipFile(os.path.join(HERE, name), "w") as z:
        for entry_name, data in entries:
            info = zipfile.ZipInfo(entry_name, WHEN)
            info.compress_type = method
            z.writestr(info, data)
        z.comment = comment


def infozip(name, files):
    out = os.path.join(HERE, name)
    if os.path.exists(out):
        os.remove(out)
    with tempfile.TemporaryDirectory() as d:
        for rel, data in files:
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (1704164646, 1704164646))
        # -X: no extra attributes, -D: no folder entries, -9: deflate.
        subprocess.run(["zip", "-q", "-X", "-D", "-9", out] + [rel for rel, _ in files], cwd=d, check=True)


python_zip("stored.zip", [("README.txt", TEXT), ("tarmel", EXE)])
python_zip("deflate.zip", [("tarmel", EXE * 4)], zipfile.ZIP_DEFLATED)
python_zip("bzip2.zip", [("tarmel", EXE)], zipfile.ZIP_BZIP2)
python_zip("long_comment.zip", [("tarmel", EXE)], zipfile.ZIP_DEFLATED, b"c" * 65000)
python_zip("no_match.zip", [("notes.txt", TEXT), ("tarmel.txt", TEXT), ("tarmel/", b"")])
python_zip("first_match.zip", [("docs/old-tarmel", b"first"), ("tarmel", EXE)])
python_zip("empty.zip", [])
infozip("infozip.zip", [("Tarmel-1.2.0/README.txt", TEXT), ("Tarmel-1.2.0/bin/TARMEL", EXE * 3)])
