"""cloudout beside trapdec in ovrun, while an address that cloudout connects to drops its SYNs, as a
firewall's black hole does. Needs Debian's own Python, with python3-pysnmp4."""

import socket
import time
import unittest

import traps
from collector import RESOURCE, SHARED_KEY, WORKSPACE_ID, Collector
from ovrun import STDOUT_MODULE, STOP_SIGNAL, OvrunTestCase, free_port

TRAPS = 3_000
RATE = 1_000  # a second
# Far below the 30 s that a connect may take, and above what starting and stopping take under Wine.
PROMPT = 10


class BlackHole:
    """A port that takes no connection and refuses none: the one place in its queue of connections
    is taken, so the system drops every SYN that comes then."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0), backlog=0)
        self.port = self._listener.getsockname()[1]
        self._filler = socket.create_connection(("127.0.0.1", self.port), timeout=5)

    def close(self):
        self._filler.close()
        self._listener.close()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}{RESOURCE}?api-version=2016-04-01"


def cloudout(*urls):
    lines = "".join(f"Url {url}\n" for url in urls)
    return (f"<Module azure>\nPlugin cloudout\n{lines}WorkspaceID {WORKSPACE_ID}\n"
            f'SharedKey {SHARED_KEY}\nTableName "Events"\n</Module>\n')


def send_paced(port, datagrams):
    """At RATE a second, in steps of 10 ms."""
    start = time.monotonic()
    step = RATE // 100
    for first in range(0, len(datagrams), step):
        traps.send(port, *datagrams[first:first + step])
        time.sleep(max(0.0, start + (first + step) / RATE - time.monotonic()))


class BlackHoleTest(OvrunTestCase):
    def setUp(self):
        super().setUp()
        hole = BlackHole()
        self.addCleanup(hole.close)
        self.hole = hole
        self.port = free_port(socket.SOCK_DGRAM)

    def start_beside(self, *urls):
        """ovrun with trapdec and cloudout, once it is ready. cloudout is still connecting then."""
        run = self.start(traps.receiver_config(self.port) + STDOUT_MODULE + cloudout(*urls))
        self.assertEqual(run.logged(f"connecting to 127.0.0.1:{self.hole.port}"), 1)
        self.assertEqual(run.logged("couldn't connect to"), 0, run.log_tail())
        return run

    def test_every_trap_arrives_while_cloudout_waits_for_the_black_hole_and_then_its_next_url(self):
        collector = self.enterContext(Collector())
        run = self.start_beside(self.hole.url, collector.url)
        sent = [traps.encode_v2c(request_id=n) for n in range(TRAPS)]
        send_paced(self.port, sent)

        expected = list(range(TRAPS))
        run.wait_for(lambda: len(run.records) >= TRAPS)
        self.assertEqual([record["SNMP.RequestID"] for record in run.records], expected)
        self.assertEqual(run.logged("couldn't connect to"), 0, "the traps took as long as a connect")
        run.wait_for(lambda: len(collector.records) >= TRAPS)
        self.assertEqual([record["SNMP.RequestID"] for record in collector.records], expected)
        self.assertEqual(run.logged(f"couldn't connect to 127.0.0.1:{self.hole.port}"), 1)
        self.assertEqual(collector.refusals, [])

    def test_a_stop_is_prompt_while_cloudout_connects(self):
        run = self.start_beside(self.hole.url)
        traps.send(self.port, traps.encode_v2c())
        run.wait_for(lambda: len(run.records) == 1)
        signalled = time.monotonic()
        run.stop(STOP_SIGNAL)
        self.assertLess(time.monotonic() - signalled, PROMPT)
        self.assertEqual(run.logged("stopped with 1 undelivered record(s)"), 1, run.log_tail())


if __name__ == "__main__":
    unittest.main()
