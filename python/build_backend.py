# SPDX-License-Identifier: MIT
"""The build backend of the modplayer package (PEP 517 and, for `pip install -e`, PEP 660),
with Python's standard library alone.

pip builds a package in an environment of its own that sees none of the system's
packages, and installs the build tools that pyproject.toml asks for into it from the
package index: with setuptools that is a download, which fails offline. This backend
asks for nothing. The package is plain Python, so a wheel is its files, the metadata
written from pyproject.toml's [project] table and the record of their hashes.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

try:
    import tomllib
except ModuleNotFoundError:  # before Python 3.11
    import tomli as tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "modplayer"
WHEEL_TAG = "py3-none-any"


def _project():
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _version():
    with open(os.path.join(HERE, PACKAGE, "__init__.py"), encoding="utf-8") as f:
        found = re.search(r'^__version__ = "([^"]+)"$', f.read(), re.MULTILINE)
    if not found:
        raise RuntimeError(f"{PACKAGE}/__init__.py sets no __version__")
    return found.group(1)


def _dist_info():
    return f"{PACKAGE}-{_version()}.dist-info"


def _metadata():
    """The core metadata (version 2.1) of the package, from [project]."""
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {_version()}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
        f"Keywords: {','.join(project.get('keywords', []))}",
    ]
    lines += [f"Classifier: {classifier}" for classifier in project.get("classifiers", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {requirement}; extra == "{extra}"' for requirement in requirements]
    return "\n".join(lines) + "\n"


def _wheel_file():
    return f"Wheel-Version: 1.0\nGenerator: {PACKAGE} build_backend\nRoot-Is-Purelib: true\nTag: {WHEEL_TAG}\n"


def _package_files():
    """The package's files as (path in the wheel, path here), in a fixed order."""
    files = []
    for folder, folders, names in os.walk(os.path.join(HERE, PACKAGE)):
        folders[:] = sorted(name for name in folders if name != "__pycache__")
        for name in sorted(names):
            if name.endswith(".py") or name == "py.typed":
                path = os.path.join(folder, name)
                files.append((os.path.relpath(path, HERE).replace(os.sep, "/"), path))
    return files


def _epoch():
    # Reproducible archives: SOURCE_DATE_EPOCH when it is set, else the earliest date a zip holds.
    return max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)


def _write_wheel(wheel_directory, contents):
    """A wheel of `contents` ((path in the wheel, bytes), ...) with the metadata and the record."""
    dist_info = _dist_info()
    contents = list(contents) + [
        (f"{dist_info}/METADATA", _metadata().encode()),
        (f"{dist_info}/WHEEL", _wheel_file().encode()),
    ]
    record = []
    for path, data in contents:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{path},sha256={digest},{len(data)}")
    record.append(f"{dist_info}/RECORD,,")
    contents.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))
    name = f"{PACKAGE}-{_version()}-{WHEEL_TAG}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in contents:
            entry = zipfile.ZipInfo(path, time.gmtime(_epoch())[:6])
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
    return name


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(name, _read(path)) for name, path in _package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The package imported from this folder: a path file puts it on sys.path.
    return _write_wheel(wheel_directory, [(f"{PACKAGE}.pth", (HERE + "\n").encode())])


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder, exist_ok=True)
    for name, text in (("METADATA", _metadata()), ("WHEEL", _wheel_file())):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    return _dist_info()


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_sdist(sdist_directory, config_settings=None):
    """The source archive: pyproject.toml, this backend and the package."""
    base = f"{PACKAGE}-{_version()}"
    name = f"{base}.tar.gz"
    files = [("pyproject.toml", os.path.join(HERE, "pyproject.toml")),
             ("build_backend.py", os.path.abspath(__file__))] + _package_files()
    files.append(("PKG-INFO", None))
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for path, source in files:
            data = _metadata().encode() if source is None else _read(source)
            entry = tarfile.TarInfo(f"{base}/{path}")
            entry.size = len(data)
            entry.mode = 0o644
            entry.mtime = _epoch()
            archive.addfile(entry, io.BytesIO(data))
    return name
