#!/usr/bin/python3
"""A small Azure Log Analytics Data Collector endpoint that can be told to fail.

It checks each request's signature, date, Log-Type, length and JSON by itself. Run by hand, it
prints every record that it accepts as "TABLE JSON", and why it refused a request.
"""

import argparse
import base64
import collections
import contextlib
import dataclasses
import email.message
import email.utils
import hmac
import http.server
import itertools
import json
import re
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

WORKSPACE_ID = "00000000-0000-0000-0000-000000000000"
SHARED_KEY = "c2VjcmV0"
RESOURCE = "/api/logs"
MAX_DATE_ERROR = 15 * 60
MAX_DEPTH = 64
MAX_LENGTH = 30_000_000

FAULTS = {
    "ok": "no fault",
    "403": "answer 403 with an HTML page that quotes the signature",
    "429": "answer 429 with a JSON body",
    "500": "answer 500 without a body",
    "garbage": "answer with something that is not HTTP",
    "reset": "reset the connection in the middle of the request",
    "cut": "accept the records, but close in the middle of the answer",
    "silent": "never answer",
    "close": "accept the records with a 200 that has no length and ends with the connection",
    "continue": "accept the records with a 200 after a 100 Continue",
    "http10": "accept the records with an HTTP/1.0 200, and close",
}

ACCEPTED = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
ACCEPTED_UNTIL_CLOSE = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
ACCEPTED_AFTER_CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n" + ACCEPTED
ACCEPTED_BY_HTTP10 = b"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"
# As the service refuses a request for good, on a connection that goes on.
REFUSED_TABLE = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                 b"Content-Length: 51\r\n\r\n"
                 b'{"Error":"InvalidLogType","Message":"told to fail"}')
FORBIDDEN_PAGE = (b"<!DOCTYPE html><html><body><h3>Access denied</h3>"
                  b"<p>Told to fail.</p><p>Try again.</p><p>You signed with %s</p></body></html>")

@dataclasses.dataclass
class Request:
    """A request whose records were accepted."""

    target: str
    headers: email.message.Message
    records: list
    acknowledged: bool

    @property
    def table(self):
        return self.headers["Log-Type"]


class Refusal(Exception):
    """Its arguments are a status code and the reason."""


def require(condition, status, reason):
    if not condition:
        raise Refusal(status, reason)


def error_response(status, content_type="text/plain", body=b""):
    return (f"HTTP/1.1 {status} {http.HTTPStatus(status).phrase}\r\nConnection: close\r\n"
            f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body


def json_error_response(status, reason):
    return error_response(status, "application/json", json.dumps({"Error": reason}).encode())


def is_shallow(value, levels):
    if isinstance(value, dict):
        value = list(value.values())
    return not isinstance(value, list) or (
        levels > 0 and all(is_shallow(each, levels - 1) for each in value))


def parse_records(body):
    """Takes strict JSON in strict UTF-8, as the service does."""
    try:
        text = body.decode()
        records = json.loads(text, parse_constant=lambda name: require(False, 400, name),
                             parse_int=lambda digits: int(digits) if len(digits) < 99 else digits)
    except (ValueError, RecursionError) as error:
        raise Refusal(400, f"the body is not JSON: {error}") from error
    require(isinstance(records, list) and records and all(type(each) is dict for each in records),
            400, "the body is not an array of objects")
    require(is_shallow(records, MAX_DEPTH), 400, "the body is nested too deeply")
    return records


def is_recent(date):
    parts = email.utils.parsedate_tz(date)
    return parts is not None and abs(email.utils.mktime_tz(parts) - time.time()) <= MAX_DATE_ERROR


class Handler(http.server.BaseHTTPRequestHandler):
    """Serves one connection. After any failure it takes no further request from it."""

    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *_):
        pass

    def handle(self):
        with contextlib.suppress(OSError):
            super().handle()

    def do_POST(self):
        collector = self.server.collector
        try:
            length = self.single_header("Content-Length")
            require(length.isdecimal(), 400, "Content-Length is not a number")
            require(int(length) < MAX_LENGTH, 413, "the body is too large")
            if collector.refuses_table(self.headers["Log-Type"]):
                self.rfile.read(int(length))
                return self.wfile.write(REFUSED_TABLE)
            fault = collector.next_fault()
            if fault == "reset":
                self.rfile.read(int(length) // 2)
                return self.reset()
            body = self.rfile.read(int(length))
            if len(body) < int(length):
                return self.end_with(b"")
            self.check_head(collector, len(body))
            return self.answer(collector, parse_records(body), fault)
        except Refusal as refusal:
            status, reason = refusal.args
            collector.refuse(reason)
            return self.end_with(json_error_response(status, reason))

    def single_header(self, name):
        values = self.headers.get_all(name, [])
        require(len(values) == 1, 400, f"one {name} header is required")
        return values[0].strip()

    def check_head(self, collector, length):
        require(urllib.parse.urlsplit(self.path).path == RESOURCE, 404, "unknown path")
        require(self.single_header("Content-Type") == "application/json", 400, "bad Content-Type")
        require(re.fullmatch(r"[A-Za-z]\w*", self.single_header("Log-Type"), re.ASCII), 400,
                "bad Log-Type")
        date = self.single_header("x-ms-date")
        require(is_recent(date), 403, "x-ms-date is not a recent date")
        signed = f"POST\n{length}\napplication/json\nx-ms-date:{date}\n{RESOURCE}".encode()
        mac = hmac.digest(base64.b64decode(collector.shared_key), signed, "sha256")
        expected = b"SharedKey %s:%s" % (collector.workspace_id.encode(), base64.b64encode(mac))
        require(hmac.compare_digest(self.single_header("Authorization").encode(), expected), 403,
                "wrong signature")

    def answer(self, collector, records, fault):
        request = Request(self.path, self.headers, records, acknowledged=fault != "cut")
        if fault in ("ok", "close", "cut", "continue", "http10"):
            response = {"ok": ACCEPTED, "close": ACCEPTED_UNTIL_CLOSE, "cut": ACCEPTED[:20],
                        "continue": ACCEPTED_AFTER_CONTINUE, "http10": ACCEPTED_BY_HTTP10}[fault]
            if not collector.accept(request, lambda: self.wfile.write(response)):
                self.wait_for_close()
            elif fault not in ("ok", "continue"):
                self.end_with(b"")
        elif fault == "silent":
            self.wait_for_close()
        else:
            signature = self.headers["Authorization"].rpartition(":")[2].encode()
            self.end_with({"403": error_response(403, "text/html", FORBIDDEN_PAGE % signature),
                           "429": json_error_response(429, "told to fail"),
                           "500": error_response(500),
                           "garbage": b"\x00\xffnot HTTP at all\r\n\r\n"}[fault])

    def end_with(self, response):
        """Closing with bytes unread would reset the connection, and could destroy the response."""
        self.wfile.write(response)
        self.connection.shutdown(socket.SHUT_WR)
        self.wait_for_close()

    def wait_for_close(self):
        self.close_connection = True
        while self.connection.recv(65536):
            pass

    def reset(self):
        self.close_connection = True
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = False  # so that server_close waits for them

    def __init__(self, collector):
        self.collector = collector
        self.connections = set()
        super().__init__((collector.host, collector.port), Handler)

    def get_request(self):
        connection, address = super().get_request()
        if self.collector.tls:
            connection = self.collector.tls.wrap_socket(connection, server_side=True,
                                                        do_handshake_on_connect=False)
        self.connections.add(connection)
        self.collector.connections += 1
        return connection, address

    def shutdown_request(self, request):
        self.connections.discard(request)
        request.close()


class Collector:
    """The endpoint, served by threads of its own. `certificate` and `key` make it HTTPS.

    `requests` holds what it accepted and `refusals` why it refused something, unless `on_request`
    and `on_refusal` take them instead. `connections` counts the connections so far.
    """

    def __init__(self, port=0, host="127.0.0.1", workspace_id=WORKSPACE_ID, shared_key=SHARED_KEY,
                 certificate=None, key=None, on_request=None, on_refusal=None):
        self.host, self.port = host, port
        self.workspace_id, self.shared_key = workspace_id, shared_key
        self.tls = None
        if certificate:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(certificate, key)
        self.requests, self.refusals = [], []
        self.connections = 0
        self.refuse = on_refusal or self.refusals.append
        self._on_request = on_request or self.requests.append
        self._faults = collections.deque()
        self._refused_tables = collections.Counter()
        self._repeated_faults = itertools.repeat("ok")
        self._lock = threading.Lock()
        self._down = False
        self._server = None

    def start(self):
        """A start after a stop listens on the same port again."""
        self._down = False
        self._server = Server(self)
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, args=[0.02], daemon=True).start()
        return self

    def stop(self):
        """Stops listening and ends the open connections, as a server that goes down between two
        requests: an answer already sent still arrives, since a connection is closed only once the
        client has closed it (closing with bytes unread would reset it and destroy such answers),
        and a request that comes after is neither answered nor counted."""
        server, self._server = self._server, None
        if server:
            server.shutdown()
            with self._lock:
                self._down = True
                for connection in list(server.connections):
                    with contextlib.suppress(OSError):
                        socket.socket.shutdown(connection, socket.SHUT_WR)
            # A client that does not close on its own is cut off after a while.
            deadline = time.monotonic() + 10
            while server.connections and time.monotonic() < deadline:
                time.sleep(0.01)
            for connection in list(server.connections):
                with contextlib.suppress(OSError):
                    socket.socket.shutdown(connection, socket.SHUT_RD)
            server.server_close()

    __enter__ = start

    def __exit__(self, *_):
        self.stop()

    @property
    def url(self):
        scheme = "https" if self.tls else "http"
        return f"{scheme}://{self.host}:{self.port}{RESOURCE}?api-version=2016-04-01"

    def module(self, directives='TableName "Events"', name="azure"):
        """The configuration of a cloudout instance that sends to this endpoint."""
        return (f"<Module {name}>\nPlugin cloudout\nUrl {self.url}\nWorkspaceID {self.workspace_id}"
                f"\nSharedKey {self.shared_key}\n{directives}\n</Module>\n")

    @property
    def records(self):
        """Every record accepted so far, with those that were sent again."""
        return [record for request in list(self.requests) for record in request.records]

    def fail(self, *faults, repeat=False):
        """The next requests meet these FAULTS, one each; with `repeat`, round and round."""
        assert FAULTS.keys() >= set(faults), faults
        if repeat:
            self._repeated_faults = itertools.cycle(faults or ["ok"])
        else:
            self._faults.extend(faults)

    def refuse_table(self, table, times):
        """The next `times` requests for `table` are refused with a 400, whatever the faults say,
        and the connection goes on."""
        with self._lock:
            self._refused_tables[table] += times

    def refuses_table(self, table):
        with self._lock:
            if self._refused_tables[table] == 0:
                return False
            self._refused_tables[table] -= 1
            return True

    def next_fault(self):
        with self._lock:
            return self._faults.popleft() if self._faults else next(self._repeated_faults)

    def accept(self, request, respond):
        """The records count once the response has been sent; a stop does not come in between.
        False when the endpoint has been stopped, and neither happens."""
        with self._lock:
            if self._down:
                return False
            respond()
            self._on_request(request)
            return True


def print_request(request):
    for record in request.records:
        print(request.table, json.dumps(record))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="faults:\n" + "\n".join(f"  {name:9}{text}" for name, text in FAULTS.items()))
    parser.add_argument("--host", default="127.0.0.1", help="default: %(default)s")
    parser.add_argument("--port", type=int, default=8080, help="default: %(default)s; 0: any")
    parser.add_argument("--workspace-id", default=WORKSPACE_ID, help="default: %(default)s")
    parser.add_argument("--shared-key", default=SHARED_KEY, help="default: %(default)s")
    parser.add_argument("--certificate", metavar="PEM", help="serve HTTPS with this certificate")
    parser.add_argument("--key", metavar="PEM", help="its private key, if that is in another file")
    parser.add_argument("--fail", nargs="+", choices=FAULTS, default=[], metavar="FAULT",
                        help="what the first requests meet, one fault each")
    parser.add_argument("--repeat", action="store_true", help="go round the faults for ever")
    options = vars(parser.parse_args())
    faults, repeat = options.pop("fail"), options.pop("repeat")

    collector = Collector(**options, on_request=print_request,
                          on_refusal=lambda reason: print("refused:", reason, file=sys.stderr))
    collector.fail(*faults, repeat=repeat)
    try:
        collector.start()
    except OSError as error:
        sys.exit(f"couldn't listen on {collector.host}:{collector.port}: {error.strerror}")
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    with contextlib.suppress(KeyboardInterrupt):
        print("listening on", collector.url, file=sys.stderr)
        threading.Event().wait()
    collector.stop()


if __name__ == "__main__":
    main()
