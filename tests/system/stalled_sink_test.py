"""trapdec at 1,000 traps a second beside a sink that takes nothing: ovrun's standard error, or the
standard output that the stdout module writes to, is a pipe that nobody reads. Needs Debian's own
Python, with python3-pysnmp4."""

import os
import socket
import subprocess
import threading
import unittest

import stalls
import traps
from collector import Collector
from ovrun import STDOUT_MODULE, OvrunTestCase, free_port

TRAPS = 4_000  # 4 s, which keeps the stdout module's queue below its QueueLimit
# Each makes trapdec log a line: 2,000 a second fill a pipe's 64 KiB at once and the log's buffer
# within the flood, so that lines are dropped too.
JUNK = b"\x30\x03\x02\x01\x07"
JUNK_PER_TRAP = 2
PROMPT = 2.0  # seconds from the stop signal to the end of ovrun
LONGEST_GAP = 1.0  # seconds between two traps' records


def unread_pipe(test):
    """A pipe whose reading end is kept open and never read. Gives the writing end."""
    reading, writing = os.pipe()
    test.addCleanup(os.close, reading)
    test.pipe = reading
    return writing


def pipe_holds(reading):
    """How many bytes the pipe holds; a pipe that was filled and never read holds some."""
    os.set_blocking(reading, False)
    held = 0
    try:
        while chunk := os.read(reading, 1 << 16):
            held += len(chunk)
    except BlockingIOError:
        pass
    return held


class StalledSink:
    """What both stalls share: the flood, what arrived of it, and the stop."""

    def run_beside_stall(self, config, arrived, stalled, **streams):
        """`stalled` names the stream that goes to a pipe nobody reads."""
        self.port = free_port(socket.SOCK_DGRAM)
        writing = unread_pipe(self)
        run = stalls.Stalled(traps.receiver_config(self.port) + config, self.directory,
                             **{stalled: writing}, **streams)
        os.close(writing)
        self.addCleanup(run.kill)
        arrivals = stalls.Arrivals(lambda: arrived(run))
        self.addCleanup(arrivals.close)
        run.wait_ready(self.port, lambda: arrived(run))
        return run, arrivals

    def flood(self):
        stalls.flood(self.port, stalls.encoded(TRAPS), extra=[JUNK] * (JUNK_PER_TRAP * TRAPS))

    def assert_every_trap_arrived_in_time(self, arrivals):
        stalls.wait_for_traps(arrivals, TRAPS)
        self.assertEqual(arrivals.request_ids(), list(range(TRAPS)))
        self.assertLess(arrivals.longest_gap(), LONGEST_GAP)

    def assert_stops_promptly(self, run):
        took, status = run.stop_within()
        self.assertEqual(status, 0)
        self.assertLess(took, PROMPT)

    def assert_the_flood_arrives_and_a_stop_is_prompt(self, run, arrivals):
        self.flood()
        self.assert_every_trap_arrived_in_time(arrivals)
        self.assertGreater(pipe_holds(self.pipe), 0)
        self.assert_stops_promptly(run)

    def stop_during_the_flood(self, run):
        sender = threading.Thread(target=self.flood, daemon=True)
        sender.start()
        threading.Event().wait(1.5)
        self.assert_stops_promptly(run)
        sender.join()


class UnreadLogTest(StalledSink, OvrunTestCase):
    def start_beside_unread_log(self):
        return self.run_beside_stall(STDOUT_MODULE, lambda run: run.records, "stderr",
                                     stdout=subprocess.PIPE)

    def test_every_trap_arrives_while_nobody_reads_the_log_and_then_a_stop_is_prompt(self):
        self.assert_the_flood_arrives_and_a_stop_is_prompt(*self.start_beside_unread_log())

    def test_a_stop_in_the_middle_of_the_flood_is_prompt_while_nobody_reads_the_log(self):
        run, _ = self.start_beside_unread_log()
        self.stop_during_the_flood(run)


class UnreadOutputTest(StalledSink, OvrunTestCase):
    def start_beside_unread_output(self):
        collector = self.enterContext(Collector())
        return self.run_beside_stall(STDOUT_MODULE + collector.module(),
                                     lambda run: collector.records, "stdout")

    def test_every_trap_reaches_cloudout_while_nobody_reads_standard_output(self):
        self.assert_the_flood_arrives_and_a_stop_is_prompt(*self.start_beside_unread_output())

    def test_a_stop_in_the_middle_of_the_flood_is_prompt_while_nobody_reads_standard_output(self):
        run, _ = self.start_beside_unread_output()
        self.stop_during_the_flood(run)


if __name__ == "__main__":
    unittest.main()
