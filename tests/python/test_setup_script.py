"""Runs scripts/setup.sh up to its Debian package step, with stub commands alone on PATH.

The stubs record their arguments. No CPython 3.13 is reachable from the stub PATH or the
temporary HOME, so a run that gets past the package step stops at once with "CPython 3.13
was not found", before any venv or build.
"""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
NOT_FOUND = "CPython 3.13 was not found"


def stub(directory, name, body):
    path = directory / name
    path.write_text("#!/bin/bash\n" + body + "\n")
    path.chmod(0o755)


def run_setup(tmp_path, uid, has_sudo, present):
    """Runs the script as user `uid` with the commands in `present` (and sudo if `has_sudo`)
    on PATH; returns the finished process and the recorded calls."""
    repo, bin_dir, log = tmp_path / "repo", tmp_path / "bin", tmp_path / "calls.log"
    (repo / "scripts").mkdir(parents=True)
    shutil.copy(ROOT / "scripts" / "setup.sh", repo / "scripts" / "setup.sh")
    bin_dir.mkdir()
    for tool in ("dirname", "env"):
        (bin_dir / tool).symlink_to(shutil.which(tool))
    stub(bin_dir, "id", f'[ "$1" = -u ] && echo {uid}')
    # The header packages count as installed whatever this machine has in /usr/include, so
    # the missing ones are exactly the commands left off PATH.
    stub(bin_dir, "dpkg", 'case "$2" in libarmadillo-dev|libgtest-dev) exit 0;; esac; exit 1')
    stub(bin_dir, "apt-get", f'echo "apt-get $* [DEBIAN_FRONTEND=$DEBIAN_FRONTEND]" >>{log}')
    if has_sudo:
        # Like the real sudo, hands the command an environment cleared of the caller's variables.
        stub(bin_dir, "sudo", f'echo "sudo $*" >>{log}; exec /usr/bin/env -i PATH="$PATH" "$@"')
    for name in present:
        stub(bin_dir, name, "exit 0")
    done = subprocess.run(["/bin/bash", str(repo / "scripts" / "setup.sh")], cwd=tmp_path,
                          env={"PATH": str(bin_dir), "HOME": str(tmp_path)},
                          capture_output=True, text=True, timeout=60)
    calls = log.read_text().splitlines() if log.exists() else []
    return done, calls


def apt(*args):
    return f"apt-get {' '.join(args)} [DEBIAN_FRONTEND=noninteractive]"


def through_sudo(*args):
    return f"sudo env DEBIAN_FRONTEND=noninteractive apt-get {' '.join(args)}"


INSTALL = ("install", "-y", "-qq", "--no-install-recommends")


@pytest.mark.parametrize("uid, has_sudo, present, expected_calls, expected_message", [
    pytest.param(0, False, ["cmake", "ninja", "g++"], [], NOT_FOUND, id="root-nothing-missing"),
    pytest.param(0, True, ["cmake"], [apt("update", "-qq"), apt(*INSTALL, "ninja-build", "g++")],
                 NOT_FOUND, id="root-direct"),
    pytest.param(1000, True, ["ninja", "g++"],
                 [through_sudo("update", "-qq"), apt("update", "-qq"),
                  through_sudo(*INSTALL, "cmake"), apt(*INSTALL, "cmake")],
                 NOT_FOUND, id="user-through-sudo"),
    pytest.param(1000, False, ["cmake", "ninja", "g++"], [], NOT_FOUND,
                 id="user-nothing-missing"),
    pytest.param(1000, False, ["cmake"], [],
                 "[setup] missing Debian packages: ninja-build g++, and no sudo to install them;"
                 " as root, run\n"
                 "[setup]     apt-get update && apt-get install -y ninja-build g++\n"
                 "[setup] then run scripts/setup.sh again\n", id="user-without-sudo"),
])
def test_debian_package_step(tmp_path, uid, has_sudo, present, expected_calls,
                             expected_message):
    done, calls = run_setup(tmp_path, uid, has_sudo, present)
    assert done.returncode != 0
    assert expected_message in done.stderr
    assert calls == expected_calls
    if expected_message != NOT_FOUND:
        assert NOT_FOUND not in done.stderr, "the script went on past the package step"
    if uid != 0 and expected_calls:
        assert "asking sudo" in done.stderr
