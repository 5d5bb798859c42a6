"""The release zip that the package target built (build.package()), unpacked for a test.

    with release_package.unpacked("zepauth-package-") as (folder, names):
        ...   # names: the zip's entries, in its order; folder removed after the block
"""

import contextlib
import os
import shutil
import tempfile
import zipfile

from zeptest import build


@contextlib.contextmanager
def unpacked(prefix):
    package = build.package()
    if not (package and os.path.exists(package)):
        raise AssertionError("build the package target first")
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        with zipfile.ZipFile(package) as archive:
            names = archive.namelist()
            archive.extractall(folder)
        yield folder, names
    finally:
        shutil.rmtree(folder, ignore_errors=True)
