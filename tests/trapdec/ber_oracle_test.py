"""trapdec's reading of BER against pyasn1's.

A few thousand elements of every tag that trapdec decodes (lengths in every form, integers of 0 to
10 octets, OIDs with arcs at and past 2^32), generated and then mutated, are read by trapdec's
codec and as the value of a binding of an SNMPv2c and an SNMPv3 trap, and by pyasn1 with the
matching type. Wherever both read an element they must give the same value. Where one reads what
the other refuses, or they differ, the element must fall under one of CHOICES, each a decision of
trapdec's with its reason.
"""

import os
import random
import subprocess
import unittest

from pyasn1.codec.ber import decoder
from pyasn1.type import constraint, tag, univ
from pysnmp.proto import rfc1902


class UInteger32(univ.Integer):
    tagSet = univ.Integer.tagSet.tagImplicitly(
        tag.Tag(tag.tagClassApplication, tag.tagFormatSimple, 7))
    subtypeSpec = univ.Integer.subtypeSpec + constraint.ValueRangeConstraint(0, 2**32 - 1)


SPECS = {
    0x02: univ.Integer, 0x04: univ.OctetString, 0x05: univ.Null, 0x06: univ.ObjectIdentifier,
    0x40: rfc1902.IpAddress, 0x41: rfc1902.Counter32, 0x42: rfc1902.Gauge32,
    0x43: rfc1902.TimeTicks, 0x44: rfc1902.Opaque, 0x46: rfc1902.Counter64, 0x47: UInteger32,
}
INTEGER_TAGS = {0x02, 0x41, 0x42, 0x43, 0x46, 0x47}
# The octets of the number that each unsigned type holds.
UNSIGNED_WIDTH = {0x41: 4, 0x42: 4, 0x43: 4, 0x46: 8, 0x47: 4}
COLUMNS = ("codec", "v2c", "v3")


def length_field(length, octets=None):
    """The short form, or the long form of `octets` octets (the fewest that hold it by default)."""
    if octets is None:
        if length < 0x80:
            return bytes([length])
        octets = (length.bit_length() + 7) // 8
    if octets == 0:
        return b"\x80"
    return bytes([0x80 + octets]) + length.to_bytes(octets, "big")


def element(tag_octet, content, octets=None):
    return bytes([tag_octet]) + length_field(len(content), octets) + content


def oid_content(arcs):
    sub_identifiers = [arcs[0] * 40 + arcs[1]] + list(arcs[2:]) if len(arcs) > 1 else list(arcs)
    content = b""
    for number in sub_identifiers:
        groups = [number & 0x7F]
        number >>= 7
        while number:
            groups.insert(0, 0x80 | (number & 0x7F))
            number >>= 7
        content += bytes(groups)
    return content


class Parts:
    """What the choices ask of an element: its tag, length field and content."""

    def __init__(self, data):
        self.tag = data[0]
        self.length_octets = 0
        self.indefinite = len(data) > 1 and data[1] == 0x80
        self.content = None  # None when the header itself is broken
        self.surplus = False
        if len(data) < 2:
            return
        first = data[1]
        if first < 0x80:
            length, start = first, 2
        else:
            self.length_octets = first & 0x7F
            if self.length_octets == 0 or 2 + self.length_octets > len(data):
                return
            length = int.from_bytes(data[2:2 + self.length_octets], "big")
            start = 2 + self.length_octets
        if start + length <= len(data):
            self.content = data[start:start + length]
            self.surplus = start + length < len(data)

    def arcs(self):
        """The OID's arcs, or None when the content does not spell whole sub-identifiers."""
        numbers, number = [], 0
        for octet in self.content:
            number = number << 7 | (octet & 0x7F)
            if octet < 0x80:
                numbers.append(number)
                number = 0
        if not self.content or self.content[-1] >= 0x80:
            return None
        first = min(numbers[0] // 40, 2)
        return [first, numbers[0] - 40 * first] + numbers[1:]


class Choice:
    """Where trapdec reads (`reads` True) or refuses (False) an element otherwise than pyasn1.
    `value`, where given, is what trapdec must then read."""

    def __init__(self, name, reads, applies, reason, value=None):
        self.name, self.reads, self.applies, self.reason = name, reads, applies, reason
        self.value = value
        self.used = 0

    def explains(self, parts, column, ours):
        return (self.reads == (ours is not None) and self.applies(parts, column)
                and (self.value is None or self.value(parts) == ours))


def integer_content(parts):
    return parts.tag in INTEGER_TAGS and parts.content is not None


def signed_top_bit(parts):
    return bool(parts.content) and parts.content[0] & 0x80


def fits_int32(content):
    return -2**31 <= int.from_bytes(content, "big", signed=True) < 2**31


CHOICES = [
    Choice("a length field of more than four octets", False,
           lambda p, column: p.length_octets > 4,
           "no SNMP message needs one: trapdec refuses it in every version rather than read a "
           "form whose value no datagram can hold"),
    Choice("an indefinite length", False,
           lambda p, column: p.indefinite,
           "SNMP messages use the definite form alone (RFC 3417, 8), which a receiver can check "
           "against the datagram before it reads the content"),
    Choice("an IpAddress of other than four octets, by the codec", True,
           lambda p, column: p.tag == 0x40 and column == "codec",
           "the codec's string decoder leaves the size of an address to its caller; as a "
           "binding's value, one of other than four octets is refused",
           lambda p: p.content.hex()),
    Choice("an empty integer", False,
           lambda p, column: integer_content(p) and p.content == b"",
           "X.690 (8.3.1) gives an integer at least one content octet; pyasn1 reads none as 0, "
           "which the sender cannot have meant"),
    Choice("an INTEGER beyond 32 bits", False,
           lambda p, column: p.tag == 0x02 and p.content and not fits_int32(p.content),
           "an SNMP INTEGER is an Integer32 (RFC 2578, 7.1.1): a longer one would have to be cut "
           "to another number"),
    Choice("an unsigned value whose top bit is set, within its width", True,
           lambda p, column: p.tag in UNSIGNED_WIDTH and signed_top_bit(p)
           and len(p.content) <= UNSIGNED_WIDTH[p.tag],
           "some agents write an unsigned value as the signed number of its bits (41 01 ff for a "
           "Counter32 of 2^32-1): trapdec reads it as they meant it, modulo 2^32 or 2^64, while "
           "pyasn1 finds a negative number outside the type's range",
           lambda p: str(int.from_bytes(p.content, "big", signed=True)
                         % 2**(8 * UNSIGNED_WIDTH[p.tag]))),
    Choice("an OID arc past 2^32-1", False,
           lambda p, column: p.tag == 0x06 and p.content and p.arcs() is not None
           and max(p.arcs()) > 2**32 - 1,
           "SNMP's arcs are 32-bit numbers (RFC 2578, 3.5): a larger one would have to be cut, "
           "and could then name another object"),
    Choice("an OID of more than 128 arcs", False,
           lambda p, column: p.tag == 0x06 and p.content and p.arcs() is not None
           and len(p.arcs()) > 128,
           "RFC 2578 (3.5) allows at most 128 arcs"),
    Choice("an Opaque or Counter64 in SNMPv3, and an Opaque in SNMPv2c", True,
           lambda p, column: (p.tag == 0x44 and column != "codec")
           or (p.tag == 0x46 and column == "v3"),
           "trapdec does not decode these values: the record has a text in their place, once "
           "their header, and a Counter64's number, have been found sound",
           lambda p: "opaque"),
    Choice("a Counter64 or UInteger32 in SNMPv2c, a UInteger32 in SNMPv3", False,
           lambda p, column: (p.tag in (0x46, 0x47) and column == "v2c")
           or (p.tag == 0x47 and column == "v3"),
           "SNMPv1 and SNMPv2c decode no Counter64, and UInteger32 is no type of SMIv2: the trap "
           "is refused with the tag's number"),
]


def pyasn1_reading(data):
    """pyasn1's value in the oracle's notation, or None when pyasn1 refuses the element."""
    try:
        value, rest = decoder.decode(data, asn1Spec=SPECS[data[0]]())
    except Exception:  # pyasn1 and pysnmp raise several kinds for malformed input
        return None
    if rest:
        return None
    if data[0] in INTEGER_TAGS:
        return str(int(value))
    if data[0] == 0x06:
        return ".".join(str(arc) for arc in value)
    if data[0] == 0x05:
        return "null"
    return bytes(value.asOctets()).hex()


def generated():
    chance = random.Random(1162)
    elements = []
    for tag_octet in sorted(INTEGER_TAGS):
        for size in range(11):
            contents = [b"\x00" * size, b"\xff" * size]
            if size:
                contents += [b"\x7f" + b"\xff" * (size - 1), b"\x80" + b"\x00" * (size - 1)]
                contents += [bytes(chance.randrange(256) for _ in range(size)) for _ in range(4)]
            if size > 1:
                contents += [b"\x00\x80" + b"\x00" * (size - 2), b"\xff\x7f" + b"\xff" * (size - 2)]
            elements += [element(tag_octet, content) for content in contents]
        for octets in (1, 2, 4, 5):
            elements.append(element(tag_octet, b"\x01", octets))
    for size in (0, 1, 2, 127, 128, 255, 256, 1000):
        content = bytes(chance.randrange(256) for _ in range(size))
        for octets in (None, 1, 2, 3, 4, 5, 6, 8):
            if octets is None or size < 256 ** octets:
                elements.append(element(0x04, content, octets))
        elements.append(b"\x04\x80" + content + b"\x00\x00")
    arc_lists = [[0, 0], [1, 3], [2, 999], [0, 39], [1, 39], [2, 2**32 - 1], [2, 2**32],
                 [1, 3, 6, 1, 4, 1, 2**32 - 1], [1, 3, 2**32], [1, 3, 2**35], [1, 3, 2**63],
                 [1, 3] + [127] * 125, [1, 3] + [127] * 126, [1, 3] + [127] * 127]
    for _ in range(60):
        arc_lists.append([chance.randrange(3), chance.randrange(40)] + [
            chance.getrandbits(chance.choice((3, 7, 14, 28, 31, 32, 33, 36)))
            for _ in range(chance.randrange(12))])
    elements += [element(0x06, oid_content(arcs)) for arcs in arc_lists]
    elements += [element(0x06, content) for content in (
        b"", b"\x2b\x80\x01", b"\x80\x2b", b"\x2b\x86", b"\x2b\x8f\xff\xff\xff\x7f",
        b"\x2b\x90\x80\x80\x80\x00", b"\x90\x80\x80\x80\x4f", b"\x90\x80\x80\x80\x50")]
    elements += [element(0x05, content) for content in (b"", b"\x00", b"\x00\x00")]
    elements += [element(0x40, bytes(chance.randrange(256) for _ in range(size)))
                 for size in (3, 4, 4, 5)]
    elements += [element(0x44, bytes(chance.randrange(256) for _ in range(size)))
                 for size in (0, 1, 9)]
    return elements


def mutated(elements, chance):
    """Each element cut, with an octet changed, inserted or removed, and with its length moved."""
    result = []
    for data in elements:
        for _ in range(3):
            changed = bytearray(data)
            where = chance.randrange(1, len(changed)) if len(changed) > 1 else 1
            kind = chance.randrange(5)
            if kind == 0:
                changed = changed[:where]
            elif kind == 1 and where < len(changed):
                changed[where] ^= 1 << chance.randrange(8)
            elif kind == 2:
                changed.insert(where, chance.randrange(256))
            elif kind == 3 and where < len(changed):
                del changed[where]
            elif len(changed) > 1 and changed[1] < 0x80:
                changed[1] = (changed[1] + chance.choice((-1, 1))) % 0x80
            result.append(bytes(changed))
    return result


class BerAgainstPyasn1Test(unittest.TestCase):
    def test_both_read_alike_but_where_a_listed_choice_applies(self):
        base = generated()
        elements = [data for data in base + mutated(base, random.Random(7))
                    if len(data) > 0 and data[0] in SPECS]
        self.assertGreater(len(elements), 2000)
        lines = subprocess.run(
            [os.environ["BER_ORACLE"]], input="".join(data.hex() + "\n" for data in elements),
            capture_output=True, text=True, check=True, timeout=300).stdout.splitlines()
        self.assertEqual(len(lines), len(elements))

        agreed, unexplained = 0, []
        for data, line in zip(elements, lines):
            theirs = pyasn1_reading(data)
            parts = Parts(data)
            for column, text in zip(COLUMNS, line.split("\t")):
                if text == "-":
                    continue
                ours = None if text == "!" else text
                if ours == theirs:
                    agreed += 1
                    continue
                choice = next((each for each in CHOICES
                               if each.explains(parts, column, ours)), None)
                if choice is None:
                    unexplained.append(f"{data.hex()} {column}: trapdec {ours}, pyasn1 {theirs}")
                else:
                    choice.used += 1
        self.maxDiff = None
        self.assertEqual(unexplained, [])
        self.assertGreater(agreed, 5000)
        print(f"{len(elements)} elements, {agreed} readings alike; by choice: " +
              ", ".join(f"{each.name} {each.used}" for each in CHOICES))
        # Every choice stands for elements that the test makes, and so cannot linger unneeded.
        self.assertEqual([each.name for each in CHOICES if each.used == 0], [])


if __name__ == "__main__":
    unittest.main()
