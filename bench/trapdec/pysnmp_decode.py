"""pysnmp_decode.py FILE BINDINGS: the processor seconds in which pysnmp decodes an SNMPv2c trap."""

import sys
import time
import timeit
from pathlib import Path

from pyasn1.codec.ber import decoder
from pysnmp.proto.api import v2c

datagram = Path(sys.argv[1]).read_bytes()
layout = v2c.Message()


def decode():
    return decoder.decode(datagram, layout)[0]


bindings = v2c.apiTrapPDU.getVarBinds(v2c.apiMessage.getPDU(decode()))
if len(bindings) != int(sys.argv[2]):
    sys.exit(f"pysnmp found {len(bindings)} bindings")

COUNT = 200
print(min(timeit.repeat(decode, timer=time.process_time, number=COUNT, repeat=5)) / COUNT)
