"""The package's own build backend (PEP 517): it builds the quenlow-wikidb
shared library through CMake and puts it inside the wheel, so that an
installed wheel needs no environment variable and no library elsewhere.

It needs only Python's standard library and CMake with a C++17 compiler,
so `pip wheel ./bindings/python` works offline with any CPython 3.9 or
newer. The C++ sources are taken from the repository two levels up, or,
when building from an sdist, from its `native/` folder.

Settings through the environment: WIKIDB_WHEEL_LIBRARY (a library already
built, put in the wheel instead of building one), CMAKE (the cmake program),
WIKIDB_CMAKE_ARGS (more -D options for the library's configuration),
CMAKE_BUILD_PARALLEL_LEVEL (compile jobs) and the CMake variables CMake
itself reads (CC, CXX, CMAKE_CXX_COMPILER_LAUNCHER, ...).
"""

from __future__ import annotations

import ast
import base64
import glob
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # bindings/python
NATIVE_FILES = ["CMakeLists.txt", "LICENSE"]
NATIVE_DIRS = ["include", "src", "cmake"]
# What the library build leaves out: the rest of the project needs
# GoogleTest and more, and a wheel needs only the library.
LIBRARY_ONLY = ["-DWIKIDB_BUILD_TESTS=OFF", "-DWIKIDB_BUILD_TOOLS=OFF",
                "-DWIKIDB_BUILD_BENCH=OFF", "-DWIKIDB_BUILD_FUZZ=OFF",
                "-DWIKIDB_INSTALL=OFF", "-DWIKIDB_SHARED=ON", "-DWIKIDB_SANITIZE="]


class BuildError(Exception):
    pass


# --- metadata --------------------------------------------------------------

def _project() -> dict:
    """The [project] table of pyproject.toml. tomllib is 3.11+, so on older
    Pythons the table is read as lines of `key = literal`, which is all this
    file uses (strings and lists of strings)."""
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        raw = f.read()
    try:
        import tomllib  # type: ignore[import-not-found]
        return tomllib.loads(raw.decode("utf-8"))["project"]
    except ImportError:
        pass
    table, inside, pending = {}, False, ""
    for line in raw.decode("utf-8").splitlines():
        stripped = line.strip()
        if not pending and stripped.startswith("["):
            inside = stripped == "[project]"
            continue
        if not inside or not (stripped or pending) or stripped.startswith("#"):
            continue
        pending += line + "\n"
        key, _, value = pending.partition("=")
        try:
            table[key.strip()] = ast.literal_eval(value.strip())
            pending = ""
        except SyntaxError:
            continue  # a list spread over several lines
    return table


def _library_version() -> str:
    """The version the library's CMake project declares: the package's,
    so the two never drift apart."""
    with open(os.path.join(_native_root(), "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(quenlow-wikidb\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        raise BuildError("the library's CMakeLists.txt declares no version")
    return m.group(1)


def _names() -> tuple:
    p = dict(_project())
    if "version" in p.get("dynamic", []):
        p["version"] = _library_version()
    dist = re.sub(r"[-_.]+", "_", p["name"]).lower()
    return p, dist, "%s-%s" % (dist, p["version"])


def _metadata() -> str:
    p, _, _ = _names()  # with its version
    lines = ["Metadata-Version: 2.1", "Name: " + p["name"], "Version: " + p["version"],
             "Summary: " + p["description"], "License: " + p.get("license", ""),
             "Requires-Python: " + p.get("requires-python", "")]
    lines += ["Classifier: " + c for c in p.get("classifiers", [])]
    lines += ["Description-Content-Type: text/markdown", ""]
    with open(os.path.join(HERE, p.get("readme", "README.md")), encoding="utf-8") as f:
        return "\n".join(lines) + "\n" + f.read()


def _wheel_tag() -> str:
    # ctypes only: any Python 3 on this platform, none of its ABI.
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "py3-none-" + plat


# --- the library -----------------------------------------------------------

def _native_root() -> str:
    for root in (os.path.join(HERE, "native"), os.path.dirname(os.path.dirname(HERE))):
        cml = os.path.join(root, "CMakeLists.txt")
        if os.path.isfile(cml):
            with open(cml, encoding="utf-8") as f:
                if "project(quenlow-wikidb" in f.read():
                    return root
    raise BuildError("the quenlow-wikidb C++ sources were not found: build from the "
                     "repository's bindings/python (pip 21.3 or newer builds in place) "
                     "or from the sdist, which carries them in native/")


def _run(cmd: list) -> None:
    print("wikidb_build: " + " ".join(shlex.quote(c) for c in cmd), flush=True)
    # pip may show only the end of a failed build: the compiler's own output
    # goes to its stderr, which pip keeps.
    r = subprocess.run(cmd, stdout=sys.stderr)
    if r.returncode != 0:
        raise BuildError("%s failed with status %d" % (cmd[0], r.returncode))


def _library_files(build: str) -> list:
    """(file in the build, name in the package): the name the package's
    loader looks for beside itself."""
    if sys.platform == "win32":
        found = glob.glob(os.path.join(build, "**", "*quenlow-wikidb.dll"), recursive=True)
        return [(found[0], os.path.basename(found[0]))] if found else []
    if sys.platform == "darwin":
        found = glob.glob(os.path.join(build, "libquenlow-wikidb.1.dylib"))
        return [(os.path.realpath(found[0]), "libquenlow-wikidb.1.dylib")] if found else []
    found = glob.glob(os.path.join(build, "libquenlow-wikidb.so.1"))
    return [(os.path.realpath(found[0]), "libquenlow-wikidb.so.1")] if found else []


def _prebuilt() -> list:
    lib = os.environ.get("WIKIDB_WHEEL_LIBRARY")
    if not lib:
        return []
    if not os.path.isfile(lib):
        raise BuildError("WIKIDB_WHEEL_LIBRARY names no file: " + lib)
    names = {"win32": "quenlow-wikidb.dll", "darwin": "libquenlow-wikidb.1.dylib"}
    return [(os.path.realpath(lib), names.get(sys.platform, "libquenlow-wikidb.so.1"))]


def build_library(build: str) -> list:
    if _prebuilt():
        return _prebuilt()
    cmake = os.environ.get("CMAKE") or shutil.which("cmake")
    if not cmake:
        raise BuildError("cmake was not found: install CMake 3.20 or newer (Debian: apt-get "
                         "install cmake g++) or name it in the CMAKE environment variable")
    extra = shlex.split(os.environ.get("WIKIDB_CMAKE_ARGS", ""))
    _run([cmake, "-S", _native_root(), "-B", build, "-DCMAKE_BUILD_TYPE=Release"]
         + LIBRARY_ONLY + extra)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    _run([cmake, "--build", build, "--config", "Release", "--target", "quenlow-wikidb",
          "--parallel", jobs])
    files = _library_files(build)
    if not files:
        raise BuildError("the build made no quenlow-wikidb shared library in " + build)
    return files


# --- PEP 517 hooks ---------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def _dist_info(target: str) -> str:
    _, _, base = _names()
    info = os.path.join(target, base + ".dist-info")
    os.makedirs(info, exist_ok=True)
    files = {"METADATA": _metadata(),
             "WHEEL": "Wheel-Version: 1.0\nGenerator: wikidb_build\nRoot-Is-Purelib: false\n"
                      "Tag: %s\n" % _wheel_tag()}
    for name, text in files.items():
        with open(os.path.join(info, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    shutil.copyfile(os.path.join(_native_root(), "LICENSE"), os.path.join(info, "LICENSE"))
    return os.path.basename(info)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _dist_info(metadata_directory)


def _record_line(arcname: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (arcname, digest, len(data))


def _package_files() -> list:
    src = os.path.join(HERE, "wikidb")
    names = sorted(n for n in os.listdir(src) if n.endswith(".py") or n == "py.typed")
    return [(os.path.join(src, n), "wikidb/" + n) for n in names]


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _, _, base = _names()
    with tempfile.TemporaryDirectory(prefix="wikidb-wheel-") as tmp:
        libs = build_library(os.path.join(tmp, "build"))
        info = _dist_info(tmp)
        entries = _package_files() + [(f, "wikidb/" + n) for f, n in libs]
        for name in sorted(os.listdir(os.path.join(tmp, info))):
            entries.append((os.path.join(tmp, info, name), info + "/" + name))
        path = os.path.join(wheel_directory, "%s-%s.whl" % (base, _wheel_tag()))
        record = []
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as whl:
            for file, arcname in entries:
                with open(file, "rb") as f:
                    data = f.read()
                info_entry = zipfile.ZipInfo(arcname, date_time=(2026, 1, 1, 0, 0, 0))
                info_entry.external_attr = (0o755 if arcname.endswith((".so.1", ".dylib", ".dll"))
                                            else 0o644) << 16
                info_entry.compress_type = zipfile.ZIP_DEFLATED
                whl.writestr(info_entry, data)
                record.append(_record_line(arcname, data))
            record.append(info + "/RECORD,,")
            whl.writestr(info + "/RECORD", "\n".join(record) + "\n")
    return os.path.basename(path)


def build_sdist(sdist_directory, config_settings=None):
    _, _, base = _names()
    native = _native_root()
    path = os.path.join(sdist_directory, base + ".tar.gz")

    def clean(t: tarfile.TarInfo):
        if "__pycache__" in t.name or t.name.endswith(".pyc"):
            return None
        t.uid = t.gid = 0
        t.uname = t.gname = ""
        return t

    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for name in ["pyproject.toml", "README.md", "MANIFEST.in", "_build", "wikidb", "tests"]:
            if os.path.exists(os.path.join(HERE, name)):
                tar.add(os.path.join(HERE, name), base + "/" + name, filter=clean)
        tar.add(os.path.join(native, "LICENSE"), base + "/LICENSE", filter=clean)
        for name in NATIVE_FILES + NATIVE_DIRS:
            tar.add(os.path.join(native, name), base + "/native/" + name, filter=clean)
        pkg_info = _metadata().encode("utf-8")
        t = tarfile.TarInfo(base + "/PKG-INFO")
        t.size, t.mode, t.mtime = len(pkg_info), 0o644, 1767225600
        tar.addfile(t, io.BytesIO(pkg_info))
    return os.path.basename(path)
