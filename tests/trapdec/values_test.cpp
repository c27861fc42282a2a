// What a binding's value becomes, in each version of SNMP.

#include "tests/trapdec/reader_fixture.h"

namespace {

// Puts one binding into a trap of each SNMP version and keeps the three results side by side, so a
// test states in one comparison where the versions agree and where they differ.
class BindingValue : public reader_fixture_t {
 protected:
  // The member user has its default initializer, so it is already built when this body passes it
  // to configure().
  BindingValue() { configure(user_section(user)); }

  // The outcomes of one binding in SNMPv1, SNMPv2c and SNMPv3, in that order.
  std::vector<std::string> outcomes(const std::string& bindings) {
    // A braced list is evaluated left to right, so the datagrams are read in the order v1, v2c,
    // v3. Expectations rely on that order, since they compare by position.
    return {outcome(trap_v1(bindings)), outcome(trap_v2c(bindings)),
            outcome(encode_v3({user, scoped_pdu(trap_v2_pdu(bindings)), std::string(1, '\0')}))};
  }

  // The same user goes into the configuration and into every SNMPv3 message; the two have to match
  // for the v3 datagrams to be decoded.
  const ov_snmp_user_t user = make_user("alice", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_AES);
};

TEST_F(BindingValue, DecodesAlikeInEveryVersionButWhereTheVersionsDiffer) {
  struct case_t {
    // The whole encoded value: tag, length and content, with spaces only for reading.
    const char* hex;
    std::string community;  // SNMPv1 and SNMPv2c
    // Empty means that v3 gives the same outcome as community, so an outcome that is itself empty
    // cannot be listed for v3 alone.
    std::string v3 = "";    // when it differs
  };
  // Integers are judged by value, not by length: 42 02 8000 extends its sign to ffff8000, or
  // 4294934528, while 41 05 0100000000 needs 33 bits and is refused. The first number of an OID
  // holds two arcs: 8837 is 8 * 128 + 55 = 1079, less 80 gives 2.999. So 908080804f, which is 2^32
  // + 79, still fits as arc 4294967295, and one more does not.
  const case_t cases[] = {
      {"02 01 fb", "iso.3.9=-5"},
      {"02 02 00fb", "iso.3.9=251"},
      {"02 04 80000000", "iso.3.9=-2147483648"},
      {"02 04 7fffffff", "iso.3.9=2147483647"},
      // Octets that only repeat the sign, as some encoders write them.
      {"02 05 ff80000000", "iso.3.9=-2147483648"},
      {"02 06 ffff80000000", "iso.3.9=-2147483648"},
      {"02 05 007fffffff", "iso.3.9=2147483647"},
      {"02 08 0000000000000001", "iso.3.9=1"},
      {"02 05 0080000000", "VARBIND Integer value: incorrect INT in SNMP"},
      {"02 05 ff7fffffff", "VARBIND Integer value: incorrect INT in SNMP"},
      {"02 00", "VARBIND Integer value: incorrect INT in SNMP"},
      // Unsigned values whose top bit is set, written as the signed number of their bits.
      {"41 01 ff", "iso.3.9=4294967295"},
      {"41 01 fb", "iso.3.9=4294967291"},
      {"42 02 8000", "iso.3.9=4294934528"},
      {"43 04 80000000", "iso.3.9=2147483648"},
      {"41 02 00ff", "iso.3.9=255"},
      {"41 01 7f", "iso.3.9=127"},
      {"43 05 ffffffffff", "VARBIND Integer value: incorrect INT in SNMP"},
      {"42 04 ffffffff", "iso.3.9=4294967295"},
      {"43 05 0080000000", "iso.3.9=2147483648"},
      {"43 07 000000ffffffff", "iso.3.9=4294967295"},
      {"41 05 0100000000", "VARBIND Integer value: incorrect INT in SNMP"},
      {"43 00", "VARBIND Integer value: incorrect INT in SNMP"},
      {"04 81 03 610062", "iso.3.9=" + from_hex("610062")},
      {"04 00", "iso.3.9="},
      // Empty, with a length in the long form, at the very end of the datagram.
      {"04 81 00", "iso.3.9="},
      {"04 82 0000", "iso.3.9="},
      {"04 84 00000000", "iso.3.9="},
      {"40 04 0a000001", "iso.3.9=10.0.0.1"},
      {"40 03 0a0000", "invalid/unsupported address length 3"},
      {"40 05 0a00000100", "invalid/unsupported address length 5"},
      // Every OID by the first octet's rule: zeroDotZero, and arcs under 0, 1 and 2.
      {"06 01 00", "iso.3.9=ccitt.0"},
      {"06 03 01 8100", "iso.3.9=ccitt.1.128"},
      {"06 01 2b", "iso.3.9=iso.3"},
      {"06 09 2b 86f70d 8fffffff7f", "iso.3.9=iso.3.113549.4294967295"},
      {"06 02 8837", "iso.3.9=joint-iso-ccitt.999"},
      {"06 0a 2b 86f70d 8fffffff7f 81", "VARBIND OID value: Cannot parse OID"},
      // An arc that does not fit 32 bits, or none at all, is refused rather than changed.
      {"06 06 2b 9080808001", "VARBIND OID value: Cannot parse OID"},
      {"06 07 2b 818080808000", "VARBIND OID value: Cannot parse OID"},
      {"06 00", "VARBIND OID value: Cannot parse OID"},
      {"06 05 908080804f", "iso.3.9=joint-iso-ccitt.4294967295"},
      {"06 05 9080808050", "VARBIND OID value: Cannot parse OID"},
      {"44 01 00", "iso.3.9=ASN1 Opaque type not supported"},
      // Where the versions differ.
      {"05 00", "Severity=INFO", "iso.3.9"},
      {"46 01 01", "invalid/unsupported SNMP ASN1 type: 70",
       "iso.3.9=ASN1 Opaque type not supported"},
      {"80 00", "invalid/unsupported SNMP ASN1 type: 128"},
      {"04 02 61", "invalid SNMP packet, oversized data length",
       "VARBIND Octet string value: Cannot parse OCTET_STRING"},
      {"", "not enough data in SNMP packet", "VAR: no value after the OID"},
  };
  for (const case_t& each : cases) {
    const std::string& v3 = each.v3.empty() ? each.community : each.v3;
    EXPECT_THAT(outcomes(binding("1.3.9", from_hex(each.hex))),
                testing::ElementsAre(each.community, each.community, v3))
        << each.hex;
  }
}

TEST_F(BindingValue, AWarningIsLoggedOncePerDatagramWithTheCountOfItsBindings) {
  // Five bindings with different names, 1.3.0 to 1.3.4, all of the type that raises the warning.
  std::string opaque;
  for (int i = 0; i < 5; ++i) {
    opaque += binding("1.3." + std::to_string(i), from_hex("44 01 00"));
  }
  // Used only in the v3 case, because v1 and v2c refuse type 70 with an error. Its two copies
  // share one name and still count twice: 5 + 2 = 7.
  const std::string counter64 = binding("1.3.7", from_hex("46 01 01"));
  const std::pair<std::string, const char*> cases[] = {
      {trap_v1(opaque), "(bindings: 5)"},
      {trap_v2c(opaque), "(bindings: 5)"},
      {encode_v3({user, scoped_pdu(trap_v2_pdu(opaque + counter64 + counter64)), {'\0'}}),
       "(bindings: 7)"},
  };
  for (const auto& [datagram, count] : cases) {
    // An unsupported value must not cost the whole trap: the datagram still yields a result, and
    // only the log tells of it.
    ASSERT_NE(read(datagram), nullptr);
    // ElementsAre matches the entire log, so a second line, or one left from the previous
    // datagram, would fail here.
    EXPECT_THAT(host.log(), testing::ElementsAre(
                                std::string("WARNING ASN1 Opaque type not supported ") + count));
  }
}

TEST_F(BindingValue, ANameThatIsNoOidOf32BitArcsIsRefusedInEveryVersion) {
  // sysUpTime.4294967296 would otherwise overwrite the trap's own sysUpTime.0.
  const std::string sys_up_time_0 = from_hex("2b 06 01 02 01 01 03 00");
  // The last arc, 90808080 00, is 16 * 2^28 = 2^32, whose low 32 bits are all zero. Cut to 32 bits
  // it would equal the name above.
  const std::string past = from_hex("2b 06 01 02 01 01 03 90808080 00");
  // The control case: the same name with a last arc that fits is accepted and keeps its value.
  EXPECT_EQ(outcomes(ber(ASN_SEQUENCE, ber(ASN_OID, sys_up_time_0) + from_hex("4301 05"))),
            std::vector<std::string>(3, "iso.3.6.1.2.1.1.3.0=5"));
  // The v1 and v2c message counts encoded octets, not arcs: seven up to the 03, then five for the
  // last arc.
  EXPECT_THAT(outcomes(ber(ASN_SEQUENCE, ber(ASN_OID, past) + from_hex("4301 05"))),
              testing::ElementsAre("invalid OID of 12 octets", "invalid OID of 12 octets",
                                   "OID: Cannot parse OID"));
  EXPECT_THAT(outcomes(ber(ASN_SEQUENCE, ber(ASN_OID, "") + from_hex("4301 05"))),
              testing::ElementsAre("invalid OID of 0 octets", "invalid OID of 0 octets",
                                   "OID: Cannot parse OID"));
}

TEST_F(BindingValue, AnOidHasAtMost128ArcsInEveryVersion) {
  // 7f has its top bit clear, so each octet is a complete subidentifier of value 127.
  const auto subidentifiers = [](size_t count) { return std::string(count, '\x7f'); };
  // The first subidentifier gives two arcs, 127 = 2 * 40 + 47, so the loop starts at 2 and adds
  // 126 more to reach 128.
  std::string dotted = "OID.2.47";
  for (int arcs = 2; arcs < 128; ++arcs) {
    dotted += ".127";
  }
  const std::vector<std::string> named(3, "iso.3.9=" + dotted);
  EXPECT_EQ(outcomes(binding("1.3.9", ber(ASN_OID, subidentifiers(127)))), named);
  // One octet more makes 129 arcs, the first count over the limit.
  EXPECT_EQ(outcomes(binding("1.3.9", ber(ASN_OID, subidentifiers(128)))),
            std::vector<std::string>(3, "VARBIND OID value: Cannot parse OID"));
  // The same limit holds for the name of a binding, which is built by hand here to control its
  // octets.
  EXPECT_EQ(outcomes(ber(ASN_SEQUENCE, ber(ASN_OID, subidentifiers(127)) + ber_integer(1))),
            std::vector<std::string>(3, dotted + "=1"));
  EXPECT_THAT(outcomes(ber(ASN_SEQUENCE, ber(ASN_OID, subidentifiers(128)) + ber_integer(1))),
              testing::ElementsAre("invalid OID of 128 octets", "invalid OID of 128 octets",
                                   "OID: Cannot parse OID"));
}

}  // namespace
