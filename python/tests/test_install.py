"""The package installs offline with pip (no build isolation, no index) and the installed copy
imports, finds the library by its usual name and runs against the kit."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]


def test_pip_installs_the_package_offline_and_it_runs(tmp_path):
    # A copy, so that the build leaves nothing in the source tree.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__", "build",
                                                                  "*.egg-info"))
    target = tmp_path / "site"
    environment = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1")
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                    "--no-deps", "--quiet", "--target", str(target), str(source)],
                   check=True, env=environment, cwd=tmp_path)
    assert (target / "ztdev" / "py.typed").is_file()

    # Without ZTDEV_LIBRARY the library is found by its usual name on the search path.
    library = Path(os.environ["ZTDEV_LIBRARY"])
    environment["PYTHONPATH"] = str(target)
    del environment["ZTDEV_LIBRARY"]
    environment["LD_LIBRARY_PATH"] = os.pathsep.join(
        [str(library.parent), environment.get("LD_LIBRARY_PATH", "")])
    run = subprocess.run([sys.executable, "-c",
                          "import ztdev; print(ztdev.__file__); print(len(ztdev.cards()))"],
                         check=True, env=environment, cwd=tmp_path, capture_output=True,
                         text=True)
    location, count = run.stdout.split()
    assert Path(location).parent == target / "ztdev"
    assert count == "5"
