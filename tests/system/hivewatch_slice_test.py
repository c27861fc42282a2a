"""hivewatch reading a key of many values in the same ovrun as trapdec, which receives 1,000 SNMPv2c
traps a second. Needs Debian's own Python, with python3-pysnmp4."""

import datetime
import re
import socket
import time
import unittest

import stalls
import traps
from ovrun import STDOUT_MODULE, UNDER_WINE, OvrunTestCase, free_port
from registry import DirectoryRegistry

SLICE = 5.0  # seconds: the bound of a slice
RATE = 1_000  # traps a second
# Every module on one thread (ovrun --one-thread): a slice then holds trapdec for as long as it
# lasts, which the cut keeps to the bound, and the traps wait in the socket's buffer, which the
# system may keep too small for a slice's worth, so losses are not counted. With a thread for each
# module nothing holds trapdec, which stalled_module_test shows.
PROMPT = 2.0  # seconds from the end of the slice under way to the end of ovrun
# A value's read may end in a bucket's split, whose files are synced.
MAX_GAP = SLICE + PROMPT
# In one piece the key would take this long to read, which a trial on a smaller key measures, since
# builds and machines differ tenfold. The traps come for less time than that, while the key is read.
READING = 4 * SLICE
FLOOD = 2 * SLICE + 1
TRIAL_VALUES = 100_000
KEY = "HKLM\\Software\\Large"
FINISHED = re.compile(r"Registry scan finished in ([0-9.]+) seconds")


def decoded_at(record):
    return datetime.datetime.fromisoformat(record["EventTime"].replace("Z", "+00:00")).timestamp()


def flood_and_measure(run, port, seconds):
    """Sends traps at RATE a second, in steps of 10 ms, for `seconds`, and waits for them. Gives how
    many were sent, how many arrived, and the longest time in which trapdec decoded none, from the
    first sent on."""
    datagrams = stalls.encoded(int(RATE * seconds))
    began = time.time()
    stalls.flood(port, datagrams, RATE)
    sent = len(datagrams)

    def received():
        return [record for record in run.records if "SNMP.RequestID" in record]
    try:
        run.wait_for(lambda: len(received()) >= sent, 2 * seconds)
    except AssertionError:
        pass  # counted below
    times = [began, *sorted(decoded_at(record) for record in received())]
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    return sent, len({record["SNMP.RequestID"] for record in received()}), max(gaps, default=0.0)


@unittest.skipIf(UNDER_WINE, "the key is a directory of the stand-in registry")
class SliceTest(OvrunTestCase):
    def setUp(self):
        super().setUp()
        self.registry = DirectoryRegistry(self.directory)
        self.port = free_port(socket.SOCK_DGRAM)

    def config(self, interval):
        return (f"CacheDir cache\n{STDOUT_MODULE}<Module registry>\nPlugin hivewatch\n"
                f"RegValue '{KEY}\\*'\nScanInterval {interval}\n</Module>\n")

    def fill(self, first, count):
        # Empty, so that they take no room on the disk.
        self.registry.set_many({(KEY, f"v{n:07}"): b"" for n in range(first, first + count)})

    def test_traps_flow_and_a_stop_is_prompt_while_a_slice_reads_a_very_large_key(self):
        self.fill(0, TRIAL_VALUES)
        trial = self.start(self.config(86400), self.registry.env)
        trial.wait_for_log("Registry scan finished")
        finished = next(filter(None, map(FINISHED.search, trial.log)))
        per_value = float(finished[1]) / TRIAL_VALUES
        trial.stop()
        values = max(TRIAL_VALUES, min(3_000_000, int(READING / per_value)))
        self.fill(TRIAL_VALUES, values - TRIAL_VALUES)

        run = self.start(traps.receiver_config(self.port) + self.config(86400), self.registry.env,
                         options=["--one-thread"])
        sent, arrived, gap = flood_and_measure(run, self.port, FLOOD)
        self.assertLess(gap, MAX_GAP, f"{arrived} of {sent} traps arrived")
        # The trial and the run may meet very different loads, as when the tests run side by side,
        # so the key may be read sooner than its size meant: it must at least have taken more than
        # one slice, so that the traps came while a slice was cut inside it.
        finished = [float(each[1]) for each in map(FINISHED.search, run.log) if each]
        self.assertTrue(not finished or finished[0] > SLICE,
                        f"the {values} values were read in one slice, {finished}")

        # In a slice, or in the pause between two.
        signalled = time.monotonic()
        run.stop()
        self.assertLess(time.monotonic() - signalled, SLICE + PROMPT, run.log_tail())


if __name__ == "__main__":
    unittest.main()
