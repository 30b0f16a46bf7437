"""The package's tests run against the simulated card kit, with ZTSIM_CARDS=2,3,0,0,0, the kit
on the module search path and ZTDEV_LIBRARY naming the library under test (set by CTest)."""
import os

import pytest

import ztdev


def mapped(file_name: str) -> bool:
    """True when a module of that file name is mapped into this process (Linux)."""
    with open("/proc/self/maps") as maps:
        return any(line.rstrip().endswith("/" + file_name) for line in maps)


@pytest.fixture
def fail(monkeypatch):
    """Names simulated functions that answer failure (the kit reads ZTSIM_FAIL at every call),
    for the rest of the test."""
    def set_failing(*names: str) -> None:
        monkeypatch.setenv("ZTSIM_FAIL", ",".join(names))
    return set_failing


@pytest.fixture(autouse=True)
def fresh_static_memory():
    """Every test starts with the kit's 4 MiB region and no snapshot (a setting change
    discards it)."""
    os.environ.pop("ZTSIM_FAIL", None)
    ztdev.set_static_memory(4 * 1024 * 1024)
    yield


def run_python(code: str, tmp_path, **environment: str):
    """Runs `code` in a new interpreter with the package on its path and the test's
    environment changed by `environment` (a value of "" removes the variable)."""
    import subprocess
    import sys

    env = dict(os.environ)
    for name, value in environment.items():
        if value:
            env[name] = value
        else:
            env.pop(name, None)
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
