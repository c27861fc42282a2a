"""hivewatch in ovrun: over the stand-in registry, or over Wine's own for the Windows build."""

import hashlib
import unittest

from ovrun import STDOUT_MODULE, UNDER_WINE, OvrunTestCase
from registry import DirectoryRegistry, WineRegistry

FINISHED = "Registry scan finished"


class HivewatchTest(OvrunTestCase):
    def setUp(self):
        super().setUp()
        self.registry = WineRegistry() if UNDER_WINE else DirectoryRegistry(self.directory)
        # Key names are found in any case; the records have them as the pattern spells them.
        self.key = rf"HKCU\Software\{self.directory.name}"
        self.pattern_key = self.key.upper()
        self.registry.set(self.key, "Version", b"1")
        self.registry.set(self.key, "Doomed", b"123")
        self.addCleanup(self.registry.remove_key, self.key)

    def watch(self, directives="ScanInterval 0.02"):
        """Starts ovrun, and waits for its first scan."""
        run = self.start(
            f"CacheDir cache\n{STDOUT_MODULE}<Module registry>\nPlugin hivewatch\n"
            f"RegValue '{self.pattern_key}\\*'\nRecursive TRUE\n{directives}\n</Module>",
            self.registry.env)
        run.wait_for_log(FINISHED)
        return run

    def events(self, run):
        """Lets some more scans pass, stops ovrun, and gives all that it has reported."""
        run.wait_for_log(FINISHED, run.logged(FINISHED) + 3)
        run.stop()
        self.assertEqual(run.logged("ERROR"), 0, run.log_tail())
        return [(record["EventType"], record["RegistryValueName"].removeprefix(self.pattern_key))
                for record in run.records]

    def test_a_change_and_a_deletion_are_each_reported_once(self):
        self.registry.set(self.key + r"\Sub", "", b"default")
        run = self.watch("ScanInterval 0\nEvery 1 registry->start_scan()\nDigest SHA256")
        self.registry.set(self.key + r"\Sub", "", b"changed")
        self.registry.remove(self.key, "Doomed")
        self.registry.set(self.key, "New", b"1")
        self.assertEqual(self.events(run), [("CHANGE", "\\Sub\\"), ("DELETE", "\\Doomed")])
        self.assertEqual(run.records[0]["Digest"], hashlib.sha256(b"changed").hexdigest())
        self.assertEqual(run.records[1]["PrevValueSize"], 3)

    def test_what_happened_while_it_was_not_running_is_reported_once(self):
        long_key = self.key + "\\" + "k" * 255
        self.registry.set(long_key, "Value", b"a")
        self.assertEqual(self.events(self.watch()), [])
        self.registry.set(long_key, "Value", b"b")
        self.registry.remove(self.key, "Doomed")
        self.assertEqual(self.events(self.watch()),
                         [("CHANGE", "\\" + "k" * 255 + "\\Value"), ("DELETE", "\\Doomed")])
        self.assertEqual(self.events(self.watch()), [])

    def test_a_changed_configuration_starts_afresh(self):
        self.watch().stop()
        self.registry.set(self.key, "Version", b"2")
        run = self.watch("ScanInterval 0.02\nExclude 'Doomed'")
        self.registry.set(self.key, "Version", b"33")
        self.assertEqual(self.events(run), [("CHANGE", "\\Version")])
        self.assertEqual(run.records[0]["PrevDigest"], hashlib.sha1(b"2").hexdigest())

    @unittest.skipUnless(UNDER_WINE, "the stand-in registry has one view")
    def test_each_view_reports_its_own_values(self):
        self.pattern_key = rf"HKLM\Software\{self.directory.name}"
        views = {"/reg:64": "64bitview TRUE", "/reg:32": "64bitview FALSE"}
        for view, directive in views.items():
            self.addCleanup(self.registry.reg, "delete", self.pattern_key, view)
            settings = f"ScanInterval 0.02\n{directive}"
            for each in views:
                self.registry.reg("add", self.pattern_key, "/v", each[-2:], "/d", "a", each)
            self.watch(settings).stop()
            for each in views:
                self.registry.reg("delete", self.pattern_key, "/v", each[-2:], each)
            self.assertEqual(self.events(self.watch(settings)), [("DELETE", "\\" + view[-2:])])


if __name__ == "__main__":
    unittest.main()
