#!/usr/bin/python3
"""A Debian system in a directory, for the scripts' install steps: one program that acts as
apt-get, dpkg-query, systemctl, update-rc.d, invoke-rc.d, deb-systemd-helper, sudo, id, cmake and
ctest, after the name that it is called by. FAKE_SYSTEM names the directory:

    world.json         {"PACKAGE": {"depends": [...], "files": [...], "newer": true}}: what
                       could be installed; "newer" where the archive has a newer version than
                       one that is installed, which installing what depends on it upgrades
    installed/PACKAGE  installed packages
    enabled/SERVICE    services enabled at boot (a unit, or the links of an init script)
    running/SERVICE    services that run
    calls              one line for each call: NAME ARGUMENTS
    usr/sbin/policy-rc.d, run/systemd/system   as on a real system

A package's postinst enables its services, as Debian's do, and starts them unless the policy
refuses: its units where systemd runs, its init scripts elsewhere. With FAKE_BLOCK_AFTER=PACKAGE,
apt-get stops after installing that package, makes the file `blocked` and goes on once `released`
is there.
"""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

SYSTEM = Path(os.environ["FAKE_SYSTEM"])
REFUSED = 101


def world():
    return json.loads((SYSTEM / "world.json").read_text())


def installed(package):
    return (SYSTEM / "installed" / package).exists()


def services(package):
    """Each service with whether it is started: where systemd runs, its units are; elsewhere, its
    init scripts."""
    systemd = (SYSTEM / "run/systemd/system").exists()
    for file in world()[package]["files"]:
        if "/systemd/system/" in file and "@" not in file:
            yield file.rsplit("/", 1)[1], systemd
        elif file.startswith("/etc/init.d/"):
            yield file.rsplit("/", 1)[1], not systemd


def mark(kind, service, present):
    path = SYSTEM / kind / service
    if present:
        path.parent.mkdir(exist_ok=True)
        path.touch()
    else:
        path.unlink(missing_ok=True)


def upgrades(package):
    return installed(package) and world()[package].get("newer", False)


def to_come(packages):
    """The packages that installing these brings or upgrades, dependencies first."""
    order = []

    def visit(package):
        if package not in order and (not installed(package) or upgrades(package)):
            for dependency in world()[package]["depends"]:
                visit(dependency)
            order.append(package)

    for package in packages:
        visit(package)
    return order


def start_allowed(service):
    policy = SYSTEM / "usr/sbin/policy-rc.d"
    return not policy.exists() or subprocess.run(
        ["sh", policy, service, "start"], check=False).returncode != REFUSED


def apt_get(args):
    packages = [arg for arg in args if not arg.startswith("-") and arg != "install"]
    if "update" in args:
        return 0
    if "-s" in args:
        for package in to_come(packages):
            old = "[0.9] " if upgrades(package) else ""
            print(f"Inst {package} {old}(1.0 Debian:12/stable [amd64])")
        return 0
    for package in to_come(packages):
        if upgrades(package):
            # An upgrade keeps what the administrator enabled or disabled, as Debian's do.
            continue
        (SYSTEM / "installed").mkdir(exist_ok=True)
        (SYSTEM / "installed" / package).touch()
        for service, started in services(package):
            mark("enabled", service, True)
            if started and start_allowed(service):
                mark("running", service, True)
        if os.environ.get("FAKE_BLOCK_AFTER") == package:
            (SYSTEM / "blocked").touch()
            deadline = time.monotonic() + 30
            while not (SYSTEM / "released").exists() and time.monotonic() < deadline:
                time.sleep(0.01)
    return 0


def dpkg_query(args):
    if args[0] == "-L":
        status = 0
        for package in args[1:]:
            if installed(package):
                print("\n".join(world()[package]["files"]))
            else:
                print(f"dpkg-query: package '{package}' is not installed", file=sys.stderr)
                status = 1
        return status
    names = [arg for arg in args[1:] if not arg.startswith(("-", "$"))]
    if names:
        if not installed(names[0]):
            return 1
        print("installed", end="")
        return 0
    directory = SYSTEM / "installed"
    for package in sorted(os.listdir(directory)) if directory.exists() else []:
        print(f"installed {package}")
    return 0


def service_tool(args):
    """systemctl, update-rc.d, invoke-rc.d and deb-systemd-helper: stop and disable."""
    words = [arg for arg in args if not arg.startswith("-")]
    if "disable" in words:
        mark("enabled", next(word for word in words if word != "disable"), False)
    if "stop" in words:
        mark("running", next(word for word in words if word != "stop"), False)
    return 0


def cmake(args):
    if "--preset" in args:
        source = Path(args[args.index("-S") + 1])
        ninja = source / "build" / args[args.index("--preset") + 1] / "build.ninja"
        ninja.parent.mkdir(parents=True, exist_ok=True)
        ninja.touch()
    return 0


def main():
    name = Path(sys.argv[0]).name
    args = sys.argv[1:]
    with open(SYSTEM / "calls", "a") as calls:
        calls.write(" ".join([name, *args]) + "\n")
    if name == "sudo":
        os.execvp(args[0], args)
    if name == "id":
        print(os.environ.get("FAKE_UID", "0"))
        return 0
    tools = {"apt-get": apt_get, "dpkg-query": dpkg_query, "cmake": cmake, "ctest": lambda _: 0}
    return tools.get(name, service_tool)(args)


if __name__ == "__main__":
    sys.exit(main())
