#!/usr/bin/env bash
# Brings a fresh machine to a built project, and is quick when everything is already there:
# finds CPython 3.13, creates .venv, installs the pinned Python packages and the Debian
# packages that are missing, then builds and installs the extension modules and the C++ tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

log() { printf '[setup] %s\n' "$*" >&2; }

is_python313() { "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' >/dev/null 2>&1; }

find_python313() {
    local candidate prefix
    if candidate=$(command -v python3.13 2>/dev/null) && is_python313 "$candidate"; then
        echo "$candidate"; return 0
    fi
    if command -v pyenv >/dev/null 2>&1 && prefix=$(pyenv prefix 3.13 2>/dev/null) \
        && is_python313 "$prefix/bin/python3.13"; then
        echo "$prefix/bin/python3.13"; return 0
    fi
    for prefix in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13.*; do
        if [ -x "$prefix/bin/python3.13" ] && is_python313 "$prefix/bin/python3.13"; then
            echo "$prefix/bin/python3.13"; return 0
        fi
    done
    return 1
}

# Debian packages, each with the file or command that shows it is already there (a cmake or
# ninja from pip serves as well as Debian's).
missing=()
need() { [ -e "$2" ] || command -v "$2" >/dev/null 2>&1 || dpkg -s "$1" >/dev/null 2>&1 || missing+=("$1"); }
need libarmadillo-dev /usr/include/armadillo
need libgtest-dev /usr/include/gtest/gtest.h
need cmake cmake
need ninja-build ninja
need g++ g++

# apt-get needs root: a normal account goes through sudo, which clears the environment (hence
# env), and without sudo the script stops here, since nothing builds without these packages.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo env DEBIAN_FRONTEND="$DEBIAN_FRONTEND" "$@"; fi
}
if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            log "missing Debian packages: ${missing[*]}, and no sudo to install them; as root, run"
            log "    apt-get update && apt-get install -y ${missing[*]}"
            log "then run scripts/setup.sh again"
            exit 1
        fi
        log "apt-get needs root: asking sudo"
    fi
    log "installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ] || ! is_python313 .venv/bin/python; then
    python=$(find_python313) || { log "CPython 3.13 was not found on PATH or under pyenv"; exit 1; }
    log "creating .venv with $python"
    rm -rf .venv
    "$python" -m venv .venv
fi

stamp=.venv/.requirements-installed
if [ ! -f "$stamp" ] || ! cmp -s requirements-dev.txt "$stamp"; then
    log "installing Python packages"
    .venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt
    cp requirements-dev.txt "$stamp"
fi

jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}

log "building the extension modules and the C++ tests"
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
    -Ccmake.define.MRV_BUILD_TESTS=ON .
