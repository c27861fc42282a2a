"""SNMP traps as pysnmp encodes them. Needs Debian's own Python, with python3-pysnmp4.

A binding is a dotted OID and a value of pysnmp.proto.rfc1902. As a program,
`traps.py [PORT]` sends one trap of each version to examples/trapdec.conf.
"""

import socket
import sys
from dataclasses import dataclass

from pyasn1.codec.ber import encoder
from pysnmp.entity import config, engine
from pysnmp.proto import rfc1902
from pysnmp.proto.api import v1, v2c

# The enterprise number that RFC 5612 keeps for examples.
ENTERPRISE = "1.3.6.1.4.1.32473"
SYS_UP_TIME = "1.3.6.1.2.1.1.3.0"
SNMP_TRAP_OID = "1.3.6.1.6.3.1.1.4.1.0"
COLD_START = "1.3.6.1.6.3.1.1.5.1"
ENGINE_ID = bytes.fromhex("80007ed904") + b"traps"

AUTH_PROTOCOLS = {"md5": config.usmHMACMD5AuthProtocol, "sha1": config.usmHMACSHAAuthProtocol}
PRIV_PROTOCOLS = {"des": config.usmDESPrivProtocol, "aes": config.usmAesCfb128Protocol}


def _quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


@dataclass(frozen=True)
class User:
    """An SNMPv3 user, who signs and encrypts with the passwords that are given."""

    name: str
    auth_passwd: str | None = None
    encrypt_passwd: str | None = None
    auth_proto: str = "md5"
    encrypt_proto: str = "des"

    def section(self):
        """The <User> section that accepts this user's traps."""
        lines = [f"<User {self.name}>"]
        if self.auth_passwd:
            lines += [f"AuthPasswd {_quoted(self.auth_passwd)}", f"AuthProto {self.auth_proto}"]
        if self.encrypt_passwd:
            lines += [f"EncryptPasswd {_quoted(self.encrypt_passwd)}",
                      f"EncryptProto {self.encrypt_proto}"]
        return "\n".join([*lines, "</User>", ""])


def _community_message(api, community, pdu):
    message = api.Message()
    api.apiMessage.setDefaults(message)
    api.apiMessage.setCommunity(message, community)
    api.apiMessage.setPDU(message, pdu)
    return encoder.encode(message)


def _trap_v2_pdu(bindings, trap_oid, uptime, request_id):
    pdu = v2c.SNMPv2TrapPDU()
    v2c.apiTrapPDU.setDefaults(pdu)
    v2c.apiTrapPDU.setRequestID(pdu, request_id)
    v2c.apiTrapPDU.setVarBinds(pdu, [(SYS_UP_TIME, rfc1902.TimeTicks(uptime)),
                                     (SNMP_TRAP_OID, rfc1902.ObjectName(trap_oid)), *bindings])
    return pdu


def encode_v1(bindings=(), enterprise=ENTERPRISE, generic=6, specific=1, uptime=0,
              agent="192.0.2.7", community="public"):
    pdu = v1.TrapPDU()
    v1.apiTrapPDU.setEnterprise(pdu, enterprise)
    v1.apiTrapPDU.setAgentAddr(pdu, v1.IpAddress(agent))
    v1.apiTrapPDU.setGenericTrap(pdu, generic)
    v1.apiTrapPDU.setSpecificTrap(pdu, specific)
    v1.apiTrapPDU.setTimeStamp(pdu, uptime)
    v1.apiTrapPDU.setVarBinds(pdu, bindings)
    return _community_message(v1, community, pdu)


def encode_v2c(bindings=(), trap_oid=COLD_START, uptime=0, request_id=1, community="public"):
    """sysUpTime.0 and snmpTrapOID.0 come before `bindings`."""
    return _community_message(v2c, community, _trap_v2_pdu(bindings, trap_oid, uptime, request_id))


class V3Encoder:
    """The SNMP engine of one user. It is slow to make, so keep it for many traps."""

    VERSION = USER_BASED_MODEL = 3
    PDU_VERSION = 1

    def __init__(self, user, engine_id=ENGINE_ID):
        self._name = rfc1902.OctetString(user.name)
        self._level = 1 + bool(user.auth_passwd) + bool(user.encrypt_passwd)
        # An engine that is made with an ID would keep a count of its boots in a file.
        self._engine = engine.SnmpEngine()
        [identity] = self._engine.getMibBuilder().importSymbols("__SNMP-FRAMEWORK-MIB",
                                                                "snmpEngineID")
        self._engine.snmpEngineID = identity.syntax = identity.syntax.clone(engine_id)
        keys = {}
        if user.auth_passwd:
            keys.update(authProtocol=AUTH_PROTOCOLS[user.auth_proto], authKey=user.auth_passwd)
        if user.encrypt_passwd:
            keys.update(privProtocol=PRIV_PROTOCOLS[user.encrypt_proto],
                        privKey=user.encrypt_passwd)
        config.addV3User(self._engine, user.name, **keys)

    def encode(self, bindings=(), trap_oid=COLD_START, uptime=0):
        """sysUpTime.0 and snmpTrapOID.0 come before `bindings`."""
        processor = self._engine.messageProcessingSubsystems[self.VERSION]
        _, _, datagram = processor.prepareOutgoingMessage(
            self._engine, config.snmpUDPDomain, ("127.0.0.1", 162), self.VERSION,
            self.USER_BASED_MODEL, self._name, self._level, self._engine.snmpEngineID, b"",
            self.PDU_VERSION, _trap_v2_pdu(bindings, trap_oid, uptime, 1), False, 0)
        return bytes(datagram)


def send(port, *datagrams):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        for datagram in datagrams:
            sender.sendto(datagram, ("127.0.0.1", port))


def receiver_config(port, directives=""):
    """A trapdec instance `snmp`, and the udp input that feeds it."""
    return (f"<Module snmp>\nPlugin trapdec\n{directives}\n</Module>\n"
            f"<Module traps>\nPlugin udp\nListen 127.0.0.1:{port}\nInputType snmp\n</Module>\n")


EXAMPLE_PORT = 1162
EXAMPLE_USER = User("alice", "correct horse", "battery staple", "sha1", "aes")


def example_traps():
    """What each trap is, and its bytes."""
    bindings = [("1.3.6.1.2.1.1.5.0", rfc1902.OctetString("switch-7"))]
    return [("an SNMPv1 coldStart trap", encode_v1(bindings, generic=0, specific=0, uptime=42)),
            ("an SNMPv2c coldStart trap", encode_v2c(bindings, uptime=42)),
            (f"an SNMPv3 coldStart trap from {EXAMPLE_USER.name}, signed with SHA-1 and encrypted "
             "with AES", V3Encoder(EXAMPLE_USER).encode(bindings, uptime=42))]


if __name__ == "__main__":
    port = int(sys.argv[1]) if len(sys.argv) > 1 else EXAMPLE_PORT
    for what, datagram in example_traps():
        send(port, datagram)
        print(f"sent {what} ({len(datagram)} bytes) to UDP 127.0.0.1:{port}")
    print("ovrun prints a line of JSON for each trap that it decodes")
