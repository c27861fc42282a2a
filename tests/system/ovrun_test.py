"""ovrun itself: its built-in modules, its errors, and how it ends."""

import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import time
import unittest
from pathlib import Path

from ovrun import (LAUNCHER, PROGRAM, PROJECT, SOUND, STDIN_MODULE, STDOUT_MODULE, STOP_SIGNAL,
                   TIMEOUT, UNDER_WINE, Ovrun, OvrunTestCase, wait_until)

LIBRARY_SUFFIX = ".dll" if UNDER_WINE else ".so"


def processor_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# Part of every 64-bit Windows: all else that the shipped files import must be shipped with them.
WINDOWS_DLLS = {"advapi32.dll", "crypt32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll",
                "mswsock.dll", "rpcrt4.dll", "shell32.dll", "user32.dll", "ws2_32.dll"}


def windows_headers(library):
    return subprocess.check_output(["x86_64-w64-mingw32-objdump", "-p", library], text=True)


def imported_dlls(headers):
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}


def exported_symbols(library):
    if UNDER_WINE:
        table = windows_headers(library).partition("[Ordinal/Name Pointer] Table")[2]
        names = table.partition("\n\n")[0]
        return re.findall(r"\] (\S+)", names)
    return subprocess.check_output(
        ["nm", "--dynamic", "--defined-only", "--format=just-symbols", library], text=True).split()


class OvrunTest(OvrunTestCase):
    def test_lines_become_records_and_the_end_of_input_does_not_end_the_run(self):
        run = self.start(STDIN_MODULE + STDOUT_MODULE)
        long_line = "x" * 200_000
        run.send(b'one\r\n\n"\xff\x00\n' + long_line.encode() + b"\nunfinished")
        run.process.stdin.close()
        self.assertEqual([record["Message"] for record in run.wait_for_records(5)],
                         ["one", "", '"\xff\x00', long_line, "unfinished"])
        self.assertIsNone(run.process.poll())
        run.stop(signal.SIGINT)

    def test_a_small_queue_loses_nothing(self):
        run = self.start(STDIN_MODULE + "<Module out>\nPlugin stdout\nQueueLimit 7\n</Module>")
        run.send(b"".join(b"%d\n" % i for i in range(20_000)))
        self.assertEqual([int(record["Message"]) for record in run.wait_for_records(20_000)],
                         list(range(20_000)))

    def test_records_that_cannot_be_written_stay_queued_until_a_signal_stops_the_run(self):
        # A hang-up is what a run gets when its terminal closes. A pipe that was full when its
        # reader went is never writable again, only in error.
        hang_up = [] if UNDER_WINE else [(signal.SIGHUP, False)]
        for how, full in [(STOP_SIGNAL, False), (STOP_SIGNAL, True), *hang_up]:
            with self.subTest(how=how.name, full=full):
                reading_end, writing_end = os.pipe()
                if full:
                    os.set_blocking(writing_end, False)
                    try:
                        while True:
                            os.write(writing_end, b"x" * 4096)
                    except BlockingIOError:
                        pass
                    os.set_blocking(writing_end, True)
                os.close(reading_end)
                try:
                    run = self.start(STDIN_MODULE + STDOUT_MODULE, stdout=writing_end)
                finally:
                    os.close(writing_end)
                run.send(b"one\ntwo\nthree\n")
                run.wait_for_log("ERROR [out] couldn't write to standard output")
                run.stop(how)
                self.assertEqual(run.logged("WARNING [out] stopped with 3 undelivered record(s)"),
                                 1, run.log_tail())

    @unittest.skipIf(UNDER_WINE, "Windows has no hang-up signal")
    def test_a_run_started_to_outlive_its_terminal_goes_on_after_a_hang_up(self):
        run = self.start(STDIN_MODULE + STDOUT_MODULE, ignored_signals=[signal.SIGHUP])
        run.process.send_signal(signal.SIGHUP)
        run.send(b"still here\n")
        self.assertEqual(run.wait_for_records(1)[0]["Message"], "still here")

    @unittest.skipIf(UNDER_WINE, "it would measure Wine")
    def test_an_idle_run_sleeps(self):
        waiting, ended = (self.start(STDIN_MODULE + STDOUT_MODULE) for _ in range(2))
        ended.process.stdin.close()
        before = [processor_seconds(run.process.pid) for run in (waiting, ended)]
        time.sleep(1)
        for run, seconds in zip((waiting, ended), before):
            self.assertLess(processor_seconds(run.process.pid) - seconds, 0.03)

    def test_a_bad_configuration_is_reported_with_file_and_line(self):
        for directives, message in [
            ("Plugin absent", "test.conf:2: couldn't load plug-in 'absent'"),
            ("Plugin ../up", "test.conf:2: '../up' is not the name of a plug-in"),
            ("Plugin stdout\nColour red", "test.conf:3: invalid keyword: Colour"),
            ("Plugin udp\nListen 127.0.0.1", "test.conf:3: one 'Listen' with an address"),
            ("Plugin udp\nListen 127.0.0.1:1", "test.conf:2: udp needs 'Listen' and 'InputType'"),
        ]:
            with self.subTest(directives):
                status, messages = self.check(f"<Module a>\n{directives}\n</Module>")
                self.assertEqual(status, 1)
                self.assertTrue(messages.startswith(message), messages)
                self.assertNotIn("Sanitizer", messages)
        self.assertEqual(self.check(STDOUT_MODULE), (0, SOUND))

    def test_a_call_of_another_modules_private_procedure_is_refused_at_its_line(self):
        cloudout = ("<Module azure>\nPlugin cloudout\nUrl http://127.0.0.1:9/api/logs\n"
                    "WorkspaceID 00000000-0000-0000-0000-000000000000\nSharedKey c2VjcmV0\n"
                    "TableName 'T'\n</Module>\n")
        registry = ("CacheDir cache\n<Module registry>\nPlugin hivewatch\n"
                    "RegValue 'HKLM\\Software\\A\\*'\n")
        for config, message in [
            (f"{registry}</Module>\n<Module out>\nPlugin stdout\nEvery 1 registry->start_scan()\n"
             "</Module>\n",
             "test.conf:8: private procedure registry->start_scan() called from out"),
            (f"{cloudout}<Module out>\nPlugin stdout\n"
             "OnRecord azure->add_http_header('X-A', 'b')\n</Module>\n",
             "test.conf:10: private procedure azure->add_http_header() called from out"),
        ]:
            with self.subTest(message):
                status, messages = self.check(config)
                self.assertEqual(status, 1, messages)
                self.assertTrue(messages.startswith(message), messages)
        # Its own instance may call it, and any module a public one.
        for config in [f"{registry}Every 1 registry->start_scan()\n</Module>\n",
                       f"{cloudout}<Module out>\nPlugin stdout\nEvery 1 azure->reconnect()\n"
                       "</Module>\n"]:
            self.assertEqual(self.check(config), (0, SOUND))

    def test_a_configuration_that_cannot_be_read_is_reported_with_the_reason(self):
        (self.directory / "folder").mkdir()
        # The bare verb would name no fault to mend: the system's reason follows it.
        for argument, message in [("folder", r"^folder: couldn't read it; \S"),
                                  ("absent.conf", r"^absent\.conf: no such file\s*$")]:
            with self.subTest(argument):
                done = subprocess.run([*LAUNCHER, PROGRAM, "--check", argument], cwd=self.directory,
                                      capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(done.returncode, 1)
                self.assertRegex(done.stderr, message)

    def test_a_module_that_cannot_start_is_reported_with_file_and_line(self):
        # A port that is taken. (Wine binds to an address that the machine lacks, so that is no
        # failure everywhere.)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
            taken.bind(("127.0.0.1", 0))
            port = taken.getsockname()[1]
            config = f"<Module traps>\nPlugin udp\nListen 127.0.0.1:{port}\nInputType x\n</Module>\n"
            run = Ovrun(f"<Module x>\nPlugin trapdec\n</Module>\n{STDOUT_MODULE}{config}",
                        self.directory)
            self.assertEqual(run.wait(), 1)
        self.assertTrue(run.log[-1].startswith(
            f"test.conf:7: traps couldn't start: couldn't listen on 127.0.0.1:{port}; "), run.log)
        self.assertEqual(run.logged("INFO ready") + run.logged("Sanitizer"), 0, run.log)

    @unittest.skipIf(UNDER_WINE, "Wine needs threads and descriptors of its own")
    def test_a_run_that_the_system_denies_threads_or_descriptors_says_why_it_ended(self):
        # A default stack larger than any machine's memory makes every thread fail to start,
        # the log's own too. Too few descriptors fail it at one step or another: UBSan's check of
        # a dynamic type needs a pipe of its own, so that build would report its own failures.
        cases = [(resource.RLIMIT_STACK, 1 << 36)]
        if b"__ubsan_handle_dynamic_type_cache_miss" not in PROGRAM.read_bytes():
            cases += [(resource.RLIMIT_NOFILE, count) for count in range(4, 12)]
        failed = 0
        for limit, value in cases:
            with self.subTest(limit=limit, value=value):
                run = Ovrun(STDIN_MODULE + STDOUT_MODULE, self.directory, limits={limit: value})
                wait_until(lambda: run.logged("INFO ready") or run.process.poll() is not None)
                run.process.send_signal(STOP_SIGNAL)
                status = run.wait()
                if status != 0:
                    failed += 1
                    self.assertRegex("".join(run.log[-1:]), r" ERROR .*(Resource temporarily unavailable|"
                                                  r"Too many open files)$", run.log)
        self.assertGreater(failed, 0)

    def test_the_version_is_the_one_that_the_build_sets(self):
        version = re.search(r"project\(\S+ VERSION (\S+)",
                            (PROJECT / "CMakeLists.txt").read_text()).group(1)
        said = subprocess.run([*LAUNCHER, PROGRAM, "--version"], capture_output=True, text=True,
                              check=True, timeout=TIMEOUT).stdout
        self.assertEqual(said.replace("\r", ""), f"ovrun {version}\n")

    def test_the_examples_pass_the_check(self):
        shutil.copytree(PROJECT / "examples", self.directory / "examples")
        for example in [*PROJECT.glob("examples/*.conf"), *PROJECT.glob("examples/complete/*")]:
            with self.subTest(example.name):
                self.assertEqual(self.check(example.read_text()), (0, SOUND))
        # The README's, with its placeholders, on a machine that lacks its MIB directory.
        readme = (PROJECT / "README.md").read_text().partition("## A configuration for real use")[2]
        status, messages = self.check(readme.split("```")[1])
        self.assertEqual((status, messages.splitlines()[-1]), (0, SOUND), messages)

    def test_a_library_without_a_descriptor_is_refused(self):
        copy = shutil.copytree(PROGRAM.parent, self.directory / "bin")
        shutil.copy(copy / f"libov-0{LIBRARY_SUFFIX}", copy / f"other{LIBRARY_SUFFIX}")
        status, messages = self.check("<Module a>\nPlugin other\n</Module>",
                                      program=copy / PROGRAM.name)
        self.assertEqual(status, 1)
        self.assertIn("is not a plug-in: it has no descriptor 'ov_other_module'", messages)

    def test_each_plug_in_exports_its_descriptor_alone(self):
        for library in PROGRAM.parent.glob("*" + LIBRARY_SUFFIX):
            if not library.name.startswith(("lib", "zlib")):
                self.assertEqual(exported_symbols(library), [f"ov_{library.stem}_module"])

    @unittest.skipUnless(UNDER_WINE, "only Windows has DLLs to ship")
    def test_the_folder_holds_all_that_windows_lacks(self):
        shipped = {library.name.lower() for library in PROGRAM.parent.glob("*.dll")}
        for library in [PROGRAM, *PROGRAM.parent.glob("*.dll")]:
            self.assertLessEqual(imported_dlls(windows_headers(library)) - shipped, WINDOWS_DLLS,
                                 library.name)
        # The registry and the certificate store are Windows's own, not the stand-ins.
        for plugin, dll, call in [("hivewatch", "advapi32.dll", "RegOpenKeyExW"),
                                  ("cloudout", "crypt32.dll", "PFXExportCertStoreEx")]:
            headers = windows_headers(PROGRAM.parent / f"{plugin}.dll")
            self.assertIn(dll, imported_dlls(headers))
            self.assertIn(call, headers)


if __name__ == "__main__":
    unittest.main()
