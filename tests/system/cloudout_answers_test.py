"""cloudout meets answers that are framed well but unusual, directly and through tinyproxy: each
acknowledges its request once, so each record arrives once."""

import contextlib
import gzip
import json
import socket
import socketserver
import subprocess
import threading
import unittest

from collector import SHARED_KEY, WORKSPACE_ID
from ovrun import STDIN_MODULE, OvrunTestCase, free_port, wait_until

# Each answer, and whether the endpoint closes the connection after it: an answer without a
# length, a coding or "Connection: close" runs to the close.
ZIPPED = gzip.compress(b'{"accepted": true}')
ANSWERS = {
    "a chunk extension": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          b"2;q=1\r\nok\r\n0;last\r\n\r\n", False),
    "x-gzip": (b"HTTP/1.1 200 OK\r\nContent-Encoding: x-gzip\r\nContent-Length: %d\r\n\r\n"
               % len(ZIPPED) + ZIPPED, False),
    "multipart without a boundary": (b"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed\r\n"
                                     b"Content-Length: 8\r\n\r\naccepted", False),
    "multipart without a delimiter": (b"HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; "
                                      b"boundary=b\r\nContent-Length: 8\r\n\r\naccepted", False),
    "a body up to the close": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\naccepted",
                               True),
}
ERROR_PAGE = b"HTTP/1.1 503 Busy\r\nContent-Type: text/plain\r\n\r\nthe text of the error page"
WAVES = 3
RECORDS_PER_WAVE = 20


class Endpoint(socketserver.ThreadingTCPServer):
    """Takes each request's records and answers with the answers given, round and round."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, answers):
        self.answers = answers
        self.records = []
        self.answered = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, args=[0.02], daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/api/logs?api-version=2016-04-01"

    def module(self, directives=""):
        return (f"<Module azure>\nPlugin cloudout\nUrl {self.url}\nWorkspaceID {WORKSPACE_ID}\n"
                f'SharedKey {SHARED_KEY}\nTableName "Events"\nReconnect 1\n{directives}\n'
                "</Module>\n")

    def next_answer(self, records):
        with self.lock:
            answer = self.answers[self.answered % len(self.answers)]
            self.answered += 1
            if answer[0].startswith(b"HTTP/1.1 200"):
                self.records.extend(records)
            return answer


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        with contextlib.suppress(OSError):
            while self.serve_one():
                pass

    def serve_one(self):
        head = {}
        if not self.rfile.readline():
            return False
        while (line := self.rfile.readline()) not in (b"\r\n", b""):
            name, _, value = line.decode("latin-1").partition(":")
            head[name.strip().lower()] = value.strip()
        body = self.rfile.read(int(head.get("content-length", "0")))
        answer, closes = self.server.next_answer(json.loads(body))
        self.wfile.write(answer)
        if closes:
            # Closing with bytes unread would reset the connection and destroy the answer.
            self.connection.shutdown(socket.SHUT_WR)
            while self.connection.recv(65536):
                pass
        return not closes


def numbered(start, end):
    return b"".join(b'{"n":%d}\n' % n for n in range(start, end))


class CloudoutAnswersTest(OvrunTestCase):
    def endpoint(self, *answers):
        endpoint = Endpoint(list(answers))
        self.addCleanup(endpoint.server_close)
        self.addCleanup(endpoint.shutdown)
        return endpoint

    def proxy(self):
        port = free_port()
        (self.directory / "proxy.conf").write_text(f"Listen 127.0.0.1\nPort {port}\nTimeout 60\n")
        proxy = self.enterContext(subprocess.Popen(
            ["tinyproxy", "-d", "-c", "proxy.conf"], cwd=self.directory, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        self.addCleanup(proxy.kill)

        def is_listening():
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port)):
                return True
            return False

        wait_until(is_listening)
        return f"Proxy 127.0.0.1:{port}"

    def expect_each_record_once(self, answer, directives=""):
        endpoint = self.endpoint(answer)
        run = self.start(STDIN_MODULE + endpoint.module(directives))
        # In waves, so that several requests meet the answer, each on a connection that has
        # already carried one.
        for wave in range(WAVES):
            end = (wave + 1) * RECORDS_PER_WAVE
            run.send(numbered(wave * RECORDS_PER_WAVE, end))
            run.wait_for(lambda end=end: len(endpoint.records) >= end)
        self.assertEqual([record["n"] for record in endpoint.records],
                         list(range(WAVES * RECORDS_PER_WAVE)))
        self.assertEqual(run.logged("Invalid HTTP response"), 0)
        self.assertEqual(run.logged("unexpected data received"), 0)

    def test_each_answer_acknowledges_its_request_once(self):
        for name, answer in ANSWERS.items():
            with self.subTest(name):
                self.expect_each_record_once(answer)

    def test_each_answer_acknowledges_its_request_once_through_a_proxy(self):
        for name, answer in ANSWERS.items():
            with self.subTest(name):
                self.expect_each_record_once(answer, self.proxy())

    def test_an_error_page_up_to_the_close_is_logged_whole(self):
        for directives in ("", self.proxy()):
            with self.subTest(directives or "directly"):
                # The lines may reach cloudout in more than one round, which would meet the
                # error page again, round and round: it comes once, and then only good answers.
                endpoint = self.endpoint((ERROR_PAGE, True), *[ANSWERS["a chunk extension"]] * 10)
                run = self.start(STDIN_MODULE + endpoint.module(directives))
                run.send(numbered(0, 10))
                run.wait_for(lambda: len(endpoint.records) >= 10)
                self.assertEqual([record["n"] for record in endpoint.records], list(range(10)))
                self.assertEqual(
                    run.logged("Azure error response: [503 Busy] the text of the error page"), 1)


if __name__ == "__main__":
    unittest.main()
