"""Traps that trapdec in ovrun names through directories of MIB files."""

import itertools
import shutil
import socket
import unittest

from pysnmp.proto import rfc1902

import traps
from ovrun import PROJECT, STDOUT_MODULE, OvrunTestCase, free_port
from traps import ENTERPRISE

MODULES = sorted((PROJECT / "tests/trapdec/mib/modules").glob("*.mib"))

NAMES = {
    f"{ENTERPRISE}.1.1.1.3.7": "PUMP-MIB::pumpFlow.7",
    f"{ENTERPRISE}.0.1": "PUMP-MIB::pumpStopped",
    f"{ENTERPRISE}.10.1.0": "VALVE-MIB::valveTurns.0",  # imports through an alias
    f"{ENTERPRISE}.10.0.7": "VALVE-MIB::valveStuck",  # a TRAP-TYPE
    f"{ENTERPRISE}.11": "AGENT-MIB::agent",  # the second module of its file
    f"{ENTERPRISE}.20.1.1": "HEN-MIB::chick",  # across an import cycle
    f"{ENTERPRISE}.10.30": "EGG-MIB::stray",  # an orphan
    f"{ENTERPRISE}.40.1": "EGG-MIB::hermit",  # below an anonymous node
}
TRAP = traps.encode_v1([(oid, rfc1902.Integer32(1)) for oid in NAMES])


class MibTest(OvrunTestCase):
    def write(self, directory, modules):
        """Copies the modules, with CR LF line ends, and gives the directive for them."""
        path = self.directory / directory
        path.mkdir()
        for module in modules:
            (path / module.name).write_bytes(module.read_bytes().replace(b"\n", b"\r\n"))
        return f"mibdir {directory}\n"

    def decode(self, directives, datagram=TRAP, other_modules=""):
        port = free_port(socket.SOCK_DGRAM)
        run = self.start(traps.receiver_config(port, directives) + other_modules + STDOUT_MODULE)
        traps.send(port, datagram)
        [record] = run.wait_for_records(1)
        run.stop()
        return record, run

    def assert_named(self, record):
        self.assertEqual(record["SNMP.TrapName"], "PUMP-MIB::pump")
        self.assertEqual([key for key in record if "::" in key], list(NAMES.values()))

    def test_the_order_of_the_files_does_not_matter(self):
        directives = [self.write(module.stem, [module]) for module in MODULES]
        for order in itertools.islice(itertools.permutations(directives), 0, None, 17):
            with self.subTest(order):
                record, run = self.decode("".join(order))
                self.assert_named(record)
                self.assertEqual(run.logged("ERROR"), 0, run.log_tail())

    def test_a_read_only_directory_with_a_broken_file_works(self):
        directive = self.write("mibs", MODULES)
        (self.directory / "mibs/broken").write_text("BROKEN DEFINITIONS ::= BEGIN\n\nx y\nEND\n")
        (self.directory / "mibs/.index").mkdir()  # stops root too
        (self.directory / "mibs").chmod(0o555)
        record, run = self.decode(directive)
        self.assert_named(record)
        self.assertEqual(run.logged("ERROR [snmp] Bad operator (y): At line 3 in mibs/broken"), 1)
        self.assertEqual(run.logged("Error in parsing MIB module(s):  BROKEN !"), 1)

    def test_an_instance_also_names_from_the_directories_of_a_later_one(self):
        second = f"<Module second>\nPlugin trapdec\n{self.write('b', MODULES[:3])}</Module>\n"
        record, _ = self.decode(self.write("a", MODULES[3:]), other_modules=second)
        self.assert_named(record)

    def test_the_example_modules_name_a_notification(self):
        shutil.copytree(PROJECT / "examples/mibs", self.directory / "mibs")
        record, run = self.decode("mibdir mibs", traps.encode_v2c(
            [(f"{ENTERPRISE}.1.2.0", rfc1902.Integer32(71))], f"{ENTERPRISE}.0.1", uptime=5))
        self.assertEqual(list(record.items())[-3:], [
            ("SNMPv2-MIB::sysUpTime.0", 5),
            ("SNMPv2-MIB::snmpTrapOID.0", "EXAMPLE-MIB::exampleOverheated"),
            ("EXAMPLE-MIB::exampleTemperature.0", 71)])
        self.assertEqual(run.logged("WARNING") + run.logged("ERROR"), 0, run.log_tail())


if __name__ == "__main__":
    unittest.main()
