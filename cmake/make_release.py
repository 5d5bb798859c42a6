"""Writes the release zip and SHA256SUMS beside it, the same bytes from every build of a commit.

    make_release.py SOURCE_DIR ZIP SUMS ARCHIVE_NAME=FILE... [--sum FILE...]

Every entry is dated at the commit's time (SOURCE_DATE_EPOCH when set, else the date of the
source tree's HEAD commit), carries fixed permissions and is stored in name order. Entries are
stored, not deflated, so that the bytes depend on the files alone and not on the zlib at hand.
SHA256SUMS lists the zip and each --sum file by its base name, as `sha256sum -c` reads it.
"""

import hashlib
import os
import subprocess
import sys
import time
import zipfile

# The earliest time a zip entry can carry.
ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC
FILE_MODE = 0o100644


def release_time(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    git = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct", "HEAD"],
                         capture_output=True, text=True)
    if git.returncode != 0 or not git.stdout.strip():
        sys.exit("make_release: no commit date (%s); set SOURCE_DATE_EPOCH" % git.stderr.strip())
    return int(git.stdout)


def write_zip(path, entries, epoch):
    date_time = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    temporary = path + ".part"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_STORED) as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that unpacking applies the mode below
            info.external_attr = FILE_MODE << 16
            with open(entries[name], "rb") as data:
                archive.writestr(info, data.read())
    os.replace(temporary, path)


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def write_sums(path, files):
    lines = ["%s  %s\n" % (sha256(f), os.path.basename(f)) for f in files]
    with open(path, "w", newline="\n") as sums:
        sums.writelines(lines)


def main(argv):
    source_dir, zip_path, sums_path, rest = argv[0], argv[1], argv[2], argv[3:]
    split = rest.index("--sum") if "--sum" in rest else len(rest)
    entries = dict(entry.split("=", 1) for entry in rest[:split])
    write_zip(zip_path, entries, release_time(source_dir))
    write_sums(sums_path, [zip_path] + rest[split + 1:])


if __name__ == "__main__":
    main(sys.argv[1:])
