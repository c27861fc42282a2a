"""cloudout beside trapdec in ovrun, while cloudout's Url names a host that only DNS knows and the
name server never answers; and the addresses that cloudout tries on a machine without IPv6.
resolv.conf and the hosts file are replaced for ovrun's process alone, in a mount namespace of its
own. Needs Debian's own Python, with python3-pysnmp4, and the right to make such a namespace (and
a network namespace, with iproute2's ip) and to listen on port 53."""

import os
import random
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

import stalls
import traps
from collector import RESOURCE, SHARED_KEY, WORKSPACE_ID
from ovrun import PROGRAM, STDOUT_MODULE, STOP_SIGNAL, UNDER_WINE, OvrunTestCase, free_port

RATE = 1_000  # traps a second
# Longer than the 15 s in which a lookup gives up on a silent name server, and not twice as long.
SECONDS = 20
HOST = "ingest.example.net"  # in neither hosts file
HOSTS_FILE = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
# Far below the 10 s that one silent name server held the host for, and above what starting takes
# under the sanitizers.
PROMPT = 5
# Replaces the two files for the process, which then becomes ovrun. $1 is the configuration.
IN_NAMESPACE = ('mount --bind "$RESOLV_CONF" /etc/resolv.conf && '
                'mount --bind "$HOSTS" /etc/hosts && exec "$OVRUN_PROGRAM" "$1"')
# A machine whose one address beside loopback is an IPv4 one, in a network of its own. Then "$@".
IPV4_ONLY = ('ip link set lo up && ip addr add 10.53.0.1/8 dev lo && '
             'mount --bind "$RESOLV_CONF" /etc/resolv.conf && mount --bind "$HOSTS" /etc/hosts && '
             'exec "$@"')
# Both addresses of a name, the IPv6 one first.
DUAL_HOSTS_FILE = "127.0.0.1\tlocalhost\n::1\tdual.test\n127.0.0.1\tdual.test\n"
# What the system's resolver gives, with the flags with which APR asks it.
SYSTEM_ORDER = ("import socket\nprint(' '.join(a[4][0] for a in socket.getaddrinfo("
                "'dual.test', 80, socket.AF_UNSPEC, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)))")


class SilentNameServer:
    """Reads questions on port 53, over UDP and TCP, and answers none."""

    def __init__(self):
        self.address = f"127.53.{random.randrange(1, 255)}.{random.randrange(1, 255)}"
        self._udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._udp.bind((self.address, 53))
            self._tcp.bind((self.address, 53))
            self._tcp.listen()
        except OSError:
            self.close()
            raise
        self.questions = 0
        self._udp.settimeout(0.1)
        self._closed = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while not self._closed:
            try:
                self._udp.recv(1500)
                self.questions += 1
            except (TimeoutError, OSError):
                pass

    def close(self):
        self._closed = True
        if hasattr(self, "_thread"):
            self._thread.join()
        self._udp.close()
        self._tcp.close()


def namespace_refusal(trial=("-m", "true")):
    """Why ovrun cannot be given files of its own here, or None when it can. `trial` is what
    unshare must be able to run besides."""
    if UNDER_WINE:
        return "the Windows build takes its resolver's settings from Windows"
    with tempfile.NamedTemporaryFile("w") as probe:
        for command in (["-m", "mount", "--bind", probe.name, "/etc/hosts"], list(trial)):
            try:
                done = subprocess.run(["unshare", *command], capture_output=True, text=True,
                                      timeout=30)
            except FileNotFoundError:
                return "unshare is not installed"
            if done.returncode != 0:
                return f"unshare {' '.join(command)} is not allowed: {done.stderr.strip()}"
    return None


def cloudout(port):
    """It keeps every trap while it cannot deliver them, so that the udp input never waits."""
    return (f"<Module azure>\nPlugin cloudout\nQueueLimit {2 * RATE * SECONDS}\n"
            f"Url http://{HOST}:{port}{RESOURCE}?api-version=2016-04-01\n"
            f'WorkspaceID {WORKSPACE_ID}\nSharedKey {SHARED_KEY}\nTableName "Events"\n</Module>\n')


def flood(run, port, seconds):
    """Sends SNMPv2c traps at RATE a second, numbered from 0, and gives the longest time in which
    no record came out of ovrun, from the first trap until all have come or 10 s have passed."""
    total = RATE * seconds
    datagrams = stalls.encoded(total)
    arrivals = stalls.Arrivals(lambda: run.records)
    start = time.monotonic()
    try:
        stalls.flood(port, datagrams, RATE)
        deadline = time.monotonic() + 10
        while len(arrivals.items) < total and time.monotonic() < deadline:
            time.sleep(0.01)
    finally:
        arrivals.close()
    times = [start, *arrivals.times]
    if len(arrivals.items) < total:
        times.append(time.monotonic())
    return max(later - earlier for earlier, later in zip(times, times[1:]))


class SilentNameServerTest(OvrunTestCase):
    @classmethod
    def setUpClass(cls):
        if reason := namespace_refusal():
            raise unittest.SkipTest(reason)

    def setUp(self):
        super().setUp()
        try:
            self.name_server = SilentNameServer()
        except PermissionError as error:
            self.skipTest(f"port 53 cannot be taken: {error}")
        self.addCleanup(self.name_server.close)
        self.port = free_port(socket.SOCK_DGRAM)

    def start_beside(self):
        """ovrun with trapdec and cloudout, once it is ready, and how long that took."""
        files = Path(self.directory)
        (files / "resolv.conf").write_text(f"nameserver {self.name_server.address}\n")
        (files / "hosts").write_text(HOSTS_FILE)
        env = {"RESOLV_CONF": str(files / "resolv.conf"), "HOSTS": str(files / "hosts"),
               "OVRUN_PROGRAM": str(PROGRAM)}
        started = time.monotonic()
        run = self.start(traps.receiver_config(self.port) + STDOUT_MODULE + cloudout(free_port()),
                         env=env, program="unshare", options=["-m", "sh", "-c", IN_NAMESPACE, "sh"])
        return run, time.monotonic() - started

    def assert_prompt_stop(self, run):
        signalled = time.monotonic()
        run.stop(STOP_SIGNAL)
        self.assertLess(time.monotonic() - signalled, 2, run.log_tail())

    def test_every_trap_arrives_while_a_lookup_goes_unanswered_and_is_retried(self):
        run, took = self.start_beside()
        self.assertLess(took, PROMPT)
        longest_gap = flood(run, self.port, SECONDS)

        self.assertEqual([record["SNMP.RequestID"] for record in run.records],
                         list(range(RATE * SECONDS)))
        self.assertLess(longest_gap, 1)
        # The first lookup ended without an answer, and the next one began after the back-off.
        unresolved = f"couldn't resolve any of the configured hosts! (tried {HOST}:"
        self.assertEqual(run.logged(unresolved), 1, run.log_tail())
        self.assertEqual(run.logged("reconnecting in 1 sec"), 1)
        self.assertEqual(run.logged("connecting to"), 0)
        self.assert_prompt_stop(run)

    def test_a_stop_is_prompt_in_the_middle_of_a_lookup(self):
        run, took = self.start_beside()
        self.assertLess(took, PROMPT)
        traps.send(self.port, traps.encode_v2c())
        run.wait_for(lambda: len(run.records) == 1 and self.name_server.questions > 0)
        self.assertEqual(run.logged("couldn't resolve"), 0, "the lookup has ended")
        self.assert_prompt_stop(run)


class Ipv4OnlyTest(OvrunTestCase):
    @classmethod
    def setUpClass(cls):
        if reason := namespace_refusal(["-mn", "ip", "link", "set", "lo", "up"]):
            raise unittest.SkipTest(reason)

    def setUp(self):
        super().setUp()
        files = Path(self.directory)
        (files / "resolv.conf").write_text("nameserver 127.0.0.1\n")
        (files / "hosts").write_text(DUAL_HOSTS_FILE)
        self.env = {"RESOLV_CONF": str(files / "resolv.conf"), "HOSTS": str(files / "hosts")}

    def system_order(self):
        done = subprocess.run(["unshare", "-mn", "sh", "-c", IPV4_ONLY, "sh", "/usr/bin/python3",
                               "-c", SYSTEM_ORDER], env={**os.environ, **self.env},
                              capture_output=True, text=True, timeout=30, check=True)
        return done.stdout.split()

    def test_a_name_has_the_addresses_that_the_system_gives_and_in_its_order(self):
        # Each address once, as the transport tries them in each round.
        expected = list(dict.fromkeys(self.system_order()))
        self.assertNotIn("::1", expected, "the system's resolver takes this machine for IPv6")
        port = free_port()
        run = self.start(cloudout(port).replace("ingest.example.net", "dual.test"), env=self.env,
                         program="unshare", options=["-mn", "sh", "-c", IPV4_ONLY, "sh", PROGRAM])
        rounds = 2 * len(expected)
        run.wait_for_log("connecting to dual.test", rounds)
        attempts = [line.split("dual.test(", 1)[1].split(")", 1)[0]
                    for line in run.log if "INFO [azure] connecting to" in line]
        self.assertEqual(attempts[:rounds], expected * 2, run.log_tail())


if __name__ == "__main__":
    unittest.main()
