"""cmake --install puts the package where Debian's interpreter finds it under the prefix."""

import os
import subprocess
import sys

import pytest

BUILD = os.environ.get("VESKARON_BUILD_DIR")


@pytest.mark.skipif(BUILD is None, reason="run by ctest, which names the build folder")
def test_the_installed_package_imports_from_the_prefix(tmp_path):
    prefix = tmp_path / "usr" / "local"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    # The folder the interpreter searches under /usr/local, moved under this
    # prefix.
    searched = [p for p in sys.path if p.startswith("/usr/local/") and p.endswith("dist-packages")]
    assert searched, sys.path
    site = str(prefix) + searched[0][len("/usr/local"):]
    assert os.path.relpath(site, prefix) == os.environ["VESKARON_PYTHON_INSTALL_DIR"]
    code = "import veskaron; print(veskaron.__file__, veskaron.__version__)"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = site
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         check=True, cwd=tmp_path)
    assert out.stdout.startswith(os.path.join(site, "veskaron", "__init__.py")), out.stdout


@pytest.mark.skipif(BUILD is None, reason="run by ctest, which names the build folder")
def test_a_configure_without_what_the_package_needs_goes_on_and_says_why(tmp_path):
    # An interpreter without numpy, as the first python3 on a PATH can be.
    fake = tmp_path / "python3"
    fake.write_text("#!/bin/sh\necho 'No module named numpy' >&2\nexit 1\n")
    fake.chmod(0o755)
    for interpreter, why in [(fake, "numpy cannot be imported"),
                             (tmp_path / "none", "not found")]:
        out = subprocess.run(["cmake", "-S", os.environ["VESKARON_SOURCE_DIR"], "-B",
                              str(tmp_path / "build"), "-DVESKARON_TESTS=OFF",
                              f"-DVESKARON_PYTHON_EXECUTABLE={interpreter}"],
                             capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        assert f"Building without the Python package: {interpreter} " in out.stdout or \
            f"Building without the Python package: numpy cannot be imported by {interpreter}" \
            in out.stdout, out.stdout
        assert why in out.stdout
