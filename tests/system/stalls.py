"""A trapdec in ovrun, flooded with traps while another part of the same ovrun stalls.

The stall is the test's: a pipe that nobody drains, a resolver that does not answer, a registry key
too big to read at once. This module gives the rest:

- `Stalled`: an ovrun whose standard output and standard error go where the test says (a pipe
  that nobody reads stays full), and which is told ready by its first record, since its log may
  never arrive.
- `flood`: SNMPv2c traps whose request IDs count from 0, at a steady rate.
- `Arrivals`: when each record came, from any list that grows (ovrun's standard output, what a
  collector took), and the longest gap between two of them.
- `Stalled.stop_within`: the time from SIGTERM to the end of ovrun.

A test then asserts that no trap was lost, that the longest gap stayed short, and that the stop
was prompt. Needs Debian's own Python, with python3-pysnmp4.
"""

import json
import os
import subprocess
import threading
import time

import traps
from ovrun import LAUNCHER, PROGRAM, STOP_SIGNAL, TIMEOUT, Ovrun, wait_until

RATE = 1_000  # traps a second
# A request ID above those of the flood, for the traps that wait for ovrun to be ready.
PROBE = 1_000_000
REQUEST_ID = "SNMP.RequestID"


def encoded(count, first=0):
    return [traps.encode_v2c(request_id=first + n) for n in range(count)]


def flood(port, datagrams, rate=RATE, extra=()):
    """Sends `datagrams` at `rate` a second, in steps of 10 ms; `extra` datagrams go out in equal
    parts with the steps, at whatever rate that makes."""
    start = time.monotonic()
    step = max(1, rate // 100)
    steps = max(1, -(-len(datagrams) // step))
    per_step = -(-len(extra) // steps) if extra else 0
    for number, first in enumerate(range(0, len(datagrams), step)):
        traps.send(port, *datagrams[first:first + step],
                   *extra[number * per_step:(number + 1) * per_step])
        time.sleep(max(0.0, start + (first + step) / rate - time.monotonic()))


class Arrivals:
    """Watches `source()`, a list that only grows, and notes when each item appeared."""

    INTERVAL = 0.005

    def __init__(self, source):
        self._source = source
        self.times = []
        self.items = []
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._done.is_set():
            items = self._source()
            now = time.monotonic()
            for item in items[len(self.items):]:
                self.items.append(item)
                self.times.append(now)
            time.sleep(self.INTERVAL)

    def close(self):
        self._done.set()
        self._thread.join()

    def request_ids(self):
        return [item[REQUEST_ID] for item in self.items if item[REQUEST_ID] < PROBE]

    def longest_gap(self):
        """In seconds, between the arrivals of two traps of the flood."""
        times = [at for at, item in zip(self.times, self.items) if item[REQUEST_ID] < PROBE]
        return max((b - a for a, b in zip(times, times[1:])), default=0.0)


class Stalled:
    """ovrun with `config` in `directory`. `stdout` and `stderr` are file descriptors, or
    subprocess.PIPE to have the lines read here: records from standard output, in `records`."""

    def __init__(self, config, directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=None):
        with open(os.path.join(directory, "test.conf"), "w", encoding="utf-8") as file:
            file.write(config)
        self.records, self.log = [], []
        self.process = subprocess.Popen(
            [*LAUNCHER, PROGRAM, "test.conf"], cwd=directory, env={**os.environ, **(env or {})},
            stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        self._readers = []
        if self.process.stdout is not None:
            self._readers.append(Ovrun.collect(self.process.stdout, self.records, json.loads))
        if self.process.stderr is not None:
            self._readers.append(Ovrun.collect(self.process.stderr, self.log,
                                               lambda line: line.decode(errors="replace")))

    def wait_ready(self, port, arrived):
        """Sends a probe trap every 0.1 s until `arrived()`, a list of records, holds one."""
        probe = PROBE
        while not any(record[REQUEST_ID] >= PROBE for record in arrived()):
            if self.process.poll() is not None:
                raise AssertionError(f"ovrun ended with {self.process.returncode}")
            if probe > PROBE + 10 * TIMEOUT:
                raise AssertionError("ovrun never became ready")
            traps.send(port, traps.encode_v2c(request_id=probe))
            probe += 1
            time.sleep(0.1)

    def stop_within(self):
        """Sends the stop signal and gives the seconds until ovrun ended, and its exit status.
        `records` and `log` then hold all that ovrun wrote where it is read."""
        start = time.monotonic()
        self.process.send_signal(STOP_SIGNAL)
        try:
            status = self.process.wait(TIMEOUT)
        finally:
            self.process.kill()
            self.process.wait()
        took = time.monotonic() - start
        for reader in self._readers:
            reader.join(TIMEOUT)
        return took, status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def wait_for_traps(arrivals, count, timeout=TIMEOUT):
    wait_until(lambda: len(arrivals.request_ids()) >= count,
               lambda: f"{len(arrivals.request_ids())} of {count} traps arrived", timeout)
