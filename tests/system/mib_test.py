"""Traps that trapdec in ovrun names through directories of MIB files."""

import gzip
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
# SMIv1 modules that only the independent compiler reads: trapdec takes what is imported from them
# from their successors among the standard ones.
SMIV1 = PROJECT / "tests/trapdec/mib/modules/smiv1"
# A vendor's module of the project's own, with the slips that cost a careless module nothing.
SLIPS = PROJECT / "tests/trapdec/mib/modules/vendor"
# Packages that are neither SNMP agents nor trap daemons, and ship MIB modules for their programs,
# with where in each the modules are (gzipped ones are unpacked).
VENDOR_PACKAGES = {
    "kamailio-snmpstats-modules": ["usr/share/snmp/mibs/*"],
    "keepalived": ["usr/share/snmp/mibs/*"],
    "pacemaker-common": ["usr/share/snmp/mibs/*"],
    "squid-common": ["usr/share/squid/mib.txt"],
    "cacti": ["usr/share/cacti/site/mibs/*-MIB"],
    "389-ds-base": ["usr/share/dirsrv/mibs/*.mib"],
    "amavisd-new": ["usr/share/doc/amavisd-new/AMAVIS-MIB.txt.gz"],
    "ipmiutil": ["usr/share/ipmiutil/*.mib"],
    "ptpd": ["usr/share/ptpd/*-MIB.txt"],
}
# What trapdec names and the independent compiler does not, each with its reason.
ONLY_TRAPDEC = {
    # After the words that a comment's second "--" leaves, trapdec goes on at the next name that
    # a definition's keyword follows, and so keeps the definition; the other compiler drops it.
    "1.3.6.1.4.1.32473.77.1.1": "SLIP-MIB::slipState",
}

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
    """Downloads and unpacks the vendor packages, and gives a folder with their MIB files and the
    project's own vendor module."""
    subprocess.run(["apt-get", "download", *VENDOR_PACKAGES], cwd=directory, check=True,
                   stdout=subprocess.DEVNULL)
    mibs = directory / "vendor"
    mibs.mkdir()
    for package, patterns in VENDOR_PACKAGES.items():
        [deb] = directory.glob(f"{package}_*.deb")
        root = directory / "root" / package
        root.mkdir(parents=True)
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        files = [path for pattern in patterns for path in sorted(root.glob(pattern))]
        if not files:
            raise AssertionError(f"{package} has no MIB files at {patterns}")
        for path in files:
            if path.suffix == ".gz":
                (mibs / path.stem).write_bytes(gzip.decompress(path.read_bytes()))
            else:
                shutil.copyfile(path, mibs / path.name)
    for path in SLIPS.iterdir():
        shutil.copyfile(path, mibs / path.name)
    return mibs


def smidump_names(mibs):
    """The name that the independent compiler gives every OID that a vendor module defines, as
    MODULE::label, in the order of the files and of their definitions."""
    names = {}
    environment = dict(os.environ, SMIPATH=f"{mibs}:{STANDARD}:{SMIV1}")
    for path in sorted(mibs.iterdir()):
        # -k: it reads on after a syntax error, as trapdec does.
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

    def trapdec_names(self, oids, first, second=()):
        """Each OID's name as a binding's field and as a binding's value, from traps of 100, with
        the directories of MIB files in one instance or spread over two."""
        port = free_port(socket.SOCK_DGRAM)
        for directory in (STANDARD, SMIV1):
            # Relative to ovrun's directory, which is the same under Wine.
            if not (self.directory / directory.name).exists():
                shutil.copytree(directory, self.directory / directory.name)
        config = traps.receiver_config(port, "".join(f"mibdir {name}\n" for name in first))
        if second:
            config += "<Module second>\nPlugin trapdec\n"
            config += "".join(f"mibdir {name}\n" for name in second) + "</Module>\n"
        run = self.start(config + STDOUT_MODULE)
        chunks = [oids[start:start + 100] for start in range(0, len(oids), 100)]
        for chunk in chunks:
            traps.send(port, traps.encode_v2c([(oid, rfc1902.ObjectName(oid)) for oid in chunk]))
        records = run.wait_for_records(len(chunks))
        run.stop()
        names = {}
        for chunk, record in zip(chunks, records):
            for oid, (field, value) in zip(chunk, list(record.items())[-len(chunk):]):
                names[oid] = (field, value)
        return names, run

    def test_vendor_modules_are_named_as_smidump_names_them(self):
        mibs = vendor_mibs(self.directory)
        expected = smidump_names(mibs)
        self.assertGreater(len(expected), 1700)
        for oid, name in ONLY_TRAPDEC.items():
            self.assertNotIn(oid, expected, f"{name} is no longer a choice")
        oids = list(expected) + list(ONLY_TRAPDEC)
        expected.update({oid: [name] for oid, name in ONLY_TRAPDEC.items()})
        names, run = self.trapdec_names(oids, ["standard", "vendor"])
        differences = {}
        for oid, value_names, field_names in self.listed_choices(oids, expected):
            field, value = names[oid]
            if value not in value_names or field not in field_names:
                differences[oid] = (sorted(value_names), field, value)
        self.assertEqual(differences, {})
        self.assert_slips_reported(run)
        self.assert_warned_of_labels(run, expected)
        print(f"{len(oids)} OIDs named alike", file=sys.stderr)

    def test_the_names_do_not_depend_on_how_the_directories_are_spread_over_instances(self):
        """With the SMIv1 modules too, which define some OIDs that the standard ones define, and
        OIDs that no module names below them."""
        vendor_mibs(self.directory)
        oids = list(smidump_names(self.directory / "vendor"))
        oids += [prefix + below for prefix in ("1.3.6.1.2.1", "1.3.6.1.4.1", "1.3.6.1.4.1.32473")
                 for below in ("", ".4294967295")]
        directories = ["standard", "smiv1", "vendor"]
        names, _ = self.trapdec_names(oids, directories)
        for split in range(1, len(directories)):
            with self.subTest(directories[split]):
                split_names, _ = self.trapdec_names(oids, directories[:split], directories[split:])
                self.assertEqual({oid: (name, names[oid]) for oid, name in split_names.items()
                                  if name != names[oid]}, {})

    def assert_slips_reported(self, run):
        """The vendor modules load without an error, but for the project's own with its slips,
        whose errors and warnings each name its line."""
        slips = {
            "ERROR [snmp] Bad operator (the): At line 22": 1,  # the words after a comment
            "ERROR [snmp] Expected a number (}): At line 42": 1,  # slipBroken
            "WARNING [snmp] Underscore in a label": 4,
            "Error in parsing MIB module(s):  SLIP-MIB !": 1,
        }
        for text, count in slips.items():
            self.assertEqual(run.logged(text), count, text)
        self.assertEqual(run.logged("ERROR"), 5, run.log_tail())

    def assert_warned_of_labels(self, run, expected):
        """A label that a module gives two OIDs, and an OID that a module gives two labels, are
        each warned of once."""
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
        # The other compiler drops the second label, which is an error there.
        self.assertEqual(run.logged("gives one OID two labels"), 1)
        self.assertEqual(run.logged(
            "WARNING [snmp] KAMAILIO-MIB gives one OID two labels, kamailioNetTcpAsyncWqMax at line "
            "434 and kamailioNetTcpAsyncWqBlkSize at line 442 of vendor/KAMAILIO-MIB"), 1)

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
