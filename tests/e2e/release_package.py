"""The release zip that the package target built ($ZEPAUTH_PACKAGE), unpacked for a test.

    with release_package.unpacked("zepauth-package-") as (folder, names):
        ...   # names: the zip's entries, in its order; folder removed after the block
"""

import contextlib
import os
import shutil
import tempfile
import zipfile


@contextlib.contextmanager
def unpacked(prefix):
    package = os.environ.get("ZEPAUTH_PACKAGE")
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
