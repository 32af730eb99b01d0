"""The release artefacts: sdist and wheel built offline, the wheel installed
into a fresh virtual environment, and the typing stubs it carries checked
with mypy against both typed code and the compiled module itself.

These tests build the package from scratch, which takes most of a minute;
deselect them with -m "not packaging".
"""

import email
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import tomllib
import zipfile

import pytest

pytestmark = pytest.mark.packaging

# The sanitizer stage of scripts/test preloads the sanitizer runtimes into
# every process it starts, the compilers of a wheel build included; the
# release stage before it has already built and installed the package.
if "libasan" in os.environ.get("LD_PRELOAD", ""):
    pytest.skip("packaging is checked in the release stage", allow_module_level=True)

REPO = pathlib.Path(__file__).resolve().parent.parent


def clean_env():
    # Nothing may lead Python or mypy to the build folder of the test run.
    return {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH", "PYTHONHOME")}


def run(cmd, cwd):
    """Runs cmd and fails the test with its output when it fails."""
    proc = subprocess.run(cmd, cwd=cwd, env=clean_env(), capture_output=True, text=True)
    assert proc.returncode == 0, f"{cmd} failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}"
    return proc


@pytest.fixture(scope="module")
def workdir():
    # A folder of its own per run, so that two test runs in the same checkout
    # never remove each other's artefacts.
    root = REPO / "build" / "packaging"
    root.mkdir(parents=True, exist_ok=True)
    path = pathlib.Path(tempfile.mkdtemp(prefix="run-", dir=root))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="module")
def dist(workdir):
    """The sdist and the wheel, both built offline.

    The wheel is built from the working tree, like every other test here
    runs against it. The sdist is cut by meson from the last commit, so it
    lacks whatever is not committed yet.
    """
    out = workdir / "dist"
    run([sys.executable, "-m", "build", "--no-isolation", "--sdist", "--wheel", "--outdir", str(out), str(REPO)],
        cwd=REPO)
    (sdist,) = out.glob("glimor-*.tar.gz")
    (wheel,) = out.glob("glimor-*.whl")
    return sdist, wheel


@pytest.fixture(scope="module")
def venv(workdir, dist):
    """A fresh venv with the wheel installed; the system site packages are
    visible only so that mypy can run in it."""
    path = workdir / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(path)], cwd=workdir)
    python = path / "bin" / "python"
    run([str(python), "-m", "pip", "install", "--no-index", "--no-deps", "-q", str(dist[1])], cwd=workdir)
    return python


def test_sdist_holds_the_sources_and_stubs(dist):
    sdist, _ = dist
    with tarfile.open(sdist) as tar:
        names = {m.name.split("/", 1)[1] for m in tar.getmembers() if "/" in m.name}
    for needed in ("PKG-INFO", "pyproject.toml", "meson.build", "meson.options", "README.md",
                   "LICENSE", "stubs/glimor-stubs/__init__.pyi", "src/module/module.cpp"):
        assert needed in names


def test_wheel_contents_and_metadata(dist):
    _, wheel = dist
    project = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]
    tag = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    assert re.fullmatch(rf"glimor-[^-]+-{tag}-{tag}-\w+\.whl", wheel.name)
    with zipfile.ZipFile(wheel) as zf:
        names = zf.namelist()
        dist_info = f"glimor-{project['version']}.dist-info"
        meta = email.message_from_string(zf.read(f"{dist_info}/METADATA").decode())
        stub = zf.read("glimor-stubs/__init__.pyi")

    # The module sits at the top level, beside its stub package.
    (module,) = [n for n in names if n.endswith(".so")]
    assert re.fullmatch(rf"glimor\.cpython-{tag[2:]}-[\w-]+\.so", module)
    assert stub == (REPO / "stubs" / "glimor-stubs" / "__init__.pyi").read_bytes()
    assert f"{dist_info}/licenses/LICENSE" in names

    assert meta["Name"] == "glimor"
    assert meta["Version"] == project["version"]
    assert meta["Summary"] == project["description"]
    assert meta["License-Expression"] == "MIT"
    assert meta["Requires-Python"] == ">=3.13"
    assert set(meta.get_all("Classifier")) == set(project["classifiers"])
    for version in ("3.13", "3.14", "3.15"):
        assert f"Programming Language :: Python :: {version}" in meta.get_all("Classifier")
    assert meta["Description-Content-Type"] == "text/markdown"
    assert meta.get_payload().strip() == (REPO / "README.md").read_text().strip()


def test_installed_wheel_imports_from_the_venv(venv, workdir):
    # -I keeps the checkout, PYTHONPATH and user site out of sys.path, so the
    # module can only come from the venv.
    script = textwrap.dedent("""
        import glimor, sys
        print(glimor.__file__)
        assert glimor.loads(b'{"a": [1, 2.5, null]}') == {"a": [1, 2.5, None]}
        assert glimor.dumpb([glimor.Fragment(b"[1]")]) == b"[[1]]"
    """)
    out = run([str(venv), "-I", "-c", script], cwd=workdir).stdout
    site = run([str(venv), "-I", "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"], cwd=workdir).stdout
    assert pathlib.Path(out.strip()).parent == pathlib.Path(site.strip())


# The versions the stubs must be valid for, as mypy's --python-version.
SUPPORTED = ("3.13", "3.14", "3.15")


@pytest.fixture(scope="module")
def typing_venv(venv, workdir):
    """The venv, where mypy runs on this interpreter: Debian's mypy is
    compiled for its default interpreters only, and its compiled runtime
    is missing on the others."""
    probe = subprocess.run([str(venv), "-c", "import mypy.build"], cwd=workdir, env=clean_env(),
                           capture_output=True, text=True)
    if probe.returncode != 0:
        last = (probe.stderr.strip().splitlines() or ["no output"])[-1]
        pytest.skip(f"mypy does not run on Python {sys.version_info[0]}.{sys.version_info[1]} here ({last}): "
                    "Debian compiles mypy only for its default interpreters; "
                    "the interpreters that run it check the stubs for every version")
    return venv


def mypy(venv, workdir, source, *flags):
    """Runs mypy from the venv on source; returns (exit code, output)."""
    path = workdir / "typed" / "example.py"
    path.parent.mkdir(exist_ok=True)
    path.write_text(textwrap.dedent(source))
    # An empty config file keeps any configuration of the checkout out.
    config = workdir / "typed" / "mypy.ini"
    config.write_text("[mypy]\n")
    proc = subprocess.run(
        [str(venv), "-m", "mypy", "--config-file", str(config), "--cache-dir", str(workdir / "mypy-cache"),
         *flags, str(path)],
        cwd=path.parent, env=clean_env(), capture_output=True, text=True)
    return proc.returncode, proc.stdout + proc.stderr


def test_stubs_agree_with_the_compiled_module(typing_venv, workdir):
    # stubtest imports the installed module and compares every name and
    # parameter of the stubs with what the interpreter reports.
    run([str(typing_venv), "-m", "mypy.stubtest", "glimor"], cwd=workdir)


@pytest.mark.parametrize("version", SUPPORTED)
def test_typed_code_passes_strict_mypy(typing_venv, workdir, version):
    code, out = mypy(typing_venv, workdir, """
        import io
        from typing import Any, assert_type

        import glimor

        def hook(d: dict[str, Any]) -> Any:
            return d

        def fallback(value: object) -> object:
            return str(value)

        # assert_type, unlike an annotation, also fails when the stub says Any.
        value = assert_type(glimor.loads(b"[1]", object_hook=hook, depth_limit=10), Any)
        value = glimor.loads("[1]")
        value = glimor.loadb(b"[1]", object_hook=None, depth_limit=None)
        value = glimor.load(io.StringIO("[1]"), object_hook=lambda d: d)
        value = glimor.load(io.BytesIO(b"[1]"))
        with open("data.json", "rb") as binary:
            value = glimor.load(binary)
        assert_type(glimor.dumps(value, object_hook=fallback, check_circular=False), str)
        assert_type(glimor.dumpb({"a": glimor.Fragment(b"1")}), bytes)
        glimor.dump(value, io.StringIO(), check_circular=True)
        with open("out.json", "w") as sink:
            glimor.dump(value, sink)
        fragment = glimor.Fragment(b"[]", validate=False, depth_limit=None)
        fragment = glimor.Fragment(bytes=b"1", validate=True, depth_limit=3)
    """, "--strict", "--python-version", version)
    assert code == 0, out


# Each line must be flagged by mypy, and no other line may be.
WRONG_CALLS = [
    "glimor.dumps(1, check_circular=None)",
    "glimor.loads(1)",
    "glimor.loadb(bytearray(b'1'))",
    "glimor.loads(b'1', depth_limit='3')",
    "glimor.loads(b'1', object_hook=5)",
    "glimor.loads(b'1', 2)",
    "glimor.load('data.json')",
    "glimor.dump(1, io.BytesIO())",
    "glimor.dumpb(1, indent=2)",
    "length: int = glimor.dumps(1)",
    "raw: str = glimor.dumpb(1)",
    "written = glimor.dump(1, io.StringIO())",
    "glimor.Fragment('1')",
    "glimor.Fragment(b'1', validate=None)",
    "class Sub(glimor.Fragment): pass",
]


@pytest.mark.parametrize("version", SUPPORTED)
def test_wrong_calls_are_flagged(typing_venv, workdir, version):
    header = ["import io", "import glimor"]
    code, out = mypy(typing_venv, workdir, "\n".join(header + WRONG_CALLS) + "\n", "--python-version", version)
    assert code == 1, out
    flagged = {int(m) for m in re.findall(r"^[^:\n]+:(\d+): error:", out, re.MULTILINE)}
    expected = set(range(len(header) + 1, len(header) + len(WRONG_CALLS) + 1))
    missing = [WRONG_CALLS[n - len(header) - 1] for n in sorted(expected - flagged)]
    assert not missing, f"not flagged: {missing}\n{out}"
    assert flagged == expected, out
