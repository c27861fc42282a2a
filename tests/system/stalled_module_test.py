"""trapdec at 1,000 traps a second beside a module whose callback takes seconds: a hivewatch scan
slice that reads one key of very many values at once. With a thread for each module the slice
holds up only hivewatch, and a stop in the middle of it is prompt. Needs Debian's own Python, with
python3-pysnmp4."""

import os
import socket
import unittest

import stalls
import traps
from ovrun import STDOUT_MODULE, UNDER_WINE, OvrunTestCase, free_port, wait_until
from registry import DirectoryRegistry

TRAPS = 3_000  # 3 s
# So many values take a slice of several seconds to read, more on a busy machine.
VALUES = 400_000
PROMPT = 2.0
LONGEST_GAP = 1.0
STARTED = "Registry scan started"
FINISHED = "Registry scan finished"


def make_values(key_directory, count):
    """Values of the stand-in registry, written faster than one by one through Path."""
    key_directory.mkdir(parents=True)
    for number in range(count):
        descriptor = os.open(key_directory / f"v{number}", os.O_WRONLY | os.O_CREAT, 0o644)
        os.write(descriptor, b"1")
        os.close(descriptor)


@unittest.skipIf(UNDER_WINE, "Wine's registry takes minutes to import so many values")
class SlowCallbackTest(OvrunTestCase):
    def setUp(self):
        super().setUp()
        registry = DirectoryRegistry(self.directory)
        make_values(registry.path(r"HKCU\Software\Big"), VALUES)
        self.port = free_port(socket.SOCK_DGRAM)
        config = (traps.receiver_config(self.port) + STDOUT_MODULE +
                  "CacheDir cache\n<Module registry>\nPlugin hivewatch\n"
                  "RegValue 'HKCU\\Software\\Big\\*'\nScanInterval 3600\n</Module>\n")
        self.run_ = stalls.Stalled(config, self.directory, env=registry.env)
        self.addCleanup(self.run_.kill)
        self.arrivals = stalls.Arrivals(lambda: self.run_.records)
        self.addCleanup(self.arrivals.close)

    def logged(self, text):
        return sum(text in line for line in self.run_.log)

    def test_every_trap_arrives_during_a_long_scan_slice_and_a_stop_in_it_is_prompt(self):
        wait_until(lambda: self.logged(STARTED) > 0, lambda: "".join(self.run_.log))
        self.run_.wait_ready(self.port, lambda: self.run_.records)
        self.assertEqual(self.logged(FINISHED), 0,
                         "trapdec's first record came after the slice: the slice held it up")
        stalls.flood(self.port, stalls.encoded(TRAPS))
        stalls.wait_for_traps(self.arrivals, TRAPS)
        self.assertEqual(self.arrivals.request_ids(), list(range(TRAPS)))
        self.assertLess(self.arrivals.longest_gap(), LONGEST_GAP)
        self.assertEqual(self.logged(FINISHED), 0, "the slice was too short to test a stop in it")

        took, status = self.run_.stop_within()
        self.assertEqual(status, 0)
        self.assertLess(took, PROMPT)
        self.assertEqual(self.logged("[registry] did not stop in time"), 1, "".join(self.run_.log))
        # The run ended without the exit that would have reported races by its status.
        self.assertEqual(self.logged("ThreadSanitizer"), 0, "".join(self.run_.log))


if __name__ == "__main__":
    unittest.main()
