"""cloudout in ovrun, against the Data Collector endpoint."""

import contextlib
import socket
import socketserver
import subprocess
import threading
import time
import unittest

from collector import SHARED_KEY, Collector
from ovrun import PROJECT, STDIN_MODULE, OvrunTestCase, free_port, wait_until

EVENTS = 'TableName "Events"\nReconnect 1\n'
TABLE_FROM_LINE = 'TableName field("Message")\n'


def numbered(start, end):
    return b"".join(b'{"n":%d}\n' % n for n in range(start, end))


def acknowledged(collector):
    return [record for request in list(collector.requests) if request.acknowledged
            for record in request.records]


def is_listening(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port)):
        return True
    return False


class ClosingHandler(socketserver.BaseRequestHandler):
    def handle(self):
        pass


class CloudoutTest(OvrunTestCase):
    def collector(self, **options):
        return self.enterContext(Collector(**options))

    def expect_numbers(self, run, collector, start, end):
        run.wait_for(lambda: len(acknowledged(collector)) >= end - start)
        numbers = [record["n"] for record in acknowledged(collector)]
        self.assertTrue(numbers == list(range(start, end)), f"{len(numbers)} records are not those")
        self.assertEqual(collector.refusals, [])

    def certificate(self, name="cert"):
        subprocess.run(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
            f"/CN=collector -addext subjectAltName=IP:127.0.0.1 -keyout {name}.key -out {name}.pem"
            .split(), cwd=self.directory, check=True, capture_output=True)
        return {"certificate": self.directory / f"{name}.pem",
                "key": self.directory / f"{name}.key"}

    def deliver_through_every_fault(self, collector, directives=""):
        collector.fail("ok", "403", "ok", "429", "500", "ok", "garbage", "reset", "cut", "close",
                       "continue", "http10")
        run = self.start("LogLevel debug\n" + STDIN_MODULE + collector.module(EVENTS + directives))
        run.send(numbered(0, 70_000))
        collector.stop()
        run.wait_for_log("couldn't connect to")
        collector.start()
        run.send(numbered(70_000, 100_000))
        self.expect_numbers(run, collector, 0, 100_000)
        self.assertEqual(sum(not request.acknowledged for request in collector.requests), 1)
        for text in ["Azure error response: [403 Forbidden] Access denied Told to fail. Try again. "
                     "You signed with ***",
                     'Azure error response: [429 Too Many Requests] {"Error": "told to fail"}',
                     ": '500 Internal Server Error'", "Invalid HTTP version in status line"]:
            self.assertEqual(run.logged(text), 1, text)
        self.assertEqual(run.logged(SHARED_KEY) + run.logged("SharedKey"), 0)

    def test_records_arrive_complete_and_in_order_through_every_fault(self):
        self.deliver_through_every_fault(self.collector())

    def test_they_do_over_https_too(self):
        self.deliver_through_every_fault(self.collector(**self.certificate()),
                                         "HTTPSCAFile cert.pem")

    def test_no_line_stops_the_ones_behind_it(self):
        lines = [b'{"a":1} //}', b'{"a":1} /*}', b'{"a":/*x*/"b"}', b'{"a":1 /* } */}',
                 b'{"a":1} "}', b'{"a":"\xc0\x80"}', b'{\f"a":1}', b"\x00\xff\\",
                 b'{"a":' * 100_000 + b"1" + b"}" * 100_000, b"x" * 3_000_000]
        collector = self.collector()
        run = self.start(STDIN_MODULE + collector.module())
        run.send(b"\n".join([*lines, b"", b'{"a":1}\n']))
        run.wait_for(lambda: len(collector.records) == len(lines) + 2 or collector.refusals)
        self.assertEqual(collector.refusals, [])
        self.assertTrue(collector.records == [
            *({"raw_event": line.decode("latin-1")} for line in lines), {"Message": ""}, {"a": 1}])

    def test_a_backlog_goes_out_in_requests_that_the_service_takes(self):
        collector = self.collector()
        collector.stop()
        run = self.start(STDIN_MODULE + collector.module(EVENTS))
        line = b'{"n":%d,"pad":"' + b"x" * 1_000_000 + b'"}\n'
        run.send(b"".join(line % n for n in range(40)))
        # Reading standard input takes less time than that.
        run.wait_for_log("couldn't connect to", count=3)
        collector.start()
        self.expect_numbers(run, collector, 0, 40)
        lengths = [int(request.headers["Content-Length"]) for request in collector.requests]
        self.assertGreaterEqual(len(lengths), 2)
        self.assertLess(max(lengths), 30_000_000)

    def test_table_runs_of_every_length_arrive_once_in_order_through_every_fault(self):
        # A run now and then is for a table that the service refuses for a while, on connections
        # that go on and answer the later requests.
        tables = [f"T{run % 7}" if run % 97 != 50 else "Refused"
                  for run in range(100_000) for _ in range(run % 61 + 1)][:200_000]
        collector = self.collector()
        collector.refuse_table("Refused", times=8)
        faults = ["500", "429", "403", "garbage", "reset", "cut", "continue", "http10", "close"]
        collector.fail(*(each for fault in faults for each in ["ok"] * 30 + [fault]))
        collector.fail("ok", "ok", "continue", repeat=True)
        run = self.start(STDIN_MODULE + collector.module(TABLE_FROM_LINE + "Reconnect 1"))
        run.send("\n".join([*tables[:120_000], ""]).encode())
        run.wait_for(lambda: len(acknowledged(collector)) >= 60_000)
        collector.stop()
        down = run.logged("couldn't connect to")
        run.wait_for_log("couldn't connect to", count=down + 20)
        collector.start()
        run.send("\n".join([*tables[120_000:], ""]).encode())
        run.wait_for(lambda: len(acknowledged(collector)) >= len(tables), timeout=600)
        # Every record is stored once: those of the refused table after their turn, those of the
        # others in order. Only the one request whose answer a cut took may be stored twice.
        stored = [(request.table, record["raw_event"]) for request in collector.requests
                  if request.acknowledged for record in request.records]
        self.assertEqual(len(stored), len(tables))
        self.assertTrue([each for each in stored if each[0] != "Refused"]
                        == [(table, table) for table in tables if table != "Refused"])
        self.assertTrue(sorted(stored) == sorted(zip(tables, tables)))
        self.assertEqual(sum(not request.acknowledged for request in collector.requests), 1)
        self.assertEqual(collector.refusals, [])
        self.assertEqual(run.logged("[400 Bad Request] {\"Error\":\"InvalidLogType\""), 8)
        self.assertEqual(run.logged("You signed with ***"), 1)
        self.assertEqual(run.logged("[429 Too Many Requests]"), 1)
        self.assertEqual(run.logged("dropped a record"), 0)

    def test_changing_table_names_keep_their_order_across_failures(self):
        tables = [f"T{n // 3}" for n in range(6000)]
        collector = self.collector()
        collector.fail(*["ok"] * 300, "500", *["ok"] * 300, "close")
        run = self.start(STDIN_MODULE + collector.module(TABLE_FROM_LINE))
        run.send("\n".join([*tables[:100], "no table", *tables[100:], ""]).encode())
        run.wait_for(lambda: len(collector.records) >= len(tables))
        self.assertTrue([(request.table, record["raw_event"]) for request in collector.requests
                         for record in request.records] == list(zip(tables, tables)))
        self.assertEqual(run.logged("'TableName' contains invalid characters"), 1)

    def test_a_proxy_carries_the_requests(self):
        port = free_port()
        (self.directory / "proxy.conf").write_text(f"Listen 127.0.0.1\nPort {port}\nTimeout 60\n")
        proxy = self.enterContext(subprocess.Popen(
            ["tinyproxy", "-d", "-c", "proxy.conf"], cwd=self.directory, stdout=subprocess.DEVNULL))
        self.addCleanup(proxy.kill)
        wait_until(lambda: is_listening(port))
        collector = self.collector()
        run = self.start(STDIN_MODULE + collector.module(
            f'TableName "Events"\nProxy 127.0.0.1:{port}\nQueueLimit 1000'))
        run.send(numbered(0, 4000))
        self.expect_numbers(run, collector, 0, 4000)
        self.assertTrue(all("tinyproxy" in each.headers["Via"] for each in collector.requests))

    def test_the_second_url_takes_over_when_the_first_is_down(self):
        first, second = self.collector(), self.collector()
        run = self.start(STDIN_MODULE + first.module(f"{EVENTS}Url {second.url}"))
        run.send(numbered(0, 100))
        self.expect_numbers(run, first, 0, 100)
        first.stop()
        run.send(numbered(100, 200))
        self.expect_numbers(run, second, 100, 200)

    def test_the_second_url_takes_over_from_a_first_that_takes_connections_but_never_answers(self):
        second = self.collector(**self.certificate())
        closing = self.enterContext(socketserver.TCPServer(("127.0.0.1", 0), ClosingHandler))
        threading.Thread(target=closing.serve_forever, args=[0.02], daemon=True).start()
        self.addCleanup(closing.shutdown)
        firsts = {"a refused certificate": self.collector(**self.certificate("other")).url,
                  "no TLS": self.collector().url.replace("http:", "https:"),
                  "a close before any byte": f"https://127.0.0.1:{closing.server_address[1]}/"}
        for fault, url in firsts.items():
            with self.subTest(fault):
                run = self.start(STDIN_MODULE + second.module(
                    'TableName "Events"\nHTTPSCAFile cert.pem').replace(
                        f"Url {second.url}", f"Url {url}\nUrl {second.url}"))
                run.send(numbered(0, 10))
                self.expect_numbers(run, second, 0, 10)
                self.assertEqual(run.logged(f"connecting to 127.0.0.1:{second.port}"), 1)
                self.assertEqual(run.logged("INFO [azure] connecting to"), 2)
                self.assertEqual(run.logged("reconnecting in 1 sec"), 1)
                second.requests.clear()

    def test_the_configuration_can_call_both_procedures(self):
        collector = self.collector()
        run = self.start(
            "<Module in>\nPlugin stdin\nEvery 2 azure->reconnect()\n</Module>\n" + collector.module(
                EVENTS + 'OnRecord azure->add_http_header("X-Line", field("Message"))'))
        run.wait_for(lambda: collector.connections >= 2)
        run.send(b"north\n")
        run.wait_for(lambda: collector.requests)
        self.assertEqual(collector.requests[0].headers["X-Line"], "north")

    def test_a_reconnect_every_second_beside_a_delay_of_one_second_loses_and_repeats_nothing(self):
        collector = self.collector()
        run = self.start(STDIN_MODULE + collector.module(EVENTS + "Every 1 azure->reconnect()"))
        # Over many connections, so that the call's timer and the reconnect's fall due together.
        for start in range(0, 20_000, 400):
            run.send(numbered(start, start + 400))
            time.sleep(0.3)
        self.expect_numbers(run, collector, 0, 20_000)
        self.assertGreaterEqual(collector.connections, 5)
        # No connect was ended before it had finished.
        steps = [line for line in run.log
                 if any(step in line for step in ["connecting to", "connected to", "reconnecting in"])]
        self.assertFalse([pair for pair in zip(steps, steps[1:])
                          if "connecting to" in pair[0] and "reconnecting in" in pair[1]])

    def test_the_example_delivers_a_line(self):
        collector = self.collector()
        example = (PROJECT / "examples/cloudout.conf").read_text()
        run = self.start(example.replace("127.0.0.1:8080", f"127.0.0.1:{collector.port}"))
        run.send(numbered(0, 1))
        self.expect_numbers(run, collector, 0, 1)


if __name__ == "__main__":
    unittest.main()
