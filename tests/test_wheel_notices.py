"""scripts/notices.py, which scripts/wheel.sh runs: the licence notices of the libraries a wheel bundles go into it,
and a wheel without them is refused."""
import base64
import hashlib
import pathlib
import shutil
import subprocess
import sys
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
INFO = "vantrel-0.1.0.dist-info"
PCRE = "vantrel.libs/libpcre2-8-0123abcd.so.0.11.2"
CRYPTO = "vantrel.libs/libcrypto-89abcdef.so.3"
PCRE_NOTICE = f"{INFO}/licenses/vantrel.libs/libpcre2-8/copyright"
CRYPTO_NOTICE = f"{INFO}/licenses/vantrel.libs/libcrypto/copyright"
APACHE = "License: Apache-2.0\n the full text is in `/usr/share/common-licenses/Apache-2.0'.\n"


def make_wheel(path, files, recorded=None):
    """A wheel holding `files` ({name: text}), METADATA and a RECORD listing `recorded` (default: every file)."""
    files = {f"{INFO}/METADATA": "Metadata-Version: 2.4\nName: vantrel\nLicense-File: LICENSE\n\nThe description.\n",
             **files}
    listed = list(files) if recorded is None else recorded
    with zipfile.ZipFile(path, "w") as wheel:
        for name, text in files.items():
            wheel.writestr(name, text)
        wheel.writestr(f"{INFO}/RECORD", "".join(f"{name},,\n" for name in listed) + f"{INFO}/RECORD,,\n")
    return path


def notices(command, wheel):
    return subprocess.run([sys.executable, str(ROOT / "scripts" / "notices.py"), command, str(wheel)],
                          capture_output=True, text=True)


@pytest.mark.parametrize("files, recorded, missing", [
    ({PCRE: "elf"}, None, [f"{PCRE}: no {PCRE_NOTICE}"]),
    ({PCRE: "elf", CRYPTO: "elf", PCRE_NOTICE: "BSD"}, None, [f"{CRYPTO}: no {CRYPTO_NOTICE}"]),
    ({CRYPTO: "elf", CRYPTO_NOTICE: APACHE}, None,
     [f"{CRYPTO}: no {INFO}/licenses/vantrel.libs/libcrypto/Apache-2.0"]),
    ({PCRE: "elf", PCRE_NOTICE: " \n"}, None, [f"{PCRE}: {PCRE_NOTICE} is empty"]),
    ({PCRE: "elf", PCRE_NOTICE: "BSD"}, [PCRE], [f"{PCRE}: {PCRE_NOTICE} is not in RECORD"]),
], ids=["no notices", "one library without", "a licence text referred to", "empty", "not recorded"])
def test_a_wheel_lacking_a_bundled_librarys_notice_is_refused_naming_it(tmp_path, files, recorded, missing):
    run = notices("check", make_wheel(tmp_path / "vantrel.whl", files, recorded))
    assert run.returncode == 1
    assert run.stderr == "notices: the licence notices of bundled libraries are missing:\n  " + "\n  ".join(
        missing) + "\n"


@pytest.mark.parametrize("files", [
    {},
    {PCRE: "elf", PCRE_NOTICE: "BSD"},
    {CRYPTO: "elf", CRYPTO_NOTICE: APACHE, f"{INFO}/licenses/vantrel.libs/libcrypto/Apache-2.0": "Apache"},
], ids=["nothing bundled", "a notice", "a notice and the licence text it refers to"])
def test_a_wheel_with_every_notice_passes(tmp_path, files):
    run = notices("check", make_wheel(tmp_path / "vantrel.whl", files))
    assert (run.returncode, run.stderr) == (0, "")


@pytest.mark.skipif(not shutil.which("dpkg-query"), reason="the notices come from the Debian packages")
def test_add_takes_the_notices_from_the_build_machines_packages_and_records_them(tmp_path):
    wheel = make_wheel(tmp_path / "vantrel.whl", {PCRE: "elf", CRYPTO: "elf", "vantrel/__init__.py": ""})
    run = notices("add", wheel)
    assert run.returncode == 0, run.stderr
    assert notices("check", wheel).returncode == 0
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        metadata = archive.read(f"{INFO}/METADATA").decode()
        record = archive.read(f"{INFO}/RECORD").decode().splitlines()
        assert "University of Cambridge" in archive.read(PCRE_NOTICE).decode()
        assert "Apache License" in archive.read(f"{INFO}/licenses/vantrel.libs/libcrypto/Apache-2.0").decode()
    # the licence files are named in the headers, before the description
    headers, description = metadata.split("\n\n", 1)
    assert "License-File: vantrel.libs/libpcre2-8/copyright" in headers.splitlines()
    assert description == "The description.\n"
    # each file once in RECORD, what was added or changed with its hash and size, and RECORD itself last
    assert sorted(line.split(",")[0] for line in record) == sorted(names)
    assert record[-1] == f"{INFO}/RECORD,,"
    with zipfile.ZipFile(wheel) as archive:
        for line in record:
            name, digest, size = line.split(",")
            if name.startswith(f"{INFO}/licenses/") or name == f"{INFO}/METADATA":
                data = archive.read(name)
                expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                assert (digest, size) == (f"sha256={expected}", str(len(data))), name
    # adding again changes nothing
    before = wheel.read_bytes()
    assert notices("add", wheel).returncode == 0
    with zipfile.ZipFile(wheel) as archive:
        assert archive.read(f"{INFO}/METADATA").decode() == metadata
        assert archive.read(f"{INFO}/RECORD").decode().splitlines() == record
    assert len(wheel.read_bytes()) == len(before)
