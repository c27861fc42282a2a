"""All three plug-ins in one ovrun, with nothing but this machine. scripts/run starts it."""

import json
import shutil
import socket
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests/system"))

from pysnmp.proto.rfc1902 import Integer32, OctetString

import traps
from collector import Collector
from ovrun import PROJECT, Ovrun, free_port
from registry import DirectoryRegistry

KEY = r"HKLM\Software\Example"
OVERHEATED, DOOR_OPENED, RACK_NAME, TEMPERATURE, DOOR = (
    f"{traps.ENTERPRISE}.{arcs}" for arcs in ["0.1", "0.2", "1.1.0", "1.2.0", "1.3.0"])
TRAP_NAME = "SNMPv2-MIB::snmpTrapOID.0"
SECONDS_PER_STEP = 10


def configuration(trap_port, collector):
    receiver = traps.receiver_config(trap_port, "mibdir mibs\n" + traps.EXAMPLE_USER.section())
    return f"""
CacheDir cache
{receiver}
<Module registry>
    Plugin        hivewatch
    RegValue      '{KEY}\\*'
    ScanInterval  0.2
</Module>
{collector.module()}"""


def expect(run, collector, fields):
    """Waits for the next record to be accepted, prints it, and fails unless it has these fields."""
    run.wait_for(lambda: collector.requests, SECONDS_PER_STEP)
    request = collector.requests.pop(0)
    for record in request.records:
        print(f"    accepted into {request.table}: {json.dumps(record)}")
    if len(request.records) != 1 or not fields.items() <= request.records[0].items():
        raise AssertionError(f"one record with {fields} was expected")


def show_traps(run, collector, port):
    rack = (RACK_NAME, OctetString("rack-7"))
    print("Sending an SNMPv2c trap; trapdec names its OIDs from examples/mibs")
    traps.send(port, traps.encode_v2c([rack, (TEMPERATURE, Integer32(61))], OVERHEATED, 4200))
    expect(run, collector, {TRAP_NAME: "EXAMPLE-MIB::exampleOverheated",
                            "EXAMPLE-MIB::exampleTemperature.0": 61})

    print("Sending an SNMPv3 trap, signed with SHA-1 and encrypted with AES")
    encoder = traps.V3Encoder(traps.EXAMPLE_USER)
    traps.send(port, encoder.encode([rack, (DOOR, Integer32(2))], DOOR_OPENED, 4300))
    expect(run, collector, {TRAP_NAME: "EXAMPLE-MIB::exampleDoorOpened",
                            "EXAMPLE-MIB::exampleRackName.0": "rack-7"})


def show_registry(run, collector, registry):
    print(f"Changing the registry value {KEY}\\Version, which hivewatch watches")
    registry.set(KEY, "Version", b"2.0")
    expect(run, collector, {"EventType": "CHANGE", "RegistryValueName": KEY + r"\Version"})

    print(f"Deleting the registry value {KEY}\\Licence")
    registry.remove(KEY, "Licence")
    expect(run, collector, {"EventType": "DELETE", "RegistryValueName": KEY + r"\Licence"})


def demo(directory):
    shutil.copytree(PROJECT / "examples/mibs", directory / "mibs")
    registry = DirectoryRegistry(directory)
    registry.set(KEY, "Version", b"1.0")
    registry.set(KEY, "Licence", b"trial")
    port = free_port(socket.SOCK_DGRAM)

    print("Starting a local Data Collector endpoint, which checks each request's signature")
    with Collector() as collector:
        print("Starting ovrun with trapdec, hivewatch and cloudout")
        run = Ovrun(configuration(port, collector), directory, registry.env)
        try:
            run.wait_for_log("Registry scan finished")
            show_traps(run, collector, port)
            show_registry(run, collector, registry)
        finally:
            run.stop()
    print("cloudout delivered all four records")


def main():
    sys.stdout.reconfigure(line_buffering=True)
    with tempfile.TemporaryDirectory() as directory:
        try:
            demo(Path(directory))
        except AssertionError as failure:
            sys.exit(f"The demo failed: {failure}")


if __name__ == "__main__":
    main()
