"""Traps that trapdec in ovrun names through directories of MIB files."""

import itertools
import os
import shutil
import socket
import subprocess
import sys
import unittest
from pathlib import Path

from pysnmp.proto import rfc1902

import traps
from ovrun import PROJECT, STDOUT_MODULE, OvrunTestCase, free_port
from traps import ENTERPRISE

MODULES = sorted((PROJECT / "tests/trapdec/mib/modules").glob("*.mib"))
# Stand-ins for the standard modules that the vendors' ones import. Debian ships none of these in
# a package that is not SNMP software, and the independent compiler's own package ships none.
STANDARD = PROJECT / "tests/trapdec/mib/modules/standard"
# Packages that are neither SNMP agents nor trap daemons, and ship MIB modules for their programs.
VENDOR_PACKAGES = ("kamailio-snmpstats-modules", "keepalived")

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

    def test_the_order_of_the_mibdir_lines_holds_across_instances(self):
        """Two modules give one OID one label; the one in the later directory names it, whether
        both directories are in one instance or each in its own."""
        for directory, module in (("one", "A-MIB"), ("two", "B-MIB")):
            (self.directory / directory).mkdir()
            (self.directory / directory / module).write_text(
                f"{module} DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI;\n"
                "acme OBJECT IDENTIFIER ::= { enterprises 32473 }\nEND\n")
        shutil.copytree(STANDARD, self.directory / "standard")
        trap = traps.encode_v2c([(f"{ENTERPRISE}.1.0", rfc1902.Integer32(1))])
        second = "<Module second>\nPlugin trapdec\nmibdir two\n</Module>\n"
        configurations = {"one instance": ("mibdir standard\nmibdir one\nmibdir two", ""),
                          "two instances": ("mibdir standard\nmibdir one", second)}
        for configuration, (directives, other_modules) in configurations.items():
            with self.subTest(configuration):
                record, run = self.decode(directives, trap, other_modules)
                self.assertIn("B-MIB::acme.1.0", record)
                self.assertEqual(run.logged("WARNING") + run.logged("ERROR"), 0, run.log_tail())

    def test_the_example_modules_name_a_notification(self):
        shutil.copytree(PROJECT / "examples/mibs", self.directory / "mibs")
        record, run = self.decode("mibdir mibs", traps.encode_v2c(
            [(f"{ENTERPRISE}.1.2.0", rfc1902.Integer32(71))], f"{ENTERPRISE}.0.1", uptime=5))
        self.assertEqual(list(record.items())[-3:], [
            ("SNMPv2-MIB::sysUpTime.0", 5),
            ("SNMPv2-MIB::snmpTrapOID.0", "EXAMPLE-MIB::exampleOverheated"),
            ("EXAMPLE-MIB::exampleTemperature.0", 71)])
        self.assertEqual(run.logged("WARNING") + run.logged("ERROR"), 0, run.log_tail())


def vendor_mibs(directory):
    """Downloads and unpacks the vendor packages, and gives the folder of their MIB files."""
    subprocess.run(["apt-get", "download", *VENDOR_PACKAGES], cwd=directory, check=True,
                   stdout=subprocess.DEVNULL)
    debs = sorted(directory.glob("*.deb"))
    if len(debs) != len(VENDOR_PACKAGES):
        raise AssertionError(f"apt-get download gave {debs}")
    for deb in debs:
        subprocess.run(["dpkg-deb", "-x", deb, directory / "root"], check=True)
    return directory / "root/usr/share/snmp/mibs"


def smidump_names(mibs):
    """The name that the independent compiler gives every OID that a vendor module defines, as
    MODULE::label, in the order of the files and of their definitions."""
    names = {}
    environment = dict(os.environ, SMIPATH=f"{mibs}:{STANDARD}")
    for path in sorted(mibs.iterdir()):
        # -k: it reads on after a syntax error, as trapdec does after a clause it can pass over.
        output = subprocess.run(["smidump", "-k", "-q", "-f", "identifiers", path], env=environment,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                check=False).stdout
        for line in output.splitlines():
            fields = line.split()
            if len(fields) == 4 and fields[3][0].isdigit():
                names.setdefault(fields[3], []).append(f"{fields[0]}::{fields[1]}")
    return names


class SmidumpTest(OvrunTestCase):
    """trapdec names the OIDs of vendor modules as an independent MIB compiler does."""

    def trapdec_names(self, mibs, oids):
        """Each OID's name as a binding's field and as a binding's value, from traps of 100."""
        port = free_port(socket.SOCK_DGRAM)
        # Relative to ovrun's directory, which is the same under Wine.
        shutil.copytree(STANDARD, self.directory / "standard")
        directives = f"mibdir standard\nmibdir {mibs.relative_to(self.directory)}\n"
        run = self.start(traps.receiver_config(port, directives) + STDOUT_MODULE)
        chunks = [oids[start:start + 100] for start in range(0, len(oids), 100)]
        for chunk in chunks:
            traps.send(port, traps.encode_v2c([(oid, rfc1902.ObjectName(oid)) for oid in chunk]))
        records = run.wait_for_records(len(chunks))
        names = {}
        for chunk, record in zip(chunks, records):
            for oid, (field, value) in zip(chunk, list(record.items())[-len(chunk):]):
                names[oid] = (field, value)
        return names, run

    def test_vendor_modules_are_named_as_smidump_names_them(self):
        mibs = vendor_mibs(self.directory)
        expected = smidump_names(mibs)
        self.assertGreater(len(expected), 800)
        oids = list(expected)
        names, run = self.trapdec_names(mibs, oids)
        differences = {}
        for oid, value_names, field_names in self.listed_choices(oids, expected):
            field, value = names[oid]
            if value not in value_names or field not in field_names:
                differences[oid] = (sorted(value_names), field, value)
        self.assertEqual(differences, {})
        self.assertEqual(run.logged("ERROR"), 0, run.log_tail())
        oids_of_label = {}
        for oid, labels in expected.items():
            for label in labels:
                oids_of_label.setdefault(label, set()).add(oid)
        redefined = [label for label, of_label in oids_of_label.items() if len(of_label) > 1]
        self.assertTrue(redefined)
        for label in redefined:
            module, name = label.split("::")
            self.assertEqual(run.logged(f"WARNING [snmp] {module} defines {name} twice, at line"),
                             1, label)
        print(f"{len(oids)} OIDs named alike, {len(redefined)} labels defined twice",
              file=sys.stderr)

    @staticmethod
    def listed_choices(oids, expected):
        """Gives each OID with the names that its value and its field may have: smidump's, but
        for the two differences that trapdec chooses."""
        fields_in_trap = set()
        for index, oid in enumerate(oids):
            if index % 100 == 0:
                fields_in_trap.clear()
            value_names = set(expected[oid])
            # A final 0 is an instance, as in sysUpTime.0, and is not looked up: the notifications
            # below NAME.0 are named NAME.0 and their number.
            arcs = oid.split(".")
            if len(arcs) > 2 and arcs[-1] == "0":
                value_names = {name + ".0" for name in expected[".".join(arcs[:-1])]}
            # A module that gives two OIDs one label gives two bindings one name: the later one
            # gets its numeric name, so that the record keeps both.
            field_names = value_names - fields_in_trap or {f"OID.{oid}"}
            fields_in_trap |= value_names
            yield oid, value_names, field_names


if __name__ == "__main__":
    unittest.main()
