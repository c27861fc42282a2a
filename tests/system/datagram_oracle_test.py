"""Whole datagrams, as trapdec in ovrun reads them and as pyasn1 does with pysnmp's message
specifications.

Traps that pysnmp encodes and that Erlang/OTP's agent sends, of every version and security level,
are captured and then mutated, a few thousand times with a fixed seed: bits flipped, the datagram
cut, lengths changed, elements swapped, dropped and doubled. An unsigned SNMPv3 message is sent as
changed; a signed one is signed again after the change, and an encrypted one has its scoped PDU
changed, encrypted again and then signed, so that each change reaches the decoding. Where pyasn1
reads a trap, trapdec must record the same fields or refuse it with a reason; where trapdec
records one, pyasn1 must read the same. Every other difference falls under one of CHOICES, a
decision of trapdec's with its reason, and each of them must be met.
"""

import hashlib
import hmac
import json
import random
import shutil
import socket
import subprocess
import unittest

from Cryptodome.Cipher import AES, DES
from pyasn1.codec.ber import decoder
from pyasn1.type import namedtype, univ
from pysnmp.proto import rfc1902
from pysnmp.proto.api import v1, v2c
from pysnmp.proto.mpmod.rfc3412 import ScopedPDU, SNMPv3Message
from pysnmp.proto.secmod.rfc3414.service import UsmSecurityParameters

import trapdec_test as edge
import traps
from ovrun import PROJECT, STDOUT_MODULE, OvrunTestCase, free_port, wait_until
from traps import User, V3Encoder

SEED = 3416
MUTATIONS_PER_CAPTURE = 90
BATCH = 40
USM = 3

PYSNMP_USERS = [User("pyopen"), User("pymd5", "pysnmp signs"),
                User("pysha", "pysnmp signs", None, "sha1"),
                User("pymd5des", "pysnmp signs", "pysnmp hides", "md5", "des"),
                User("pyshaaes", "pysnmp signs", "pysnmp hides", "sha1", "aes")]
PYSNMP_BINDINGS = [
    ("1.3.9.1", rfc1902.Integer32(-5)), ("1.3.9.2", rfc1902.OctetString(b"caf\xc3\xa9 \xff\0")),
    ("1.3.9.3", rfc1902.ObjectName("1.3.6.1.4.1.32473.0.5")),
    ("1.3.9.4", rfc1902.IpAddress("198.51.100.200")), ("1.3.9.5", rfc1902.Counter32(2**32 - 1)),
    ("1.3.9.6", rfc1902.Gauge32(2**31)), ("1.3.9.7", rfc1902.TimeTicks(128)),
    ("1.3.9.8", rfc1902.Opaque(b"\x9f\x78\x04")), ("1.3.9.9", rfc1902.Null("")),
    ("1.3.9.1", rfc1902.Integer32(7)),
]
ERLANG_TARGETS = ["v1", "v2c", "noauth", "md5", "sha", "md5des", "md5aes", "shades", "shaaes"]

# The users of both senders, by name.
USERS = {user.name: user for user in [*PYSNMP_USERS, *edge.EDGE_USERS]}


# BER elements as a tree, so that mutations keep or break the framing as they mean to.

class Node:
    """An element: its tag, and its content as octets or, when it is constructed, as children.
    `length` forces the content length that is written; `form` the number of long-form octets."""

    def __init__(self, tag, content=b"", children=None):
        self.tag, self.content, self.children = tag, content, children
        self.length, self.form = None, None

    def copy(self):
        node = Node(self.tag, self.content,
                    None if self.children is None else [child.copy() for child in self.children])
        node.length, node.form = self.length, self.form
        return node

    def encode(self):
        content = self.content if self.children is None else b"".join(
            child.encode() for child in self.children)
        length = len(content) if self.length is None else max(self.length, 0)
        return bytes([self.tag]) + length_field(length, self.form) + content

    def walk(self, parent=None):
        yield self, parent
        for child in self.children or ():
            yield from child.walk(self)


def length_field(length, form=None):
    if form is None and length < 0x80:
        return bytes([length])
    octets = max(form or 0, (length.bit_length() + 7) // 8, 1)
    return bytes([0x80 + octets]) + length.to_bytes(octets, "big")


def parse(data):
    """The elements that `data` holds whole, or None. An OCTET STRING that holds exactly one
    SEQUENCE (SNMPv3's security parameters) is read as constructed."""
    nodes, end = parse_prefix_elements(data)
    return nodes if end == len(data) else None


def parse_prefix_elements(data):
    """The elements at the start of `data`, and where the first that is not whole begins."""
    nodes, at = [], 0
    while at < len(data):
        if at + 2 > len(data):
            break
        tag, first = data[at], data[at + 1]
        start = at + 2
        if first < 0x80:
            length = first
        else:
            octets = first & 0x7F
            if octets == 0 or octets > 4 or start + octets > len(data):
                break
            length = int.from_bytes(data[start:start + octets], "big")
            start += octets
        if start + length > len(data):
            break
        content = data[start:start + length]
        children = None
        if tag & 0x20 or (tag == 0x04 and content[:1] == b"\x30"):
            children = parse(content)
            if tag == 0x04 and (children is None or len(children) != 1):
                children = None
            elif children is None:
                break
        nodes.append(Node(tag, content, children))
        at = start + length
    return nodes, at


# SNMPv3's security, for signing and encrypting again after a change, and for the oracle's check.

KEYS = {}


def localized_key(proto, password, engine_id):
    digest = hashlib.md5 if proto == "md5" else hashlib.sha1
    if (proto, password, engine_id) not in KEYS:
        stream = (password.encode() * (1048576 // len(password) + 1))[:1048576]
        ku = digest(stream).digest()
        KEYS[proto, password, engine_id] = digest(ku + engine_id + ku).digest()
    return KEYS[proto, password, engine_id]


def user_of(name, engine_id):
    return USERS.get(name.decode("latin-1"))


def usm_nodes(message):
    """The UsmSecurityParameters' children of a message tree, or None."""
    try:
        [usm] = message.children[2].children
        return usm.children if len(usm.children) == 6 else None
    except (AttributeError, IndexError, TypeError, ValueError):
        return None


def signature(data, user, engine_id):
    key = localized_key(user.auth_proto, user.auth_passwd, engine_id)
    digest = hashlib.md5 if user.auth_proto == "md5" else hashlib.sha1
    return hmac.new(key, data, digest).digest()[:12]


def sign(message):
    """The message's octets, signed again where it still has the place of a signature."""
    usm = usm_nodes(message)
    if usm is None or len(usm[4].content) != 12:
        return message.encode()
    user = user_of(usm[3].content, usm[0].content)
    if user is None or not user.auth_passwd:
        return message.encode()
    usm[4].content = bytes(12)
    unsigned = message.encode()
    usm[4].content = signature(unsigned, user, usm[0].content)
    return message.encode()


def cipher(user, engine_id, boots, time, salt, decrypt):
    key = localized_key(user.auth_proto, user.encrypt_passwd, engine_id)
    if user.encrypt_proto == "des":
        iv = bytes(a ^ b for a, b in zip(key[8:16], salt))
        return DES.new(key[:8], DES.MODE_CBC, iv)
    iv = boots.to_bytes(4, "big") + time.to_bytes(4, "big") + salt
    return AES.new(key[:16], AES.MODE_CFB, iv, segment_size=128)


def usm_numbers(usm):
    return [int.from_bytes(node.content, "big", signed=True) for node in usm[1:3]]


def encrypt(plaintext, user, usm):
    boots, time = usm_numbers(usm)
    if user.encrypt_proto == "des":
        plaintext += bytes(-len(plaintext) % 8)
    return cipher(user, usm[0].content, boots & 0xFFFFFFFF, time & 0xFFFFFFFF, usm[5].content,
                  False).encrypt(plaintext)


# Mutations.

def mutate_tree(roots, chance):
    """Changes one element of the tree in place: its length, or its place among its siblings."""
    nodes = [(node, parent) for root in roots for node, parent in root.walk()]
    node, parent = chance.choice(nodes)
    siblings = parent.children if parent is not None else roots
    kind = chance.choice(("length", "long form", "swap", "drop", "double"))
    if kind == "length":
        node.length = len(content_of(node)) + chance.choice((-2, -1, 1, 2))
    elif kind == "long form":
        node.form = chance.choice((1, 2, 4))
    elif kind == "swap" and len(siblings) > 1:
        i, j = chance.sample(range(len(siblings)), 2)
        siblings[i], siblings[j] = siblings[j], siblings[i]
    elif kind == "drop":
        siblings.remove(node)
    else:
        siblings.insert(siblings.index(node), node.copy())
    return kind


def content_of(node):
    return node.content if node.children is None else b"".join(
        child.encode() for child in node.children)



def mutate_octets(data, chance):
    data = bytearray(data)
    if chance.random() < 0.5:
        for _ in range(chance.choice((1, 1, 2, 3))):
            data[chance.randrange(len(data))] ^= 1 << chance.randrange(8)
        return bytes(data), "flip"
    return bytes(data[:chance.randrange(1, len(data))]), "cut"


def mutations(capture, chance):
    """(kind, datagram) pairs made from one captured datagram."""
    [root] = parse(capture)
    encrypted = None
    usm = usm_nodes(root) if version_of(capture) == 3 else None
    if usm is not None and root.children[1].children[2].content[0] & 3 == 3:
        user = user_of(usm[3].content, usm[0].content)
        boots, time = usm_numbers(usm)
        root.children[3].children = None  # the ciphertext, whatever its first octet
        plaintext = cipher(user, usm[0].content, boots & 0xFFFFFFFF, time & 0xFFFFFFFF,
                           usm[5].content, True).decrypt(root.children[3].content)
        encrypted = (user, plaintext)
    yield from unused_numbers(root, usm)
    for _ in range(MUTATIONS_PER_CAPTURE):
        message = root.copy()
        inner = encrypted is not None and chance.random() < 0.7
        if inner:
            user, plaintext = encrypted
            # The scoped PDU, without the fill of DES after it.
            scoped = parse_prefix_elements(plaintext)[0][:1]
            if chance.random() < 0.3:
                changed, kind = mutate_octets(scoped[0].encode(), chance)
            else:
                kind = mutate_tree(scoped, chance)
                changed = b"".join(each.encode() for each in scoped)
            message.children[3].content = encrypt(changed, user, usm_nodes(message))
            yield "encrypted " + kind, sign(message)
        elif chance.random() < 0.4:
            changed, kind = mutate_octets(message.encode(), chance)
            # The octets are signed again where they still frame a signature.
            tree = parse(changed)
            yield kind, sign(tree[0]) if tree and len(tree) == 1 and usm is not None else changed
        else:
            roots = [message]
            kind = mutate_tree(roots, chance)
            yield kind, b"".join(sign(each) if usm is not None else each.encode()
                                 for each in roots)


def header_size(data, at):
    """The octets of the tag and length field at `at`, or None."""
    if at + 2 > len(data):
        return None
    first = data[at + 1]
    return 2 + (first & 0x7F if first >= 0x80 else 0)


def version_of(data):
    """The version number at the start of a message, or None."""
    outer = header_size(data, 0)
    inner = header_size(data, outer) if outer else None
    if not inner or data[outer] != 0x02 or outer + inner >= len(data):
        return None
    length = data[outer + 1] if inner == 2 else int.from_bytes(
        data[outer + 2:outer + inner], "big")
    return int.from_bytes(data[outer + inner:outer + inner + length], "big", signed=True)


def unused_numbers(root, usm):
    """The message with numbers changed that trapdec does not use: SNMPv3's msgID and msgMaxSize,
    signed again, and the error-index of an SNMPv2c trap."""
    message = root.copy()
    if usm is not None:
        header = message.children[1].children
        header[0].content, header[1].content = b"\xff", b"\x64"
        yield "header numbers", sign(message)
    elif version_of(root.encode()) == 1 and message.children[2].tag == 0xA7:
        message.children[2].children[2].content = b"\xff"
        yield "error index", message.encode()


# What pyasn1 reads, in the notation of trapdec's records.

ROOTS = {0: "ccitt", 1: "iso", 2: "joint-iso-ccitt"}


def named(arcs):
    arcs = [int(arc) for arc in arcs]
    return ".".join([ROOTS[arcs[0]], *map(str, arcs[1:])])


def text(octets):
    """Octets as ovrun writes them in JSON: valid UTF-8 as it is, any other octet as U+00XX."""
    return "".join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c
                   for c in bytes(octets).decode("utf-8", "surrogateescape"))


class Refused(Exception):
    pass


def value_of(value, v3):
    """The field of one binding's value, or None for a NULL in SNMPv1 and SNMPv2c, which gives
    none; raises Refused for what trapdec does not decode."""
    while isinstance(value, univ.Choice):
        value = value.getComponent()
    tag = value.tagSet[0]
    number = (tag.tagClass, tag.tagId)
    if number == (0, 2) or number in ((64, 1), (64, 2), (64, 3)):
        return ("value", int(value))
    if number == (0, 4):
        return ("value", text(value.asOctets()))
    if number == (0, 6):
        return ("value", named(value))
    if number == (64, 0):
        return ("value", ".".join(str(octet) for octet in value.asOctets()))
    if number == (64, 4) or (number == (64, 6) and v3):
        return ("value", "ASN1 Opaque type not supported")
    if number == (0, 5):
        return ("value", None) if v3 else None
    raise Refused(f"type {number}")


def bindings_of(varbinds, v3):
    fields, names = [], set()
    for varbind in varbinds:
        oid = varbind["name"]
        value = value_of(varbind[1], v3)
        if value is None:
            continue
        name = named(oid)
        if name in names:
            name = "OID." + ".".join(str(int(arc)) for arc in oid)
        names.add(name)
        fields.append((name, value[1]))
    return fields


def decoded(data, spec, normalize):
    return decoder.decode(normalize(data), asn1Spec=spec)


def as_sent(data):
    return data


UNSIGNED_WIDTH = {0x41: 4, 0x42: 4, 0x43: 4, 0x46: 8}


def with_unsigned_padded(data):
    """The octets with each unsigned value whose top bit is set, within its type's width, written
    as X.690 has it: the number that its bits spell as a signed one, modulo 2^width, with a
    leading zero."""
    tree, end = parse_prefix_elements(data)
    for root in tree:
        for node, _ in root.walk():
            width = UNSIGNED_WIDTH.get(node.tag)
            if width and node.children is None and node.content[:1] >= b"\x80" and \
                    len(node.content) <= width and node.length is None:
                number = int.from_bytes(node.content, "big", signed=True) % 2**(8 * width)
                node.content = b"\x00" + number.to_bytes(width, "big").lstrip(b"\x00")
    return b"".join(root.encode() for root in tree) + data[end:]


def read_community(data, version, normalize):
    api = v1 if version == 0 else v2c
    message, rest = decoded(data, api.Message(), normalize)
    if rest:
        return "surplus", None
    community = [("SNMP.CommunityString", text(message["community"].asOctets()))]
    pdu = message["data"].getComponent()
    if version == 0:
        if message["data"].getName() != "trap":
            return "not a trap", None
        generic = int(pdu["generic-trap"])
        fields = [*community, ("SNMP.TrapOID", ".".join(map(str, pdu["enterprise"]))),
                  ("SNMP.TrapName", named(pdu["enterprise"])),
                  ("SNMP.TrapCodeGeneric", generic)]
        if 0 <= generic <= 6:
            fields.append(("SNMP.TrapNameGeneric", edge_generic(generic)))
        address = pdu["agent-addr"].getComponent().asOctets()
        fields += [("SNMP.TrapCodeSpecific", int(pdu["specific-trap"])),
                   ("sysUptime", int(pdu["time-stamp"])),
                   ("SNMP.MessageSourceAddress", ".".join(map(str, address)))]
        return "read", fields + bindings_of(pdu["variable-bindings"], False)
    if message["data"].getName() != "snmpV2-trap":
        return "not a trap", None
    return "read", [*community, ("SNMP.RequestID", int(pdu["request-id"]))] + bindings_of(
        pdu["variable-bindings"], False)


GENERIC = ["coldStart", "warmStart", "linkDown", "linkUp", "authenticationFailure",
           "egpNeighborLoss", "enterpriseSpecific"]


def edge_generic(code):
    return GENERIC[code]


def lax(spec, names):
    """`spec`, a SEQUENCE, with the fields of those names taken as any INTEGER or OCTET STRING."""
    fields = [namedtype.NamedType(field.name, type(field.asn1Object)()
                                  if field.name in names else field.asn1Object)
              for field in spec.componentType.namedTypes]
    return type("Lax" + type(spec).__name__, (univ.Sequence,),
                {"componentType": namedtype.NamedTypes(*fields)})()


UNUSED_HEADER = ("msgID", "msgMaxSize", "msgSecurityModel")
UNUSED_USM = ("msgAuthoritativeEngineBoots", "msgAuthoritativeEngineTime", "msgUserName")


def read_v3(data, normalize, numbers_unjudged=False):
    if numbers_unjudged:
        header_spec = lax(SNMPv3Message().componentType["msgGlobalData"].asn1Object,
                          UNUSED_HEADER)
        fields = [namedtype.NamedType(field.name, header_spec if field.name == "msgGlobalData"
                                      else field.asn1Object)
                  for field in SNMPv3Message().componentType.namedTypes]
        message_spec = type("LaxMessage", (univ.Sequence,),
                            {"componentType": namedtype.NamedTypes(*fields)})()
        usm_spec = lax(UsmSecurityParameters(), UNUSED_USM)
    else:
        message_spec, usm_spec = SNMPv3Message(), UsmSecurityParameters()
    message, _ = decoded(data, message_spec, normalize)  # what follows is not signed
    header = message["msgGlobalData"]
    flags = header["msgFlags"].asOctets()[0]
    if flags & 3 == 2 or (int(header["msgSecurityModel"]) != USM and not numbers_unjudged):
        return "bad header", None
    usm, rest = decoded(message["msgSecurityParameters"].asOctets(), usm_spec, as_sent)
    if rest:
        return "surplus", None
    engine_id = usm["msgAuthoritativeEngineId"].asOctets()
    if flags & 1:
        user = user_of(usm["msgUserName"].asOctets(), engine_id)
        received = usm["msgAuthenticationParameters"].asOctets()
        if user is None or not user.auth_passwd or len(received) != 12:
            return "not authentic", None
        place = data.find(received)
        unsigned = data[:place] + bytes(12) + data[place + 12:]
        if signature(unsigned, user, engine_id) != received:
            return "not authentic", None
    if flags & 3 == 3:
        if not user.encrypt_passwd or len(usm["msgPrivacyParameters"]) != 8:
            return "not decrypted", None
        ciphertext = message["msgData"]["encryptedPDU"].asOctets()
        if user.encrypt_proto == "des" and len(ciphertext) % 8 or not ciphertext:
            return "not decrypted", None
        plaintext = cipher(user, engine_id, int(usm["msgAuthoritativeEngineBoots"]) & 0xFFFFFFFF,
                           int(usm["msgAuthoritativeEngineTime"]) & 0xFFFFFFFF,
                           usm["msgPrivacyParameters"].asOctets(), True).decrypt(ciphertext)
        scoped, _ = decoded(plaintext, ScopedPDU(), normalize)  # the fill of DES follows it
    else:
        scoped = message["msgData"]["plaintext"]
    if scoped["data"].getName() != "snmpV2-trap":
        return "not a trap", None
    return "read", bindings_of(scoped["data"].getComponent()["variable-bindings"], True)


def pyasn1_reading(data, normalize=as_sent, numbers_unjudged=False):
    """How pyasn1 reads a datagram, and the fields of its trap when it reads one. `normalize`
    changes what pyasn1 is given to decode, after the signature is checked; `numbers_unjudged`
    takes SNMPv3's header numbers that trapdec does not use as any INTEGER or OCTET STRING."""
    try:
        version = version_of(data)
        if version == 3:
            return read_v3(data, normalize, numbers_unjudged)
        if version in (0, 1):
            return read_community(data, version, normalize)
        return f"version {version}", None
    except Refused as refused:
        return str(refused), None
    except Exception as failure:  # pyasn1 and pysnmp raise several kinds for malformed input
        return type(failure).__name__, None


def with_error_fields_zero(data):
    """The octets with the error-status and error-index of each SNMPv2 trap PDU set to 0."""
    tree, end = parse_prefix_elements(data)
    for root in tree:
        for node, _ in root.walk():
            if node.tag == 0xA7 and node.children and len(node.children) > 2:
                for field in node.children[1:3]:
                    if field.tag == 0x02 and field.children is None:
                        field.content = b"\x00"
    return b"".join(root.encode() for root in tree) + data[end:]


# trapdec's decisions where it differs from pyasn1.

class Choice:
    def __init__(self, name, applies, reason):
        self.name, self.applies, self.reason = name, applies, reason
        self.used = 0


CHOICES = [
    Choice("an unsigned value whose top bit is set, within its width",
           lambda data, ours, _: pyasn1_reading(data, with_unsigned_padded)[1] == ours,
           "some agents, Erlang/OTP's among them, write an unsigned value as the signed number "
           "of its bits (41 01 ff for a Counter32 of 2^32-1): trapdec reads it as they meant it, "
           "where pyasn1 finds a negative number outside the type's range and refuses the "
           "message"),
    Choice("SNMPv3 header numbers that trapdec does not use, whatever their value",
           lambda data, ours, _: pyasn1_reading(data, with_unsigned_padded, True)[1] == ours,
           "trapdec answers nothing, checks no timeliness and knows one security model: it reads "
           "msgID, msgMaxSize, msgSecurityModel, the engine's boots and time (which only form "
           "the AES vector, as sent) and the user name (which matches a configured user or, "
           "unsigned, none) as what they are, without judging their ranges, so that none of them "
           "changes a record"),
    Choice("an error-status or error-index of a trap, whatever its value",
           lambda data, ours, _: pyasn1_reading(
               data, lambda octets: with_error_fields_zero(with_unsigned_padded(octets)),
               True)[1] == ours,
           "traps leave both fields 0; SNMPv2c logs a warning where they are not, and neither "
           "version stores or judges them, so that a sender's slip there costs no trap"),
]


class Records:
    """The records that ovrun writes to a file, each a list of its fields as they come."""

    def __init__(self, path):
        self.path, self.offset, self.rest, self.items = path, 0, b"", []

    def marker(self, number):
        """True once the marker trap `number` is among the last records."""
        with open(self.path, "rb") as output:
            output.seek(self.offset)
            data = self.rest + output.read()
        self.offset += len(data) - len(self.rest)
        *lines, self.rest = data.split(b"\n")
        self.items += [json.loads(line, object_pairs_hook=list) for line in lines]
        return any(("SNMP.RequestID", number) in record for record in self.items[-3:])


class DatagramsAgainstPyasn1Test(OvrunTestCase):
    def capture_pysnmp(self):
        captures = [traps.encode_v1(PYSNMP_BINDINGS[:-2], generic=3, specific=9, uptime=77),
                    traps.encode_v2c(PYSNMP_BINDINGS, uptime=77, request_id=-9)]
        captures += [V3Encoder(user).encode(
            PYSNMP_BINDINGS + [("1.3.9.10", rfc1902.Counter64(2**64 - 1))], uptime=77)
            for user in PYSNMP_USERS]
        return captures

    def capture_erlang(self):
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        receiver.bind(("127.0.0.1", 0))
        receiver.settimeout(60)
        (self.directory / "EDGE-VALUES-MIB.mib").write_text(edge.EDGE_MIB)
        agent = subprocess.Popen(
            [shutil.which("escript") or "escript", PROJECT / "tests/system/erlang_agent.escript",
             self.directory / "agent", str(receiver.getsockname()[1]),
             self.directory / "EDGE-VALUES-MIB.mib", "erlang signs", "erlang hides"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (agent.kill(), agent.wait(), agent.stdin.close(),
                                 agent.stdout.close()))
        self.assertEqual(agent.stdout.readline(), "ready\n")
        captures = []
        for target in ERLANG_TARGETS:
            for name, values in edge.EDGE_ROUNDS.items():
                terms = " ".join(f"{object}={term}" for object, term, _ in values)
                agent.stdin.write(f"send {target} edgeAll edgeLabel=\"{target}/{name}\" {terms}\n")
                agent.stdin.flush()
                self.assertEqual(agent.stdout.readline(), "sent\n")
                captures.append(receiver.recv(65535))
        agent.stdin.write("quit\n")
        agent.stdin.flush()
        self.assertEqual(agent.wait(timeout=60), 0)
        return captures

    def test_trapdec_reads_what_pyasn1_reads_or_refuses_it_with_a_reason(self):
        captures = self.capture_pysnmp() + self.capture_erlang()
        chance = random.Random(SEED)
        datagrams = [(kind, data) for capture in captures for kind, data in
                     mutations(capture, chance) if data]
        self.assertGreater(len(datagrams), 2000)

        port = free_port(socket.SOCK_DGRAM)
        users = "".join(user.section() for user in [*PYSNMP_USERS, *edge.EDGE_USERS])
        # Records are read from a file, so that a field name that a record holds twice stays so.
        output = self.directory / "records"
        with open(output, "wb") as stdout:
            run = self.start("LogLevel debug\n" + traps.receiver_config(port, users) +
                             STDOUT_MODULE, stdout=stdout)
        outcomes = self.decode(run, Records(output), port, [data for _, data in datagrams])

        agreed, refused, unexplained = 0, {}, []
        for (kind, data), (fields, reasons) in zip(datagrams, outcomes):
            how, theirs = pyasn1_reading(data)
            if fields is not None and fields == theirs:
                agreed += 1
                continue
            if fields is None:
                self.assertTrue(reasons, data.hex())
                if theirs is not None:
                    refused[reasons[0]] = refused.get(reasons[0], 0) + 1
                continue
            choice = next((each for each in CHOICES if each.applies(data, fields, theirs)), None)
            if choice is None:
                unexplained.append(f"{kind} {data.hex()}\n  trapdec {fields}\n  pyasn1 {how} "
                                   f"{theirs}")
            else:
                choice.used += 1
        self.maxDiff = None
        print(f"{len(datagrams)} datagrams, {agreed} records alike; refused where pyasn1 reads: "
              f"{refused}; by choice: " + ", ".join(f"{c.name} {c.used}" for c in CHOICES))
        self.assertEqual(unexplained[:20], [], f"{len(unexplained)} unexplained")
        self.assertGreater(agreed, 300)
        self.assertEqual([each.name for each in CHOICES if each.used == 0], [])

    def decode(self, run, records, port, datagrams):
        """Each datagram's record fields (None without a record) and the reasons that it logged.
        After each come two markers: a message whose version number is the datagram's, which
        marks its end in the log, and a trap whose request ID is, which marks it in the records."""
        outcomes = []
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            for start in range(0, len(datagrams), BATCH):
                batch = datagrams[start:start + BATCH]
                for number, data in enumerate(batch, start + 1000):
                    marker = b"\x02\x03" + number.to_bytes(3, "big")
                    for each in (data, b"\x30\x05" + marker,
                                 traps.encode_v2c(request_id=number, community="marker")):
                        sender.sendto(each, ("127.0.0.1", port))
                last = start + len(batch) - 1 + 1000
                wait_until(lambda: records.marker(last), run.log_tail)
            run.wait_for_log(f"invalid SNMP version number: {last}")
        records, log = iter(records.items), iter(run.log)
        for number in range(1000, 1000 + len(datagrams)):
            fields = None
            for record in records:
                if ("SNMP.CommunityString", "marker") in record:
                    self.assertIn(("SNMP.RequestID", number), record)
                    break
                self.assertIsNone(fields, "two records for one datagram")
                fields = [(name, value) for name, value in record
                          if name not in ("EventTime", "SeverityValue", "Severity")]
            reasons = []
            for line in log:
                if f"invalid SNMP version number: {number}" in line:
                    break
                if "couldn't process invalid SNMP packet" in line or "PDU type" in line:
                    reasons.append(line.split("] ", 1)[-1])
            outcomes.append((fields, reasons))
        return outcomes


if __name__ == "__main__":
    unittest.main()
