"""The scripts' install steps, run against the fake Debian system of fake_system.py."""

import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest
from pathlib import Path

PROJECT = Path(__file__).resolve().parents[2]
FAKE = Path(__file__).resolve().parent / "fake_system.py"
TIMEOUT = 60

FAKE_TOOLS = ["apt-get", "dpkg-query", "systemctl", "update-rc.d", "invoke-rc.d",
              "deb-systemd-helper", "id", "cmake", "ctest"]
REAL_TOOLS = ["bash", "sh", "env", "dirname", "cat", "mkdir", "rm", "mktemp", "install", "chmod",
              "grep", "awk", "sed", "sort", "comm", "tr", "touch", "nproc"]

BUILD = ["g++", "cmake", "ninja-build", "pkg-config", "python3", "libapr1-dev", "libssl-dev",
         "zlib1g-dev", "libyajl-dev", "libhttp-parser-dev", "libc-ares-dev", "libgtest-dev",
         "libgmock-dev", "libbenchmark-dev"]
# The peers that the tests talk to.
PEERS = ["python3-pysnmp4", "erlang-snmp", "smitools", "nodejs", "nginx-light", "tinyproxy-bin",
         "openssl", "curl", "faketime"]
# What the packages bring that has services, as Debian's do.
WORLD = {
    **{package: {"depends": [], "files": []} for package in BUILD + PEERS},
    "nginx-light": {"depends": ["nginx-common"], "files": ["/usr/sbin/nginx"]},
    "nginx-common": {"depends": [], "files": ["/lib/systemd/system/nginx.service",
                                              "/etc/init.d/nginx", "/etc/nginx/nginx.conf"]},
    "erlang-snmp": {"depends": ["erlang-base"], "files": []},
    "erlang-base": {"depends": [], "files": ["/lib/systemd/system/epmd.service",
                                             "/lib/systemd/system/epmd.socket",
                                             "/lib/systemd/system/epmd@.service"]},
    "python3-pysnmp4": {"depends": ["python3-pyasn1"], "files": []},
    "python3-pyasn1": {"depends": [], "files": []},
    # Installed on every Debian, enabled there, and newer in the archive than on the machine.
    "util-linux": {"depends": [], "newer": True,
                   "files": ["/lib/systemd/system/fstrim.service",
                             "/lib/systemd/system/fstrim.timer", "/etc/init.d/hwclock.sh"]},
}
WORLD["cmake"]["depends"] = ["util-linux"]
THE_MACHINES_OWN = {"fstrim.service", "fstrim.timer", "hwclock.sh"}
SERVICES = {"nginx.service", "nginx", "epmd.service", "epmd.socket"}
THEIR_POLICY = "#!/bin/sh\nexit 0\n"


def wait_until(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)


def group_has_ended(group):
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return True
    return False


class InstallTest(unittest.TestCase):
    """A copy of the scripts in a project of its own, on a system of its own."""

    def setUp(self):
        self.fresh()

    def fresh(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        top = Path(scratch.name)
        self.project = top / "project"
        shutil.copytree(PROJECT / "scripts", self.project / "scripts")
        self.system = top / "system"
        (self.system / "usr/sbin").mkdir(parents=True)
        (self.system / "world.json").write_text(json.dumps(WORLD))
        self.bin = top / "bin"
        self.bin.mkdir()
        for tool in FAKE_TOOLS:
            (self.bin / tool).symlink_to(FAKE)
        for tool in REAL_TOOLS:
            (self.bin / tool).symlink_to(shutil.which(tool))
        self.env = {"PATH": str(self.bin), "FAKE_SYSTEM": str(self.system),
                    "OV_PACKAGE_SYSTEM_ROOT": str(self.system), "HOME": str(top)}

    def given(self, installed=(), systemd=False, policy=None, sudo=True, uid=0, enabled=()):
        for package in installed:
            (self.system / "installed").mkdir(exist_ok=True)
            (self.system / "installed" / package).touch()
        for service in enabled:
            (self.system / "enabled").mkdir(exist_ok=True)
            (self.system / "enabled" / service).touch()
        if systemd:
            (self.system / "run/systemd/system").mkdir(parents=True)
        if policy is not None:
            self.policy.write_text(policy)
            self.policy.chmod(0o755)
        if sudo:
            (self.bin / "sudo").symlink_to(FAKE)
        self.env["FAKE_UID"] = str(uid)

    @property
    def policy(self):
        return self.system / "usr/sbin/policy-rc.d"

    def names(self, kind):
        directory = self.system / kind
        return set(os.listdir(directory)) if directory.exists() else set()

    def calls(self, tool):
        lines = (self.system / "calls").read_text().splitlines()
        return [line.split()[1:] for line in lines if line.split()[0] == tool]

    def run_script(self, *command, **env):
        return subprocess.run([str(self.project / "scripts" / command[0]), *command[1:]],
                              env={**self.env, **env}, cwd=self.project, capture_output=True,
                              text=True, timeout=TIMEOUT)

    def assert_nothing_left_behind(self):
        self.assertEqual(self.names("enabled") & SERVICES, set())
        self.assertEqual(self.names("running"), set())
        self.assertFalse((self.project / "build/packages.to-disable").exists())

    def test_one_installation_brings_every_package_and_leaves_no_service_on(self):
        for systemd, policy in [(False, None), (True, None), (True, THEIR_POLICY),
                                (False, THEIR_POLICY)]:
            with self.subTest(systemd=systemd, policy=policy):
                self.fresh()
                self.given(systemd=systemd, policy=policy)
                done = self.run_script("test")
                self.assertEqual(done.returncode, 0, done.stderr)
                installs = [call for call in self.calls("apt-get") if "install" in call
                            and "-s" not in call]
                self.assertEqual(len(installs), 1, installs)
                self.assertLessEqual(set(BUILD + PEERS), set(installs[0]))
                self.assert_nothing_left_behind()
                if policy is None:
                    self.assertFalse(self.policy.exists())
                    # Under our policy nothing started, so nothing had to be stopped.
                    self.assertEqual([call for call in self.calls("systemctl") if "stop" in call],
                                     [])
                else:
                    self.assertEqual(self.policy.read_text(), policy)
                # Once is enough: a second run finds nothing to do.
                again = self.run_script("test")
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertNotIn("Installing", again.stderr)

    def test_what_an_installation_upgrades_keeps_its_services_as_they_were(self):
        # The packages that came with the machine are the administrator's: an upgrade that the
        # installation brings along leaves their services enabled, as root or through the command
        # shown to a user who is not.
        for uid in [0, 1000]:
            with self.subTest(uid=uid):
                self.fresh()
                self.given(installed=["util-linux"], enabled=THE_MACHINES_OWN, uid=uid,
                           sudo=uid == 0)
                done = self.run_script("test")
                if uid != 0:
                    self.assertEqual(done.returncode, 1, done.stderr)
                    command = done.stderr.strip().splitlines()[-1]
                    shown = command.replace("/usr/sbin/policy-rc.d", str(self.policy))
                    done = subprocess.run(["sh", "-c", shown], env=self.env, capture_output=True,
                                          text=True, timeout=TIMEOUT)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertLessEqual(set(BUILD + PEERS), self.names("installed"))
                self.assertLessEqual(THE_MACHINES_OWN, self.names("enabled"))
                self.assertEqual(self.names("enabled") & SERVICES, set())

    def test_an_installation_cut_short_or_left_by_its_terminal_disables_what_it_brought(self):
        # A termination request ends the installation; a hang-up (a dropped SSH connection takes
        # the terminal) ends only the script, while the installation goes on to its end.
        for cut in ["hang-up", "SIGTERM"]:
            with self.subTest(cut):
                self.fresh()
                self.given(installed=BUILD, systemd=True)
                script = self.start_on_terminal(["test"], FAKE_BLOCK_AFTER="nginx-common")
                wait_until(lambda: (self.system / "blocked").exists(), "the installation")
                self.assertIn("nginx.service", self.names("enabled"))
                if cut == "hang-up":
                    self.hang_up()
                else:
                    os.killpg(script.pid, signal.SIGTERM)
                (self.system / "released").touch()
                script.wait(TIMEOUT)
                wait_until(lambda: group_has_ended(script.pid), "the end of the cleanup")
                self.assert_nothing_left_behind()
                self.assertFalse(self.policy.exists())
                self.assertEqual(set(BUILD + PEERS) <= self.names("installed"), cut == "hang-up")

    def test_the_next_run_disables_what_a_killed_installation_brought(self):
        self.given(installed=BUILD, systemd=True)
        script = self.start_on_terminal(["test"], FAKE_BLOCK_AFTER="nginx-common")
        wait_until(lambda: (self.system / "blocked").exists(), "the installation")
        os.killpg(script.pid, signal.SIGKILL)
        script.wait(TIMEOUT)
        self.assertIn("nginx.service", self.names("enabled"))
        # A script that installs nothing.
        done = self.run_script("build")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_nothing_left_behind()
        self.assertFalse(self.policy.exists())

    def test_without_root_every_package_is_named_with_one_command_that_leaves_services_off(self):
        # The command keeps a policy that the machine has, which lets services start.
        for script, wanted, policy in [("test", BUILD + PEERS, None),
                                       ("run", BUILD + ["python3-pysnmp4"], THEIR_POLICY)]:
            with self.subTest(script):
                self.fresh()
                self.given(installed=["g++"], systemd=True, policy=policy, sudo=False, uid=1000)
                done = self.run_script(script)
                self.assertEqual(done.returncode, 1, done.stderr)
                named = re.search(r"these Debian packages are missing: ([^.]+)\.", done.stderr)
                self.assertIsNotNone(named, done.stderr)
                self.assertEqual(sorted(named.group(1).split()), sorted(set(wanted) - {"g++"}))
                command = done.stderr.strip().splitlines()[-1]
                self.assertIn("/usr/sbin/policy-rc.d", command)
                # As root would run it, on this system.
                shown = command.replace("/usr/sbin/policy-rc.d", str(self.policy))
                ran = subprocess.run(["sh", "-c", shown], env=self.env, capture_output=True,
                                     text=True, timeout=TIMEOUT)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                self.assertLessEqual(set(wanted), self.names("installed"))
                self.assertEqual(self.names("enabled") & SERVICES, set())
                if policy is None:
                    self.assertEqual(self.names("running"), set())
                    self.assertFalse(self.policy.exists())
                else:
                    self.assertEqual(self.policy.read_text(), policy)

    def hang_up(self):
        os.close(self.terminal.pop())

    def start_on_terminal(self, command, **env):
        """Starts a script as the controlling process of a terminal of its own, which
        `self.hang_up()` closes. What it writes there is left unread: it is a few lines."""
        terminal, other_end = os.openpty()
        self.terminal = held = [terminal]
        self.addCleanup(lambda: held and os.close(held.pop()))

        def take_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        script = subprocess.Popen([str(self.project / "scripts" / command[0]), *command[1:]],
                                  env={**self.env, **env}, cwd=self.project, stdin=other_end,
                                  stdout=other_end, stderr=other_end, start_new_session=True,
                                  preexec_fn=take_terminal)
        os.close(other_end)
        self.addCleanup(lambda: group_has_ended(script.pid) or os.killpg(script.pid,
                                                                         signal.SIGKILL))
        return script


if __name__ == "__main__":
    unittest.main()
