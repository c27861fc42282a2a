"""How late signed traps arrive while unsigned bulk floods the port. Needs Debian's own Python.

    /usr/bin/python3 bench/trapdec/flood.py [SECONDS [MBIT [AUTH_ONLY]]]

runs build/release/bin/ovrun (or $OVRUN) with a trapdec instance that takes only signed traps
(AUTH_ONLY TRUE, the default) and a stdout output. For SECONDS (20) it sends over loopback, at
once, signed SNMPv3 traps at 100 a second, each carrying the time it was sent, and unsigned SNMPv2c
datagrams of about 60 KB (5,400 bindings) at MBIT megabits a second (20). It prints how many signed
traps arrived and how late, from sending to their line on ovrun's standard output.
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests/system"))

from pysnmp.proto import rfc1902  # noqa: E402

import traps  # noqa: E402

PROJECT = Path(__file__).resolve().parents[2]
PROGRAM = Path(os.environ.get("OVRUN", PROJECT / "build/release/bin/ovrun"))
SIGNED_PER_SECOND = 100
BULK_BINDINGS = 5400
SENT_AT = "1.3.6.1.4.1.32473.1"
USER = traps.User("alice", "alice signs", "alice hides", "sha1", "aes")


def bulk_datagram():
    bindings = [(f"1.3.{1 + i // 100}.{i % 100}", rfc1902.Integer32(i)) for i in range(BULK_BINDINGS)]
    return traps.encode_v2c(bindings)


def send_paced(port, per_second, make, until, counter):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        start = time.monotonic()
        while (now := time.monotonic()) < until:
            due = start + counter[0] / per_second
            if now < due:
                time.sleep(min(due - now, 0.01))
                continue
            sender.sendto(make(), ("127.0.0.1", port))
            counter[0] += 1


def main(seconds=20.0, mbit=20.0, auth_only="TRUE"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    config = (f"<Module snmp>\nPlugin trapdec\nAllowAuthenticatedOnly {auth_only}\n"
              f"{USER.section()}</Module>\n"
              f"<Module traps>\nPlugin udp\nListen 127.0.0.1:{port}\nInputType snmp\n</Module>\n"
              "<Module out>\nPlugin stdout\n</Module>\n")
    bulk = bulk_datagram()
    encoder = traps.V3Encoder(USER)
    delays = []
    unsigned_records = [0]
    with tempfile.TemporaryDirectory() as directory:
        Path(directory, "flood.conf").write_text(config)
        ovrun = subprocess.Popen([PROGRAM, "flood.conf"], cwd=directory, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)

        def read_records():
            for line in ovrun.stdout:
                record = json.loads(line)
                sent = record.get("iso.3.6.1.4.1.32473.1")
                if sent is None:
                    unsigned_records[0] += 1
                else:
                    delays.append(time.monotonic() - float(sent))

        reader = threading.Thread(target=read_records, daemon=True)
        reader.start()
        time.sleep(1)  # until it listens
        until = time.monotonic() + seconds
        signed, unsigned = [0], [0]
        signed_trap = lambda: encoder.encode([(SENT_AT, rfc1902.OctetString(str(time.monotonic())))])
        senders = [
            threading.Thread(target=send_paced,
                             args=(port, SIGNED_PER_SECOND, signed_trap, until, signed)),
            threading.Thread(target=send_paced,
                             args=(port, mbit * 1e6 / 8 / len(bulk), lambda: bulk, until, unsigned)),
        ]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        time.sleep(1)  # for the last to arrive
        ovrun.terminate()
        ovrun.wait(timeout=30)
        reader.join(timeout=30)

    delays.sort()
    quantile = lambda q: delays[min(len(delays) - 1, int(q * len(delays)))] * 1e3
    print(f"AllowAuthenticatedOnly {auth_only}, {seconds:.0f} s")
    print(f"unsigned: {unsigned[0]} datagrams of {len(bulk)} octets, "
          f"{unsigned[0] * len(bulk) * 8 / seconds / 1e6:.1f} Mbit/s; {unsigned_records[0]} records")
    print(f"signed: {signed[0]} sent, {len(delays)} arrived")
    if delays:
        print(f"delay: median {quantile(0.5):.2f} ms, 99th percentile {quantile(0.99):.2f} ms, "
              f"largest {delays[-1] * 1e3:.2f} ms, over 100 ms: {sum(d > 0.1 for d in delays)}")


if __name__ == "__main__":
    main(*(float(a) for a in sys.argv[1:3]), *sys.argv[3:4])
