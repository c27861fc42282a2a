"""hivewatch in ovrun: over the stand-in registry, or over Wine's own for the Windows build."""

import hashlib
import os
import random
import resource
import shutil
import subprocess
import time
import unittest

from ovrun import STDOUT_MODULE, STOP_SIGNAL, UNDER_WINE, Ovrun, OvrunTestCase
from registry import DirectoryRegistry, WineRegistry

FINISHED = "Registry scan finished"
TAKEN = "the store takes the changes reported"


def random_trials(count, points):
    """Trials of one or two runs, each ended at a random point by a kill, a stop, or a kill from 0
    to 60 ms after the stop signal. A second run may have nothing left to report, so it ends
    during its walk."""
    chance = random.Random(int(os.environ.get("HIVEWATCH_KILL_SEED", "1")))
    ending = lambda: chance.choice(["kill", "stop", round(chance.uniform(0, 0.06), 3)])
    walking = [point for point in points if point.startswith(("started", "entering"))]
    trials = []
    for _ in range(count):
        trial = [(chance.choice(points), ending())]
        if chance.random() < 0.4:
            trial.append((chance.choice(walking), ending()))
        trials.append(trial)
    return trials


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

    def config(self, directives):
        return (f"CacheDir cache\n{STDOUT_MODULE}<Module registry>\nPlugin hivewatch\n"
                f"RegValue '{self.pattern_key}\\*'\nRecursive TRUE\n{directives}\n</Module>")

    def reported(self, records):
        return [(record["EventType"], record["RegistryValueName"].removeprefix(self.pattern_key))
                for record in records]

    def many_buckets(self, config, keys, values):
        """Stores `values` values in each of `keys` keys in more buckets than the store keeps
        loaded: buckets of the smallest size, 64 KiB, which a first scan fills."""
        self.start(config, self.registry.env).stop()
        store = self.directory / "cache/registry"
        shutil.rmtree(store)
        store.mkdir()
        store_name = b"registry\0"
        content = b"".join(n.to_bytes(4, "little") for n in (0x10000, 0, len(store_name)))
        content += store_name
        content += bytes(4)
        (store / "ovstore").write_bytes((4 + len(content)).to_bytes(4, "little") + content)
        key = lambda k: self.key + rf"\key{k:03}"
        name = lambda v: f"value{v:03}"
        self.registry.set_many({(key(k), name(v)): b"1" for k in range(keys) for v in range(values)})
        run = self.start(config, self.registry.env)
        run.wait_for_log(FINISHED)
        run.stop()
        buckets = [path for path in store.iterdir() if len(path.name) == 8]
        self.assertGreater(len(buckets), 10, "more buckets than the store keeps loaded")
        return key, name

    def test_a_kill_at_any_moment_of_a_scan_loses_no_report_and_invents_none(self):
        keys, values = 60, 100
        config = self.config("ScanInterval 3600")
        key, name = self.many_buckets(config, keys, values)
        store = self.directory / "cache/registry"
        shutil.copytree(self.directory / "cache", self.directory / "baseline")

        expected = set()
        for k in range(0, keys, 4):
            self.registry.set(key(k), name(k), b"2")
            expected.add(("CHANGE", key(k).removeprefix(self.key) + "\\" + name(k)))
            self.registry.remove(key(k + 1), name(k))
            expected.add(("DELETE", key(k + 1).removeprefix(self.key) + "\\" + name(k)))
        self.registry.remove_key(key(keys - 2))
        expected |= {("DELETE", key(keys - 2).removeprefix(self.key) + "\\" + name(v))
                     for v in range(values)}
        self.registry.set(self.key + r"\added", "new", b"1")

        # Each point is a moment that the run shows: the walk entering a key, the end of the scan,
        # its records passed on, and the store taking what they reported. The C++ tests kill at
        # every file call and between any two slices.
        def entering(k):
            path = f"using keypath [{self.pattern_key}\\key{k:03}]"
            return lambda run: run.logged(path) > 0
        def taken(run):
            lines = list(run.log)
            ends = [i for i, line in enumerate(lines) if FINISHED in line]
            return bool(ends) and any(TAKEN in line for line in lines[ends[0]:])
        points = {"started": lambda run: run.logged("Registry scan started") > 0,
                  **{f"entering key {k}": entering(k) for k in (0, 1, 9, 21, 33, 45, 57)},
                  "finished": lambda run: run.logged(FINISHED) > 0,
                  "passed on": lambda run: len(run.records) >= len(expected),
                  "taken": taken}

        def run_until(point, ending):
            """Runs ovrun from the store that the last run left, until the point, and ends it: with
            a kill, with a stop, or with a kill that many seconds after the stop signal."""
            run = self.start("LogLevel debug\n" + config, self.registry.env)
            run.wait_for(lambda: points[point](run))
            if ending == "kill":
                run.kill()
            elif ending == "stop":
                run.stop()
            else:
                run.process.send_signal(STOP_SIGNAL)
                time.sleep(ending)
                run.kill()
            return self.reported(run.records)

        # Each trial is a list of runs, each with its point and its ending; a run that completes
        # the scan follows.
        trials = [[(point, "kill")] for point in points]
        trials += [[(point, delay)] for point in ("entering key 21", "finished", "passed on")
                   for delay in (0.01, 0.025, 0.04)]
        trials += [[("entering key 33", "kill"), ("entering key 9", "kill")],
                   [("passed on", "kill"), ("started", "kill")],
                   [("passed on", 0.02), ("entering key 21", "kill")]]
        if os.environ.get("HIVEWATCH_KILL_TRIALS"):
            trials = random_trials(int(os.environ["HIVEWATCH_KILL_TRIALS"]), list(points))
        for trial in trials:
            shutil.rmtree(self.directory / "cache")
            shutil.copytree(self.directory / "baseline", self.directory / "cache")
            before = []
            for point, ending in trial:
                before += run_until(point, ending)
            run = self.start(config, self.registry.env)
            run.wait_for_log(FINISHED)
            run.stop()
            after = self.reported(run.records)
            with self.subTest(trial=trial, reported_before=len(before)):
                self.assertLessEqual(set(before) | set(after), expected)
                self.assertGreaterEqual(set(before) | set(after), expected)

    def test_a_change_reported_before_a_kill_is_not_contradicted_by_silence(self):
        config = self.config("ScanInterval 3600")
        self.watch("ScanInterval 3600").stop()
        self.registry.set(self.key, "Version", b"2")
        run = self.start(config, self.registry.env)
        # Killed once the record is passed on, which is before the store takes the change.
        run.wait_for(lambda: len(run.records) >= 1)
        run.kill()
        self.assertEqual(self.reported(run.records), [("CHANGE", "\\Version")])
        self.registry.set(self.key, "Version", b"1")
        run = self.start(config, self.registry.env)
        run.wait_for_log(FINISHED)
        run.stop()
        digests = [(record["PrevDigest"], record["Digest"]) for record in run.records]
        one, two = hashlib.sha1(b"1").hexdigest(), hashlib.sha1(b"2").hexdigest()
        self.assertIn(digests, ([(two, one)], [(one, two), (two, one)]))

    def test_a_store_that_cannot_be_written_holds_its_reports_back_and_costs_none(self):
        settings = "ScanInterval 0\nEvery 1 registry->start_scan()"
        key, name = self.many_buckets(self.config(settings), 60, 100)
        self.registry.set(key(3), name(3), b"2")
        self.registry.remove(key(5), name(5))
        run = Ovrun(self.config(settings), self.directory, self.registry.env,
                    limits={resource.RLIMIT_FSIZE: 4096})
        self.addCleanup(run.stop)
        run.wait_for_log(FINISHED, 2)
        # The records wait until the store can say what they report, so that no kill meanwhile
        # can leave one contradicted.
        self.assertEqual(run.records, [])
        self.assertEqual(run.logged("is not written, and keeps what is not in memory"), 1,
                         run.log_tail())
        # With room again, the store catches up and the records leave: nothing is reported twice.
        unlimited = (resource.RLIM_INFINITY, resource.RLIM_INFINITY)
        resource.prlimit(run.process.pid, resource.RLIMIT_FSIZE, unlimited)
        run.wait_for_log("is written again")
        run.wait_for(lambda: len(run.records) >= 2)
        run.wait_for_log(FINISHED, run.logged(FINISHED) + 1)
        run.stop()
        self.assertEqual(self.reported(run.records),
                         [("CHANGE", key(3).removeprefix(self.key) + "\\" + name(3)),
                          ("DELETE", key(5).removeprefix(self.key) + "\\" + name(5))])
        run = self.start(self.config(settings), self.registry.env)
        run.wait_for_log(FINISHED, 2)
        self.assertEqual(self.events(run), [])

    def test_names_in_any_script_are_watched(self):
        self.registry.set_many({(self.key + r"\ключ", "имя"): b"1", (self.key + r"\ключ", "тип"): b"1",
                                (self.key + r"\日本語", "名前"): b"1",
                                (self.key + r"\日本語", "値"): b"1"})
        run = self.watch()
        self.registry.set(self.key + r"\ключ", "тип", b"2")
        self.registry.remove_key(self.key + r"\日本語")
        self.assertCountEqual(self.events(run), [("CHANGE", r"\ключ\тип"),
                                                 ("DELETE", r"\日本語\名前"),
                                                 ("DELETE", r"\日本語\値")])

    def test_checking_a_configuration_beside_a_running_instance_changes_nothing(self):
        # The instance writes nothing between its scans, which are far enough apart for the check.
        run = self.watch("ScanInterval 0\nEvery 8 registry->start_scan()")
        time.sleep(0.5)
        files = {path: path.read_bytes() for path in (self.directory / "cache").rglob("*")
                 if path.is_file()}
        status, output = self.check(self.config("ScanInterval 0.02\nDigest SHA256"),
                                    env=self.registry.env)
        self.assertEqual(status, 0, output)
        self.assertEqual(run.logged(FINISHED), 1)
        self.assertEqual({path: path.read_bytes() for path in files}, files)
        self.registry.set(self.key, "Version", b"2")
        run.wait_for_log(FINISHED, 2)
        run.stop()
        self.assertEqual(self.reported(run.records), [("CHANGE", "\\Version")])

    @unittest.skipUnless(UNDER_WINE, "the stand-in registry has no text values")
    def test_every_change_of_text_is_reported_with_the_size_of_its_data(self):
        # Text is digested in the code page where that loses nothing, as it always was; any other
        # as read, in UTF-16.
        query = subprocess.run(
            ["wine", "reg", "query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage",
             "/v", "ACP"], check=True, capture_output=True, text=True).stdout
        code_page = "cp" + query.split()[-1]

        def digested(text):
            try:
                return text.encode(code_page)
            except UnicodeEncodeError:
                return text.encode("utf-16-le")

        texts = {"Latin": ("REG_SZ", "abc", "abd"), "Cyrillic": ("REG_SZ", "один", "пять"),
                 "CJK": ("REG_SZ", "日本", "中国"), "Emoji": ("REG_SZ", "😀", "😃"),
                 "Expand": ("REG_EXPAND_SZ", r"%TEMP%\фото", r"%TEMP%\файл")}
        for name, (kind, before, _) in texts.items():
            self.registry.reg("add", self.key, "/v", name, "/t", kind, "/d", before)
        run = self.watch()
        for name, (kind, _, after) in texts.items():
            self.registry.reg("add", self.key, "/v", name, "/t", kind, "/d", after)
        self.assertCountEqual(self.events(run), [("CHANGE", "\\" + name) for name in texts])
        for record in run.records:
            _, before, after = texts[record["RegistryValueName"].rpartition("\\")[2]]
            self.assertEqual(record["PrevDigest"], hashlib.sha1(digested(before + "\0")).hexdigest())
            self.assertEqual(record["Digest"], hashlib.sha1(digested(after + "\0")).hexdigest())
            self.assertEqual(record["PrevValueSize"], len((before + "\0").encode("utf-16-le")))
            self.assertEqual(record["ValueSize"], len((after + "\0").encode("utf-16-le")))
        self.assertEqual(digested("abc"), b"abc")

    @unittest.skipUnless(UNDER_WINE, "the stand-in registry has no types")
    def test_data_of_another_type_that_becomes_text_of_the_same_bytes_is_reported(self):
        # 61 62 63 00 as binary and as a little-endian DWORD; as text, "abc" has those bytes in the
        # code page.
        self.registry.reg("add", self.key, "/v", "Binary", "/t", "REG_BINARY", "/d", "61626300")
        self.registry.reg("add", self.key, "/v", "Dword", "/t", "REG_DWORD", "/d", "6513249")
        run = self.watch()
        for name in ("Binary", "Dword"):
            self.registry.reg("add", self.key, "/v", name, "/t", "REG_SZ", "/d", "abc")
        self.assertCountEqual(self.events(run), [("CHANGE", "\\Binary"), ("CHANGE", "\\Dword")])
        for record in run.records:
            self.assertEqual((record["PrevValueSize"], record["ValueSize"]), (4, 8))
            self.assertEqual(record["PrevDigest"], record["Digest"])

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

    @unittest.skipIf(UNDER_WINE, "Windows has a registry of its own")
    def test_the_stand_in_says_once_which_directory_it_looked_for(self):
        hint = "without Windows, the registry is the directory tree under OV_REGISTRY_DIR"
        absent = self.registry.path(self.key + r"\absent")
        for env, missing in [(self.registry.env, f"directory {absent}"),
                             ({"OV_REGISTRY_DIR": ""}, "registry")]:
            with self.subTest(missing):
                run = self.start(
                    f"CacheDir cache\n{STDOUT_MODULE}<Module registry>\nPlugin hivewatch\n"
                    f"RegValue '{self.key}\\absent\\*'\nScanInterval 0.02\n</Module>", env)
                run.wait_for_log(FINISHED, 3)
                run.stop()
                self.assertEqual(run.logged(f"WARNING [registry] there is no {missing}: {hint}"),
                                 1, run.log_tail())
                self.assertEqual(run.logged("ERROR [registry] RegOpenKeyEx failed at"), 1)
                self.assertEqual(run.logged("WARNING"), 1, run.log_tail())


if __name__ == "__main__":
    unittest.main()
