"""Failures raise as Python's own do; what the program only reports is a warning."""

import errno
import os
import subprocess
import sys
import tempfile
import warnings

import pytest

import veskaron
from conftest import make_data_file, wide_description

SMALL = "label version 7.13\nframes 3\n  shot_class * 1\n  shot_range * 40000000\n"


@pytest.fixture
def good(data_dir):
    make_data_file(data_dir / "good.b", SMALL)
    return "good.b"


@pytest.mark.parametrize("as_list", [False, True])
def test_files_that_cannot_be_opened_raise_oserrors_with_errno_and_name(data_dir, good, as_list):
    (data_dir / "folder.b").mkdir()
    cases = [
        ("missing.b", FileNotFoundError, errno.ENOENT),
        ("folder.b", IsADirectoryError, errno.EISDIR),
        ("good.b/inside.b", NotADirectoryError, errno.ENOTDIR),
    ]
    for name, error, number in cases:
        with pytest.raises(error) as raised:
            veskaron.read([good, name] if as_list else name)
        assert raised.value.errno == number, name
        assert raised.value.filename == name
        assert raised.value.strerror == os.strerror(number)


PERMISSION = """
import sys, veskaron
try:
    veskaron.read(sys.argv[1])
except PermissionError as e:
    print(e.errno, e.filename)
"""


def test_a_file_that_may_not_be_read_raises_permissionerror(good):
    folder = tempfile.mkdtemp()
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "locked.b")
        make_data_file(path, SMALL)
        os.chmod(path, 0)
        # The superuser reads every file: the read runs as another user.
        become = (lambda: os.setuid(65534)) if os.geteuid() == 0 else None
        out = subprocess.run([sys.executable, "-c", PERMISSION, path], preexec_fn=become,
                             capture_output=True, text=True, check=True)
        assert out.stdout == f"{errno.EACCES} {path}\n", out.stderr
    finally:
        os.chmod(path, 0o644)
        os.remove(path)
        os.rmdir(folder)


def test_files_that_are_no_quav_data_raise_error(data_dir, good):
    (data_dir / "notes.b").write_text("these are notes, not shots\n")
    (data_dir / "empty.b").write_bytes(b"")
    make_data_file(data_dir / "version.b", 'label version "7.x3"\nframes 2\n')
    for paths, words in [("notes.b", "not a QUAV data file"), ([good, "notes.b"], "argument 2"),
                         (["empty.b"], "fewer than its tag"),
                         ("version.b", "")]:
        with pytest.raises(veskaron.Error, match=words) as raised:
            veskaron.read(paths)
        assert isinstance(raised.value, ValueError)


def test_settings_that_cannot_be_taken_raise_error(data_dir, good):
    for keywords in [dict(groups=[9]), dict(groups="1;2"), dict(groups=[1.5]), dict(shots="sky"),
                     dict(crossovers="maybe"), dict(crossovers=2), dict(region=(1, 2, 3)),
                     dict(region=(0, 1, 2, "north")), dict(flattening="flat"),
                     dict(flattening=True)]:
        with pytest.raises(veskaron.Error):
            veskaron.read(good, **keywords)
        with pytest.raises(veskaron.Error):
            veskaron.describe(**keywords)
    with pytest.raises(TypeError):
        veskaron.read(good, one_table="all.tab")
    with pytest.raises(ValueError):
        veskaron.read(good, chunk_rows=0)
    with pytest.raises(veskaron.Error, match="format"):
        veskaron.describe(format="xml")


def test_a_parameter_file_that_cannot_be_read_raises(data_dir, good):
    with pytest.raises(FileNotFoundError) as raised:
        veskaron.read(good, settings="nowhere.PRM")
    assert raised.value.filename == "nowhere.PRM" and raised.value.errno == errno.ENOENT
    (data_dir / "short.PRM").write_text("T\nT\nF\n")
    with pytest.raises(veskaron.Error, match="short.PRM: the file ends after line 3"):
        veskaron.read(good, settings="short.PRM")
    (data_dir / "wrong.PRM").write_text("T\nmaybe\n")
    with pytest.raises(veskaron.Error, match="wrong.PRM:2"):
        veskaron.read(good, settings="wrong.PRM")


def test_what_the_program_only_reports_is_a_warning_and_nothing_is_printed(data_dir, good, capfd):
    make_data_file(data_dir / "partial.b", SMALL + "truncate 10000\n")
    make_data_file(data_dir / "label.b", "label version 7.13\n")
    with pytest.warns(veskaron.Warning) as caught:
        table = veskaron.read(["partial.b", "label.b", good])
    texts = [str(w.message) for w in caught]
    assert any('"partial.b": the last ' in t and "not a whole record" in t for t in texts), texts
    assert any('"label.b": no frame record' in t for t in texts), texts
    assert all(w.category is veskaron.Warning for w in caught)
    assert table.files == ["partial.b", "label.b", good]
    assert list(table.rows_per_file) == [2 * 20, 0, 3 * 20]
    # A label without the software name: a list run skips the file, a read
    # of it alone takes its frames; either says so.
    make_data_file(data_dir / "nameless.b", SMALL + "label no-software-name\n")
    with pytest.warns(veskaron.Warning, match='"nameless.b": no SOFTWARE_NAME in its label: a list run skips'):
        assert veskaron.read(["nameless.b", good]).files == [good]
    with pytest.warns(veskaron.Warning, match="read with the label version in force"):
        assert len(veskaron.read("nameless.b")) == 3 * 20
    # A clean read warns of nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        veskaron.read(good)
    assert capfd.readouterr() == ("", "")


LIMITED = """
import resource, sys, veskaron
resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]), int(sys.argv[2])))
try:
    veskaron.read(sys.argv[1], groups="all")
except MemoryError:
    print("MemoryError")
"""


def test_memory_that_cannot_be_had_raises_memoryerror(data_dir):
    make_data_file(data_dir / "big.b", wide_description(frames=60000))
    # Room for the interpreter and its modules, not for the arrays.
    out = subprocess.run([sys.executable, "-c", LIMITED, "big.b", str(250 << 20)],
                         capture_output=True, text=True)
    assert out.stdout == "MemoryError\n", out.stderr
