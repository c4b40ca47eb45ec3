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

# Every way of stopping for something the user must do ends by naming what to run next.
run_again() {
    log "then run scripts/run_example.sh or scripts/test.sh again (either finishes the set-up)"
}

# apt-get needs root. Without a way to it from here, the script stops: nothing builds without
# these packages, and the one command to run as root is what the user needs to see.
root_needed() {
    log "missing Debian packages: ${missing[*]}, and $1; as root, run"
    log "    apt-get update && apt-get install -y ${missing[*]}"
    run_again
    exit 1
}

# sudo -n answers without prompting; only with a terminal can sudo ask for a password.
sudo_allows() {
    sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }
}

# A normal account goes through sudo, which clears the environment (hence env).
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo env DEBIAN_FRONTEND="$DEBIAN_FRONTEND" "$@"; fi
}

install_missing() {
    log "installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # The && matters: errexit is off inside a function called from an || list.
    as_root apt-get update -qq \
        && as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        install_missing
    else
        command -v sudo >/dev/null 2>&1 || root_needed "no sudo to install them"
        log "apt-get needs root: asking sudo"
        sudo_allows || root_needed "sudo refused to run apt-get"
        install_missing || root_needed "installing them through sudo failed"
    fi
fi

# Debian 12 has no python3.13 package, so this is the one thing the script cannot install.
python313_not_found() {
    log "CPython 3.13 was not found. It is the one thing to bring: the script installs the rest."
    log "Any of these gives it:"
    log "    pyenv: pyenv install 3.13"
    log "    the distribution's python3.13 package, where it has one (Debian 12 has none)"
    log "    a python.org build: https://www.python.org/downloads/"
    log "scripts/setup.sh finds it on PATH as python3.13 or under pyenv;"
    run_again
    exit 1
}

if [ ! -x .venv/bin/python ] || ! is_python313 .venv/bin/python; then
    python=$(find_python313) || python313_not_found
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
