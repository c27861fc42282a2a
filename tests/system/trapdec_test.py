"""Traps that pysnmp encodes and that Erlang/OTP's agent sends, over UDP to trapdec in ovrun."""

import re
import shutil
import socket
import subprocess
import sys
import unittest
from dataclasses import replace

from pysnmp.proto import rfc1902, rfc1905

import traps
from ovrun import PROJECT, SOUND, STDOUT_MODULE, OvrunTestCase, free_port
from traps import User, V3Encoder

VALUES = [
    (rfc1902.Integer32(-5), -5),
    (rfc1902.Integer32(2**31 - 1), 2**31 - 1),
    (rfc1902.OctetString('say "\xe9"\0'.encode()), 'say "\xe9"\0'),
    (rfc1902.ObjectName("1.3.6.1.4294967295"), "iso.3.6.1.4294967295"),
    (rfc1902.IpAddress("198.51.100.200"), "198.51.100.200"),
    (rfc1902.Counter32(2**32 - 1), 2**32 - 1),
    (rfc1902.Gauge32(2**31), 2**31),
    (rfc1902.TimeTicks(128), 128),
]
BINDINGS = [(f"1.3.9.{i}", sent) for i, (sent, _) in enumerate(VALUES)]
BINDING_FIELDS = [(f"iso.3.9.{i}", received) for i, (_, received) in enumerate(VALUES)]

TIME = [("EventTime", "now")]
SEVERITY = [("SeverityValue", 2), ("Severity", "INFO")]
V2_FIELDS = [*TIME, *SEVERITY, ("iso.3.6.1.2.1.1.3.0", 300),
             ("iso.3.6.1.6.3.1.1.4.1.0", "iso.3.6.1.6.3.1.1.5.1"), *BINDING_FIELDS]

ALICE = User("alice", "alice signs", "alice hides", "sha1", "aes")


def fields(record):
    return list({**record, "EventTime": "now"}.items())


# One object of each type, under 1.3.6.1.4.1.32473.7.1, for Erlang/OTP's agent to send.
EDGE_MIB = """EDGE-VALUES-MIB DEFINITIONS ::= BEGIN
IMPORTS MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, Counter32, Gauge32,
    TimeTicks, IpAddress, Opaque, Counter64, Unsigned32, enterprises FROM SNMPv2-SMI;
edgeValues MODULE-IDENTITY LAST-UPDATED "202601010000Z" ORGANIZATION "trapdec tests"
    CONTACT-INFO "none" DESCRIPTION "Values at their edges." ::= { enterprises 32473 7 }
edgeNotifications OBJECT IDENTIFIER ::= { edgeValues 0 }
edgeObjects OBJECT IDENTIFIER ::= { edgeValues 1 }
""" + "".join(f"""{name} OBJECT-TYPE SYNTAX {syntax} MAX-ACCESS accessible-for-notify
    STATUS current DESCRIPTION "x" ::= {{ edgeObjects {number} }}
""" for number, (name, syntax) in enumerate([
    ("edgeLabel", "OCTET STRING"), ("edgeInteger", "Integer32"), ("edgeOctets", "OCTET STRING"),
    ("edgeOid", "OBJECT IDENTIFIER"), ("edgeAddress", "IpAddress"), ("edgeCounter", "Counter32"),
    ("edgeGauge", "Gauge32"), ("edgeTicks", "TimeTicks"), ("edgeUnsigned", "Unsigned32"),
    ("edgeOpaque", "Opaque"), ("edgeCounter64", "Counter64")], 1)) + """
edgeAll NOTIFICATION-TYPE OBJECTS { edgeLabel, edgeInteger, edgeOctets, edgeOid, edgeAddress,
    edgeCounter, edgeGauge, edgeTicks, edgeUnsigned, edgeOpaque }
    STATUS current DESCRIPTION "Every type that SNMPv1 carries." ::= { edgeNotifications 1 }
edgeWide NOTIFICATION-TYPE OBJECTS { edgeLabel, edgeCounter64 }
    STATUS current DESCRIPTION "A Counter64." ::= { edgeNotifications 2 }
END
"""
EDGE = "iso.3.6.1.4.1.32473.7"
# Each round is the values that the agent is given, as Erlang terms, and the fields they must
# give. Counter32 2^32-1 and the like are the cases where the agent leaves out the zero octet.
EDGE_ROUNDS = {
    "low": [("edgeInteger", "-2147483648", -2**31), ("edgeOctets", "[]", ""),
            ("edgeOid", "[0,0]", "ccitt.0"), ("edgeAddress", "[0,0,0,0]", "0.0.0.0"),
            ("edgeCounter", "0", 0), ("edgeGauge", "0", 0), ("edgeTicks", "0", 0),
            ("edgeUnsigned", "0", 0), ("edgeOpaque", "[]", "ASN1 Opaque type not supported")],
    "high": [("edgeInteger", "2147483647", 2**31 - 1),
             ("edgeOctets", str(list(range(256))).replace(" ", ""),
              bytes(range(256)).decode("latin-1")),
             # The agent sends no arc above 2^31-1.
             ("edgeOid", "[1,3,6,1,4,1,2147483647]", "iso.3.6.1.4.1.2147483647"),
             ("edgeAddress", "[255,255,255,255]", "255.255.255.255"),
             ("edgeCounter", "4294967295", 2**32 - 1), ("edgeGauge", "4294967295", 2**32 - 1),
             ("edgeTicks", "4294967295", 2**32 - 1), ("edgeUnsigned", "4294967295", 2**32 - 1),
             ("edgeOpaque", "[255]", "ASN1 Opaque type not supported")],
    "top": [("edgeInteger", "-1", -1), ("edgeOctets", "[128,0]", "\x80\0"),
                ("edgeOid", "[2,39,1]", "joint-iso-ccitt.39.1"),
                ("edgeAddress", "[192,0,2,1]", "192.0.2.1"),
                ("edgeCounter", "4294967168", 2**32 - 128),
                ("edgeGauge", "4294934528", 2**32 - 2**15),
                ("edgeTicks", "4294967040", 2**32 - 256),
                ("edgeUnsigned", "2147483648", 2**31),
                ("edgeOpaque", "[0]", "ASN1 Opaque type not supported")],
}
EDGE_WIDE = {"zero": 0, "high": 2**64 - 1, "top": 2**63}
EDGE_USERS = [User("noauth")] + [
    User(name, "erlang signs", "erlang hides" if priv else None, "sha1" if name[0] == "s" else "md5",
         priv or "des")
    for name, priv in [("md5", None), ("sha", None), ("md5des", "des"), ("md5aes", "aes"),
                       ("shades", "des"), ("shaaes", "aes")]]


class TrapdecTest(OvrunTestCase):
    def listen(self, directives="", log_level="info"):
        self.port = free_port(socket.SOCK_DGRAM)
        return self.start(f"LogLevel {log_level}\n" + traps.receiver_config(self.port, directives)
                          + STDOUT_MODULE)

    def test_v1_and_v2c_give_their_fields_in_order(self):
        run = self.listen()
        traps.send(self.port, traps.encode_v1(BINDINGS, generic=2, specific=200, uptime=300),
                   traps.encode_v2c(BINDINGS, uptime=300, request_id=4711, community="other"))
        first, second = run.wait_for_records(2)
        self.assertEqual(fields(first), [
            ("SNMP.CommunityString", "public"), ("SNMP.TrapOID", "1.3.6.1.4.1.32473"),
            ("SNMP.TrapName", "iso.3.6.1.4.1.32473"), ("SNMP.TrapCodeGeneric", 2),
            ("SNMP.TrapNameGeneric", "linkDown"), ("SNMP.TrapCodeSpecific", 200),
            ("sysUptime", 300), *TIME, ("SNMP.MessageSourceAddress", "192.0.2.7"), *SEVERITY,
            *BINDING_FIELDS])
        self.assertEqual(fields(second),
                         [("SNMP.CommunityString", "other"), ("SNMP.RequestID", 4711), *V2_FIELDS])

    def test_traps_of_every_size_arrive(self):
        run = self.listen()
        for size in range(400):
            bindings = [("1.3.9.1", rfc1902.OctetString("x" * size))]
            traps.send(self.port, traps.encode_v1(bindings), traps.encode_v2c(bindings))
            if size % 40 == 39:  # before the socket's buffer can fill
                run.wait_for_records(2 * size + 2)
        self.assertEqual([len(record["iso.3.9.1"]) for record in run.records],
                         [size for size in range(400) for _ in range(2)])

    def test_v3_gives_the_same_fields_under_every_protocol(self):
        long_password = "longer than the 64 octets of a digest's block " * 2
        users = [User("open")]
        for auth in traps.AUTH_PROTOCOLS:
            users.append(User(auth, long_password, None, auth))
            users += [User(auth + priv, "signing password", long_password, auth, priv)
                      for priv in traps.PRIV_PROTOCOLS]
        run = self.listen("".join(user.section() for user in users))
        for count, user in enumerate(users, 1):
            engine_id = traps.ENGINE_ID + user.name.encode()
            traps.send(self.port, V3Encoder(user, engine_id).encode(BINDINGS, uptime=300))
            self.assertEqual(fields(run.wait_for_records(count)[-1]), V2_FIELDS, user.name)

    def test_only_authentic_traps_pass_and_no_password_is_logged(self):
        run = self.listen("AllowAuthenticatedOnly TRUE\n" + ALICE.section(), "debug")
        sound = V3Encoder(ALICE).encode(uptime=7)
        traps.send(self.port, traps.encode_v1(), traps.encode_v2c(),
                   sound[:-1] + bytes([sound[-1] ^ 1]),
                   *(V3Encoder(user).encode() for user in [
                       User("alice"), replace(ALICE, auth_passwd="alice signed"),
                       replace(ALICE, auth_proto="md5"), replace(ALICE, name="mallory"),
                       replace(ALICE, encrypt_passwd="alice hidden")]),
                   sound)
        run.wait_for_records(1)
        run.stop()
        self.assertEqual([record["iso.3.6.1.2.1.1.3.0"] for record in run.records], [7])
        self.assertEqual(run.logged("Allow authenticated trap only. Skip this trap."), 3)
        self.assertEqual(run.logged("ERROR [snmp] couldn't process invalid SNMP packet"), 5)
        self.assertEqual(run.logged("Auth failed"), 3)
        self.assertEqual(run.logged("Cannot authenticate SNMP message. Unknown user"), 1)
        self.assertEqual(run.logged(ALICE.auth_passwd) + run.logged(ALICE.encrypt_passwd), 0)

    def test_every_value_that_pysnmp_encodes_arrives_alike_in_every_version(self):
        values = [
            (rfc1902.Integer32(-2**31), -2**31),
            (rfc1902.Integer32(2**31 - 1), 2**31 - 1),
            (rfc1902.OctetString(bytes(range(256))), bytes(range(256)).decode("latin-1")),
            (rfc1902.ObjectName("0.0"), "ccitt.0"),
            (rfc1902.ObjectName("2.999.1"), "joint-iso-ccitt.999.1"),
            (rfc1902.IpAddress("0.0.0.0"), "0.0.0.0"),
            (rfc1902.Counter32(0), 0),
            (rfc1902.Gauge32(2**32 - 1), 2**32 - 1),
            (rfc1902.TimeTicks(2**32 - 1), 2**32 - 1),
            (rfc1902.Opaque(b"\x9f\x78\x04\x3f\x80\x00\x00"), "ASN1 Opaque type not supported"),
            (rfc1902.Null(""), None),
        ]
        bindings = [(f"1.3.9.{i}", sent) for i, (sent, _) in enumerate(values)]
        # A NULL gives SNMPv1 and SNMPv2c no field, and SNMPv3 an undefined one.
        expected = [(f"iso.3.9.{i}", received) for i, (_, received) in enumerate(values)]
        users = [User("open"), User("md5", "signing password"),
                 User("shades", "signing password", "hiding password", "sha1", "des"),
                 User("md5aes", "signing password", "hiding password", "md5", "aes")]
        run = self.listen("".join(user.section() for user in users))
        traps.send(self.port, traps.encode_v1(bindings), traps.encode_v2c(bindings),
                   *(V3Encoder(user).encode(bindings) for user in users))
        records = run.wait_for_records(2 + len(users))
        self.assertEqual([fields(record)[-len(values) + 1:] for record in records[:2]],
                         [expected[:-1]] * 2)
        self.assertEqual([fields(record)[-len(values):] for record in records[2:]],
                         [expected] * len(users))

        # Where the versions differ, and what none of them decodes.
        for value in (rfc1902.Counter64(2**64 - 1), rfc1905.noSuchObject,
                      rfc1905.noSuchInstance, rfc1905.endOfMibView):
            traps.send(self.port, traps.encode_v2c([("1.3.9.1", value)]),
                       *(V3Encoder(user).encode([("1.3.9.1", value)]) for user in users))
        traps.send(self.port, traps.encode_v2c())
        records = run.wait_for_records(2 + len(users) + len(users) + 1)
        self.assertEqual([record.get("iso.3.9.1") for record in records[2 + len(users):]],
                         ["ASN1 Opaque type not supported"] * len(users) + [None])
        run.stop()
        self.assertEqual(run.logged("couldn't process invalid SNMP packet"), 1 + 3 * (1 + len(users)))
        self.assertEqual(run.logged("invalid/unsupported SNMP ASN1 type"), 1 + 3 * (1 + len(users)))

    def test_every_value_that_erlangs_agent_sends_arrives_as_sent(self):
        run = self.listen("".join(user.section() for user in EDGE_USERS))
        (self.directory / "EDGE-VALUES-MIB.mib").write_text(EDGE_MIB)
        agent = subprocess.Popen(
            [shutil.which("escript") or "escript", PROJECT / "tests/system/erlang_agent.escript",
             self.directory / "agent", str(self.port), self.directory / "EDGE-VALUES-MIB.mib",
             "erlang signs", "erlang hides"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (agent.kill(), agent.wait(), agent.stdin.close(),
                                 agent.stdout.close()))
        self.assertEqual(agent.stdout.readline(), "ready\n")

        # Each notification is labelled with its target and round; its bindings are expected.
        expected, refused = {}, 0
        for target in ["v1", "v2c"] + [user.name for user in EDGE_USERS]:
            sends = [(f"{target}/{name}", "edgeAll",
                      " ".join(f"{object}={term}" for object, term, _ in values),
                      [(number, field) for number, (_, _, field) in enumerate(values, 2)])
                     for name, values in EDGE_ROUNDS.items()]
            # SNMPv1 cannot carry a Counter64, and SNMPv2c refuses one.
            if target != "v1":
                sends += [(f"{target}/wide-{name}", "edgeWide", f"edgeCounter64={number}",
                           [(11, "ASN1 Opaque type not supported")])
                          for name, number in EDGE_WIDE.items()]
            for label, notification, values, bindings in sends:
                agent.stdin.write(f"send {target} {notification} edgeLabel=\"{label}\" {values}\n")
                agent.stdin.flush()
                self.assertEqual(agent.stdout.readline(), "sent\n")
                if target == "v2c" and notification == "edgeWide":
                    refused += 1
                else:
                    expected[label] = (notification, bindings)
                run.wait_for_records(len(expected))
        agent.stdin.write("quit\n")
        agent.stdin.flush()
        self.assertEqual(agent.wait(timeout=60), 0)
        run.stop()

        records = {record[f"{EDGE}.1.1.0"]: record for record in run.records}
        self.assertEqual(sorted(records), sorted(expected))
        for label, record in records.items():
            notification, values = expected[label]
            bindings = [(f"{EDGE}.1.1.0", label),
                        *((f"{EDGE}.1.{number}.0", field) for number, field in values)]
            # The agent's uptime and request IDs are its own.
            for field in ("sysUptime", "iso.3.6.1.2.1.1.3.0", "SNMP.RequestID"):
                self.assertIsInstance(record.get(field, 0), int, label)
            if label.startswith("v1/"):
                self.assertEqual(fields(record), [
                    ("SNMP.CommunityString", "public"), ("SNMP.TrapOID", "1.3.6.1.4.1.32473.7"),
                    ("SNMP.TrapName", EDGE), ("SNMP.TrapCodeGeneric", 6),
                    ("SNMP.TrapNameGeneric", "enterpriseSpecific"), ("SNMP.TrapCodeSpecific", 1),
                    ("sysUptime", record["sysUptime"]), *TIME,
                    ("SNMP.MessageSourceAddress", "127.0.0.1"), *SEVERITY, *bindings], label)
                continue
            community = [("SNMP.CommunityString", "public"),
                         ("SNMP.RequestID", record.get("SNMP.RequestID"))]
            trap = f"{EDGE}.0.{1 if notification == 'edgeAll' else 2}"
            self.assertEqual(fields(record), [
                *(community if label.startswith("v2c/") else []), *TIME, *SEVERITY,
                ("iso.3.6.1.2.1.1.3.0", record.get("iso.3.6.1.2.1.1.3.0")),
                ("iso.3.6.1.6.3.1.1.4.1.0", trap), *bindings], label)
        self.assertEqual(run.logged("couldn't process invalid SNMP packet"), refused)
        self.assertEqual(run.logged("invalid/unsupported SNMP ASN1 type: 70"), refused)

    def test_checking_a_configuration_leaves_nothing_behind(self):
        config = traps.receiver_config(1162, ALICE.section())
        self.assertEqual(self.check(config), (0, SOUND))
        self.assertEqual(self.check("<Module a>\nPlugin trapdec\nColour red\n</Module>\n" + config),
                         (1, "test.conf:3: invalid keyword: Colour"))

    def test_the_example_takes_the_example_traps(self):
        port = free_port(socket.SOCK_DGRAM)
        (self.directory / "examples").symlink_to(PROJECT / "examples")
        config = (PROJECT / "examples/trapdec.conf").read_text()
        run = self.start(config.replace(f":{traps.EXAMPLE_PORT}", f":{port}"))
        # As docs/trapdec.md has the reader run it, and it says what it sent.
        said = subprocess.run([sys.executable, PROJECT / "tests/system/traps.py", str(port)],
                              capture_output=True, text=True, check=True, timeout=60).stdout
        self.assertEqual(len(re.findall(rf"^sent an SNMPv[123]c? .* to UDP 127\.0\.0\.1:{port}$",
                                        said, re.MULTILINE)), 3, said)
        for record in run.wait_for_records(3):
            self.assertIn("switch-7", record.values())


if __name__ == "__main__":
    unittest.main()
