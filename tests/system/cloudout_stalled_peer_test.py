"""cloudout in ovrun against a peer that takes a connection and never reads from it, so that its
window closes, with time sped up by libfaketime."""

import datetime
import glob
import re
import socket
import threading
import unittest

from collector import RESOURCE, SHARED_KEY, WORKSPACE_ID
from ovrun import STDIN_MODULE, UNDER_WINE, OvrunTestCase

SPEED = 20
LIBFAKETIME = next(iter(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")), None)
# Far more than the buffers of both ends hold.
RECORD = b"x" * 12_000_000 + b"\n"
DROPPED = "has taken no data for 300 sec - disconnecting"


class Sink:
    """Takes connections, keeps them open and reads nothing."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
        self.port = self._listener.getsockname()[1]
        self._connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self._connections.append(self._listener.accept()[0])
            except OSError:
                return

    def close(self):
        self._listener.close()
        for connection in self._connections:
            connection.close()


def logged_at(line):
    return datetime.datetime.fromisoformat(line.split()[0].rstrip("Z"))


@unittest.skipIf(UNDER_WINE or not LIBFAKETIME, "needs libfaketime, which Wine ignores")
class StalledPeerTest(OvrunTestCase):
    def test_a_peer_that_takes_nothing_is_dropped_after_five_minutes(self):
        sink = Sink()
        self.addCleanup(sink.close)
        module = (f"<Module azure>\nPlugin cloudout\n"
                  f"Url http://127.0.0.1:{sink.port}{RESOURCE}?api-version=2016-04-01\n"
                  f"WorkspaceID {WORKSPACE_ID}\nSharedKey {SHARED_KEY}\nTableName \"Events\"\n"
                  "</Module>\n")
        # ASan wants to be the first library, and faketime's is.
        run = self.start("LogLevel debug\n" + STDIN_MODULE + module,
                         env={"LD_PRELOAD": LIBFAKETIME, "FAKETIME": f"+0 x{SPEED}",
                              "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=1"})
        run.send(RECORD)
        run.wait_for(lambda: run.logged(DROPPED) > 0, timeout=900 // SPEED + 30)
        lines = run.log
        waiting = next(line for line in lines if re.search(r"sent less \(\d+\) than requested", line))
        dropped = next(line for line in lines if DROPPED in line)
        waited = (logged_at(dropped) - logged_at(waiting)).total_seconds()
        # A second of a busy machine is SPEED seconds here.
        self.assertTrue(300 <= waited < 300 + 3 * SPEED, f"dropped after {waited} s")


if __name__ == "__main__":
    unittest.main()
