# Sourced by the project's scripts: ensure_packages PKG... installs the Debian packages that
# are missing when run as root, and otherwise names them and stops.
ensure_packages() {
    missing=""
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $pkg"
        fi
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        # shellcheck disable=SC2086
        apt-get install -y -qq --no-install-recommends $missing >/dev/null
    else
        echo "These Debian packages are needed:$missing" >&2
        echo "Install them with: sudo apt-get install$missing" >&2
        exit 1
    fi
}

# What building and testing both builds needs.
# gcc-multilib: a 32-bit module for the broken-folder checks; util-linux: setpriv, which runs
# the unreadable-module check as an unprivileged user.
ZTDEV_BUILD_PACKAGES="cmake ninja-build g++ make pkg-config python3 libgtest-dev libgmock-dev googletest gcc-multilib util-linux"
ZTDEV_WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 gcc-mingw-w64-i686 wine wine64 util-linux"
# The Python package's tests (Debian's interpreter, /usr/bin/python3, runs them), its type
# check and the wheel's install into fresh virtual environments.
ZTDEV_PYTHON_PACKAGES="python3-pytest python3-setuptools python3-pip python3-wheel python3-venv python3-mypy"
# npm installs the pinned pyright; needed only where no npm is installed already (a nodejs
# that brings its own npm conflicts with Debian's npm package).
ZTDEV_NPM_PACKAGES="nodejs npm"
# The MSVC-ABI consumer (clang-cl, lld-link, llvm-dlltool), the release packages (CPack's
# Debian packages: dpkg-shlibdeps, file; lintian checks them; gdb reads their debug symbols),
# the HTML reference (doxygen), the ABI check (abigail-tools) and the manual page (man-db).
ZTDEV_PACKAGING_PACKAGES="clang-14 clang-tools-14 lld-14 llvm-14 dpkg-dev file lintian gdb
    doxygen abigail-tools man-db"
# Sanitizers, valgrind memcheck and the libFuzzer target.
ZTDEV_RELIABILITY_PACKAGES="valgrind clang-14 libclang-rt-14-dev"
# What building and running the benchmarks needs (scripts/bench).
ZTDEV_BENCH_PACKAGES="cmake ninja-build g++ python3 libbenchmark-dev"
