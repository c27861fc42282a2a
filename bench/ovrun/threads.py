"""What a thread for each module costs: trapdec end to end through ovrun, with a thread for each
module and with every module on one thread (ovrun --one-thread). Needs Debian's own Python.

    /usr/bin/python3 bench/ovrun/threads.py [TRAPS]

runs build/release/bin/ovrun (or $OVRUN) with a udp input, a trapdec instance and a stdout output,
and sends it TRAPS (40,000) SNMPv2c traps over loopback in bursts of 200, each burst once the last
one's lines have all arrived on ovrun's standard output. It prints the row of scripts/bench: the
time per trap with the threads / the time on one thread, each the fastest of three runs, the runs
of both kinds taken in turn. Each run's time goes to standard error.
"""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests/system"))

import traps  # noqa: E402

PROJECT = Path(__file__).resolve().parents[2]
PROGRAM = Path(os.environ.get("OVRUN", PROJECT / "build/release/bin/ovrun"))
BURST = 200  # far fewer than a default socket buffer holds
ROUNDS = 3
PATIENCE = 10  # seconds for a burst's lines, beyond which traps were lost
TARGET = 1.2
WHAT = "ovrun: trapdec end to end, a thread for each module / all on one thread"


class Lines:
    """Counts the lines that ovrun writes."""

    def __init__(self, stream):
        self._descriptor = stream.fileno()
        self.count = 0

    def wait_for(self, count):
        while self.count < count:
            ready, _, _ = select.select([self._descriptor], [], [], PATIENCE)
            chunk = os.read(self._descriptor, 1 << 16) if ready else b""
            if not chunk:
                raise RuntimeError(f"{count - self.count} trap(s) lost or ovrun ended")
            self.count += chunk.count(b"\n")


def seconds_per_trap(options, count, directory):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        sender.bind(("127.0.0.1", 0))
        port = sender.getsockname()[1]
        sender.close()
    Path(directory, "threads.conf").write_text(
        traps.receiver_config(port) + "<Module out>\nPlugin stdout\n</Module>\n")
    ovrun = subprocess.Popen([PROGRAM, *options, "threads.conf"], cwd=directory,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        lines = Lines(ovrun.stdout)
        trap = traps.encode_v2c()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            while lines.count == 0:  # until it listens
                sender.sendto(trap, ("127.0.0.1", port))
                time.sleep(0.05)
                ready, _, _ = select.select([ovrun.stdout.fileno()], [], [], 0.05)
                if ready:
                    lines.wait_for(1)
            time.sleep(0.2)
            lines.wait_for(lines.count)
            first = lines.count
            start = time.perf_counter()
            for sent in range(0, count, BURST):
                for _ in range(min(BURST, count - sent)):
                    sender.sendto(trap, ("127.0.0.1", port))
                lines.wait_for(first + min(sent + BURST, count))
            return (time.perf_counter() - start) / count
    finally:
        ovrun.terminate()
        ovrun.wait(30)


def main(count=40_000):
    fastest = {"threads": float("inf"), "one thread": float("inf")}
    with tempfile.TemporaryDirectory() as directory:
        for _ in range(ROUNDS):
            for kind, options in (("threads", []), ("one thread", ["--one-thread"])):
                each = seconds_per_trap(options, count, directory)
                print(f"{WHAT}: {kind}: {each * 1e6:.2f} us a trap", file=sys.stderr)
                fastest[kind] = min(fastest[kind], each)
    ratio = fastest["threads"] / fastest["one thread"]
    print(f"{WHAT:<76} {ratio:9.3f}  <= {TARGET:<6g} {'met' if ratio <= TARGET else 'MISSED'}")


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:2]))
