"""Runs ovrun for the system tests. The environment variable OVRUN names the program."""

import json
import os
import resource
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

PROJECT = Path(__file__).resolve().parents[2]
PROGRAM = Path(os.environ.get("OVRUN", PROJECT / "build/release/bin/ovrun"))
TIMEOUT = 60

# The Windows build runs under Wine, which hands it SIGINT as Ctrl+C.
UNDER_WINE = PROGRAM.suffix == ".exe"
LAUNCHER = ["wine"] if UNDER_WINE else []
STOP_SIGNAL = signal.SIGINT if UNDER_WINE else signal.SIGTERM

STDOUT_MODULE = "<Module out>\nPlugin stdout\n</Module>\n"
# What `ovrun --check test.conf` says of a sound configuration.
SOUND = "test.conf: the configuration is sound"
STDIN_MODULE = "<Module in>\nPlugin stdin\n</Module>\n"


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, describe=lambda: "", timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out\n{describe()}")
        time.sleep(0.01)


class Ovrun:
    """An ovrun process in `directory`. `records` and `log` grow as it writes."""

    def __init__(self, config, directory, env=None, options=(), program=PROGRAM,
                 stdout=subprocess.PIPE, limits=None, ignored_signals=()):
        """`stdout` is where ovrun writes; `records` stays empty unless that is a pipe to here.
        `limits` maps resources to the soft limits that ovrun starts with; a write beyond
        RLIMIT_FSIZE fails rather than end the process. `ignored_signals` are ignored when ovrun
        starts, as nohup does with SIGHUP."""
        Path(directory, "test.conf").write_text(config)

        def prepare():
            for number in ignored_signals:
                signal.signal(number, signal.SIG_IGN)
            for limit, value in (limits or {}).items():
                if limit == resource.RLIMIT_FSIZE:
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(limit, (value, resource.getrlimit(limit)[1]))
        self.records = []
        self.log = []
        self.process = subprocess.Popen(
            [*LAUNCHER, program, *options, "test.conf"],
            cwd=directory, env={**os.environ, **(env or {})},
            stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE,
            preexec_fn=prepare if ignored_signals or limits else None)
        self._readers = [
            self.collect(self.process.stderr, self.log,
                          lambda line: line.decode(errors="replace").rstrip()),
        ]
        if self.process.stdout is not None:
            self._readers.append(self.collect(self.process.stdout, self.records, json.loads))

    @staticmethod
    def collect(stream, items, convert):
        """Appends each line of `stream`, converted, to `items`, in a thread of its own."""
        def read():
            with stream:
                for line in stream:
                    items.append(convert(line))

        thread = threading.Thread(target=read, daemon=True)
        thread.start()
        return thread

    def logged(self, text):
        """How many log lines contain `text`."""
        return sum(text in line for line in self.log)

    def log_tail(self):
        return "\n".join(self.log[-60:])

    def wait_for(self, condition, timeout=TIMEOUT):
        """Fails, with the end of the log, on a timeout and when ovrun ends."""
        wait_until(lambda: condition() or self.process.poll() is not None, self.log_tail, timeout)
        if not condition():
            raise AssertionError(f"ovrun ended with {self.wait()}\n{self.log_tail()}")

    def wait_for_log(self, text, count=1):
        self.wait_for(lambda: self.logged(text) >= count)

    def wait_for_records(self, count):
        self.wait_for(lambda: len(self.records) >= count)
        return list(self.records)

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def wait(self):
        """Gives the exit status, once all output has been read."""
        status = self.process.wait(TIMEOUT)
        for reader in self._readers:
            reader.join()
        self.process.stdin.close()
        return status

    def kill(self):
        """Ends ovrun at once, as a crash would, and gives what it wrote until then."""
        self.process.kill()
        self.wait()
        self.killed = True

    def stop(self, how=STOP_SIGNAL):
        """Fails unless ovrun ends with status 0, which under the sanitizers means without a leak."""
        if getattr(self, "killed", False):
            return
        self.process.send_signal(how)
        try:
            status = self.wait()
        finally:
            self.process.kill()
        if status != 0:
            raise AssertionError(f"ovrun ended with {status}\n{self.log_tail()}")


class OvrunTestCase(unittest.TestCase):
    """Gives each test a scratch directory, and stops what it started."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.directory = Path(scratch.name)

    def start(self, config, env=None, **arguments):
        run = Ovrun(config, self.directory, env, **arguments)
        self.addCleanup(run.stop)
        run.wait_for_log("INFO ready")
        return run

    def check(self, config, **arguments):
        """Gives the exit status and the messages of `ovrun --check`."""
        run = Ovrun(config, self.directory, options=["--check"], **arguments)
        return run.wait(), "\n".join(run.log)
