"""Where the package looks for the library, on each platform, without loading anything."""
from ztdev import _native


def test_ztdev_library_alone_when_set(tmp_path):
    (tmp_path / "libztdev.so.1").write_bytes(b"")
    assert _native.candidates({"ZTDEV_LIBRARY": "/x/libztdev.so.1", "PATH": str(tmp_path)},
                              "linux", tmp_path) == ["/x/libztdev.so.1"]


def test_linux_the_bundled_copy_then_the_usual_name(tmp_path):
    assert _native.candidates({}, "linux", tmp_path) == ["libztdev.so.1"]
    (tmp_path / "libztdev.so.1").write_bytes(b"")
    assert _native.candidates({"ZTDEV_LIBRARY": ""}, "linux", tmp_path) == [
        str(tmp_path / "libztdev.so.1"), "libztdev.so.1"]


def test_windows_the_bundled_copy_the_default_folders_then_path(tmp_path, monkeypatch):
    package, first, second, empty, relative = (
        tmp_path / n for n in ("package", "a", "b", "empty", "relative"))
    for folder in (package, first, second, empty, relative):
        folder.mkdir()
    for folder in (package, first, second, relative, tmp_path):
        (folder / "ztdev.dll").write_bytes(b"")
    monkeypatch.chdir(tmp_path)
    # Entries without a DLL, relative entries and empty ones are passed over.
    path = ";".join([str(empty), "", ".", "relative", str(first), str(second)])
    assert _native.candidates({"PATH": path}, "win32", package) == [
        str(package / "ztdev.dll"), "ztdev.dll", str(first / "ztdev.dll"),
        str(second / "ztdev.dll")]
    (package / "ztdev.dll").unlink()
    assert _native.candidates({"PATH": str(first)}, "win32", package) == [
        "ztdev.dll", str(first / "ztdev.dll")]
