"""The licence notices of the shared libraries that auditwheel copies into a wheel.

  python notices.py add WHEEL     puts each bundled library's notices into WHEEL
  python notices.py check WHEEL   fails, naming them, unless every bundled library
                                  has its notices in WHEEL

A library bundled as <package>.libs/libfoo-1a2b3c4d.so.1 has its notices in
<dist-info>/licenses/<package>.libs/libfoo/ (the place PEP 639 gives licence
files): `copyright`, the Debian package's copyright file of the library the
build machine has, and every licence text of /usr/share/common-licenses that
the copyright file refers to by path instead of quoting it (OpenSSL's Apache
License 2.0). `add` reads them from the build machine's packages (dpkg), adds
them to the wheel's METADATA as License-File and to its RECORD; `check` reads
the wheel alone.
"""
import base64
import csv
import hashlib
import io
import os
import pathlib
import re
import subprocess
import sys
import zipfile

COMMON_LICENSES = "/usr/share/common-licenses/"
# auditwheel names a copy <stem>-<8 hex digits of its hash><.so suffix>
BUNDLED = re.compile(r"(?P<stem>.+?)(?:-[0-9a-f]{8})?(?P<suffix>\.so(?:\.[0-9]+)*)")


class Missing(Exception):
    pass


def bundled_libraries(names):
    """(folder, file name) of every library in a <package>.libs/ folder of the wheel."""
    found = []
    for name in names:
        folder, _, file = name.partition("/")
        if folder.endswith(".libs") and file and "/" not in file:
            found.append((folder, file))
    return sorted(found)


def dist_info(names):
    folders = {name.split("/")[0] for name in names if re.fullmatch(r"[^/]+\.dist-info/RECORD", name)}
    if len(folders) != 1:
        raise Missing(f"the wheel has {len(folders)} .dist-info folders with a RECORD, not one")
    return folders.pop()


def library_stem(file):
    """libpcre2-8-1a2b3c4d.so.0.11.2 -> libpcre2-8."""
    match = BUNDLED.fullmatch(file)
    if not match:
        raise Missing(f"{file} is not named like a shared library (name.so...)")
    return match.group("stem")


def notice_folder(info, folder, file):
    return f"{info}/licenses/{folder}/{library_stem(file)}"


def referenced_licences(copyright_text):
    """The names of the /usr/share/common-licenses texts a copyright file refers to."""
    names = re.findall(re.escape(COMMON_LICENSES) + r"([A-Za-z0-9][A-Za-z0-9.+-]*)", copyright_text)
    return sorted({name.rstrip(".") for name in names})


def check(wheel):
    """Raises Missing naming every bundled library whose notices the wheel lacks."""
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        info = dist_info(names)
        recorded = {row[0] for row in csv.reader(io.TextIOWrapper(archive.open(f"{info}/RECORD"), "utf-8")) if row}
        problems = []
        for folder, file in bundled_libraries(names):
            where = notice_folder(info, folder, file)
            copyright_name = f"{where}/copyright"
            if copyright_name not in names:
                problems.append(f"{folder}/{file}: no {copyright_name}")
                continue
            text = archive.read(copyright_name).decode("utf-8", "replace")
            if not text.strip():
                problems.append(f"{folder}/{file}: {copyright_name} is empty")
            wanted = [copyright_name] + [f"{where}/{licence}" for licence in referenced_licences(text)]
            problems += [f"{folder}/{file}: no {name}" for name in wanted if name not in names]
            problems += [f"{folder}/{file}: {name} is not in RECORD" for name in wanted if name in names and name not in recorded]
    if problems:
        raise Missing("the licence notices of bundled libraries are missing:\n  " + "\n  ".join(problems))


def system_library(stem):
    """The path of the build machine's library `stem`.so.N, by ldconfig's cache."""
    cache = subprocess.run(["ldconfig", "-p"], check=True, capture_output=True, text=True).stdout
    machine = {"x86_64": "x86-64", "aarch64": "AArch64"}.get(os.uname().machine, os.uname().machine)
    for line in cache.splitlines():
        match = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)$", line)
        if match and re.fullmatch(re.escape(stem) + r"\.so\.[0-9.]+", match.group(1)) and machine in match.group(2):
            return os.path.realpath(match.group(3))
    raise Missing(f"{stem}: no {stem}.so.N for {machine} in ldconfig's cache")


def owning_package(path):
    """The Debian package that installed path, without its architecture."""
    owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    if owner.returncode != 0:
        raise Missing(f"{path}: no Debian package holds it ({owner.stderr.strip()})")
    return owner.stdout.split(":")[0]


def notices_of(stem):
    """{file name: bytes} of the notices of the build machine's library `stem`."""
    package = owning_package(system_library(stem))
    copyright_path = pathlib.Path("/usr/share/doc", package, "copyright")
    if not copyright_path.is_file():
        raise Missing(f"{stem}: the package {package} has no {copyright_path}")
    text = copyright_path.read_bytes()
    notices = {"copyright": text}
    for licence in referenced_licences(text.decode("utf-8", "replace")):
        path = pathlib.Path(COMMON_LICENSES, licence)
        if not path.is_file():
            raise Missing(f"{stem}: {copyright_path} refers to {path}, which is missing")
        notices[licence] = path.read_bytes()
    return notices


def record_row(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, f"sha256={digest}", str(len(data))]


def add(wheel):
    """Rewrites the wheel with every bundled library's notices, METADATA and RECORD updated."""
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        info = dist_info(names)
        added = {}
        for folder, file in bundled_libraries(names):
            where = notice_folder(info, folder, file)
            for notice, data in notices_of(library_stem(file)).items():
                added[f"{where}/{notice}"] = data
        metadata = archive.read(f"{info}/METADATA").decode("utf-8")
        # License-File fields go with the other headers, before the blank line
        # that starts the description.
        headers, blank, description = metadata.partition("\n\n")
        headers = headers.rstrip("\n")
        listed = set(re.findall(r"^License-File: (.*)$", headers, re.M))
        prefix = f"{info}/licenses/"
        fields = "".join(
            f"\nLicense-File: {name[len(prefix):]}" for name in added if name[len(prefix):] not in listed
        )
        metadata = (headers + fields + "\n" + ("\n" + description if blank else "")).encode("utf-8")
        rows = [
            row
            for row in csv.reader(io.TextIOWrapper(archive.open(f"{info}/RECORD"), "utf-8"))
            if row and row[0] not in added and row[0] not in (f"{info}/METADATA", f"{info}/RECORD")
        ]
        temporary = pathlib.Path(str(wheel) + ".part")
        try:
            write_wheel(temporary, archive, info, metadata, added, rows)
        except BaseException:
            temporary.unlink(missing_ok=True)
            raise
    temporary.replace(wheel)
    return sorted(added)


def write_wheel(path, archive, info, metadata, added, rows):
    """archive's files, with METADATA and the notices in `added` replaced or added, then RECORD."""
    def write(out, name, data):
        entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        entry.external_attr = 0o644 << 16
        out.writestr(entry, data, zipfile.ZIP_DEFLATED)

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for item in archive.infolist():
            if item.filename not in added and item.filename not in (f"{info}/RECORD", f"{info}/METADATA"):
                out.writestr(item, archive.read(item))
        for name, data in [(f"{info}/METADATA", metadata), *added.items()]:
            write(out, name, data)
            rows.append(record_row(name, data))
        record = io.StringIO()
        csv.writer(record, lineterminator="\n").writerows(rows + [[f"{info}/RECORD", "", ""]])
        write(out, f"{info}/RECORD", record.getvalue())


def main(argv):
    if len(argv) != 3 or argv[1] not in ("add", "check"):
        print(__doc__.strip().splitlines()[0], "\nusage: notices.py add|check WHEEL", file=sys.stderr)
        return 2
    try:
        if argv[1] == "add":
            for name in add(argv[2]):
                print(f"notices: added {name}")
        check(argv[2])
    except Missing as missing:
        print(f"notices: {missing}", file=sys.stderr)
        return 1
    if argv[1] == "check":
        print(f"notices: every bundled library of {os.path.basename(argv[2])} has its licence notices")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
