"""Runs scripts/setup.sh up to its Debian package step, with stub commands alone on PATH.

The stubs record their arguments. No CPython 3.13 is reachable from the stub PATH or the
temporary HOME, so a run that gets past the package step stops at once with "CPython 3.13
was not found", before any venv or build. The script runs without a terminal, so sudo can
never ask for a password.
"""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
NOT_FOUND = "CPython 3.13 was not found"
RUN_AGAIN = ("[setup] then run scripts/run_example.sh or scripts/test.sh again"
             " (either finishes the set-up)\n")
NOT_FOUND_HELP = (
    "[setup] CPython 3.13 was not found. It is the one thing to bring: the script installs"
    " the rest.\n"
    "[setup] Any of these gives it:\n"
    "[setup]     pyenv: pyenv install 3.13\n"
    "[setup]     the distribution's python3.13 package, where it has one (Debian 12 has none)\n"
    "[setup]     a python.org build: https://www.python.org/downloads/\n"
    "[setup] scripts/setup.sh finds it on PATH as python3.13 or under pyenv;\n" + RUN_AGAIN)

# sudo stubs, by how they answer. Each records its call in {log}.
SUDO = {
    # Like the real sudo, hands the command an environment cleared of the caller's variables.
    "accepts": 'echo "sudo $*" >>{log}; [ "$*" = "-n true" ] && exit 0\n'
               'exec /usr/bin/env -i PATH="$PATH" "$@"',
    # An account that is not in sudoers, or has no terminal for its password.
    "refuses": 'echo "sudo $*" >>{log}; echo "sudo: a password is required" >&2; exit 1',
}
APT_GET_RECORDS = 'echo "apt-get $* [DEBIAN_FRONTEND=$DEBIAN_FRONTEND]" >>{log}'
APT_GET = {
    "works": APT_GET_RECORDS,
    # Fails part-way: the index updates, the install does not.
    "install-fails": APT_GET_RECORDS + '\n[ "$1" != install ] || '
                     '{ echo "E: Unable to fetch some archives" >&2; exit 100; }',
}


def stub(directory, name, body):
    path = directory / name
    path.write_text("#!/bin/bash\n" + body + "\n")
    path.chmod(0o755)


def run_setup(tmp_path, uid, sudo, apt_get, present):
    """Runs the script as user `uid` with the commands in `present`, the `sudo` stub (none if
    None) and the `apt_get` stub on PATH; returns the finished process and the recorded calls."""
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
    stub(bin_dir, "apt-get", APT_GET[apt_get].replace("{log}", str(log)))
    if sudo:
        stub(bin_dir, "sudo", SUDO[sudo].replace("{log}", str(log)))
    for name in present:
        stub(bin_dir, name, "exit 0")
    done = subprocess.run(["/bin/bash", str(repo / "scripts" / "setup.sh")], cwd=tmp_path,
                          env={"PATH": str(bin_dir), "HOME": str(tmp_path)},
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    calls = log.read_text().splitlines() if log.exists() else []
    return done, calls


def apt(*args):
    return f"apt-get {' '.join(args)} [DEBIAN_FRONTEND=noninteractive]"


def through_sudo(*args):
    return f"sudo env DEBIAN_FRONTEND=noninteractive apt-get {' '.join(args)}"


def root_needed(reason, packages):
    return (f"[setup] missing Debian packages: {packages}, and {reason}; as root, run\n"
            f"[setup]     apt-get update && apt-get install -y {packages}\n" + RUN_AGAIN)


INSTALL = ("install", "-y", "-qq", "--no-install-recommends")
SUDO_CHECK = "sudo -n true"


@pytest.mark.parametrize("uid, sudo, apt_get, present, expected_calls, expected_message", [
    pytest.param(0, None, "works", ["cmake", "ninja", "g++"], [], NOT_FOUND_HELP,
                 id="root-nothing-missing"),
    pytest.param(0, "accepts", "works", ["cmake"],
                 [apt("update", "-qq"), apt(*INSTALL, "ninja-build", "g++")],
                 NOT_FOUND, id="root-direct"),
    pytest.param(1000, "accepts", "works", ["ninja", "g++"],
                 [SUDO_CHECK, through_sudo("update", "-qq"), apt("update", "-qq"),
                  through_sudo(*INSTALL, "cmake"), apt(*INSTALL, "cmake")],
                 NOT_FOUND, id="user-through-sudo"),
    pytest.param(1000, None, "works", ["cmake", "ninja", "g++"], [], NOT_FOUND,
                 id="user-nothing-missing"),
    pytest.param(1000, None, "works", ["cmake"], [],
                 root_needed("no sudo to install them", "ninja-build g++"),
                 id="user-without-sudo"),
    # No terminal, so the refused check is the only call: no password prompt, no apt-get.
    pytest.param(1000, "refuses", "works", ["cmake"], [SUDO_CHECK],
                 root_needed("sudo refused to run apt-get", "ninja-build g++"),
                 id="user-sudo-refuses"),
    pytest.param(1000, "accepts", "install-fails", ["ninja", "g++"],
                 [SUDO_CHECK, through_sudo("update", "-qq"), apt("update", "-qq"),
                  through_sudo(*INSTALL, "cmake"), apt(*INSTALL, "cmake")],
                 root_needed("installing them through sudo failed", "cmake"),
                 id="user-sudo-install-fails"),
])
def test_debian_package_step(tmp_path, uid, sudo, apt_get, present, expected_calls,
                             expected_message):
    done, calls = run_setup(tmp_path, uid, sudo, apt_get, present)
    assert done.returncode != 0
    assert expected_message in done.stderr
    assert calls == expected_calls
    if NOT_FOUND not in expected_message:
        assert NOT_FOUND not in done.stderr, "the script went on past the package step"
    if uid != 0 and expected_calls:
        assert "asking sudo" in done.stderr
