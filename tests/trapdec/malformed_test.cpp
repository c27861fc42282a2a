// What a sender cannot have meant is refused in every version, whether signed or encrypted.

#include "tests/trapdec/reader_fixture.h"

namespace {

const std::string NO_AUTH(1, '\0');
const std::string AUTH = "\x01";
const std::string AUTH_PRIV = "\x03";

const std::string SNMP_TRAP_OID = "1.3.6.1.6.3.1.1.4.1.0";

class Malformed : public reader_fixture_t {
 protected:
  Malformed() { configure(user_section(md5_des) + user_section(sha_aes)); }

  // The SNMPv3 message as sent without a signature, signed, and encrypted under both ciphers.
  // `surplus`, where given, is the place of `extra` in the message.
  std::vector<std::string> v3_outcomes(const std::string& scoped,
                                       std::string v3_message_t::*surplus = nullptr,
                                       const std::string& extra = "") {
    std::vector<std::string> outcomes;
    for (const auto& [user, flags] :
         {std::pair{md5_des, NO_AUTH}, std::pair{sha_aes, AUTH}, std::pair{md5_des, AUTH_PRIV},
          std::pair{sha_aes, AUTH_PRIV}}) {
      v3_message_t message{user, scoped, flags};
      if (surplus != nullptr) {
        message.*surplus = extra;
      }
      outcomes.push_back(outcome(encode_v3(message)));
    }
    return outcomes;
  }

  // SNMPv1, SNMPv2c, then the four forms of SNMPv3, for a PDU whose header is followed by `list`.
  std::vector<std::string> outcomes(const std::string& list, const std::string& after_pdu = "") {
    const std::string v2_pdu = trap_v2_pdu_ending(list);
    std::string v1 = trap_v1_ending(list);
    std::string v2c = community_message(1, v2_pdu);
    if (!after_pdu.empty()) {  // within the message, whose length includes it
      const std::string v1_pdu = v1.substr(v1.find('\xa4'));
      v1 = community_message(0, v1_pdu + after_pdu);
      v2c = community_message(1, v2_pdu + after_pdu);
    }
    std::vector<std::string> all = {outcome(v1), outcome(v2c)};
    for (const std::string& v3 : v3_outcomes(scoped_pdu(v2_pdu + after_pdu))) {
      all.push_back(v3);
    }
    return all;
  }

  const ov_snmp_user_t md5_des = make_user("md5des", OV_SNMP_AUTH_MD5, OV_SNMP_PRIV_DES);
  const ov_snmp_user_t sha_aes = make_user("shaaes", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_AES);
};

std::string list_of(const std::string& bindings) { return ber(ASN_SEQUENCE, bindings); }

TEST_F(Malformed, ABindingOrPduWithOctetsLeftOverIsRefusedInEveryVersion) {
  const std::string one = binding("1.3.9.1", ber_integer(1));
  const std::string two = binding("1.3.9.2", ber(ASN_OCTET_STRING, "two"));
  const std::string three = binding("1.3.9.3", from_hex("42 01 03"));
  const std::string four = binding("1.3.9.4", ber_oid("1.3.4"));
  // snmpTrapOID.0 = 1.3.6.1.4.1.32473.0.5 with its length octet 0a flipped to 08.
  const std::string flipped =
      ber(ASN_SEQUENCE, ber_oid(SNMP_TRAP_OID) + from_hex("06 08 2b06010401 81fd59 0005"));
  struct case_t {
    const char* what;
    std::string list;
    std::string after_pdu;
    std::string v1;
    std::string v2c;
    std::string v3;
    std::string v3_private = "";  // decrypted, the scoped PDU has another label
  };
  const case_t cases[] = {
      {"a list that ends after two of four bindings", list_of(one + two) + three + four, "",
       "surplus data after varbinds", "surplus data after varbinds",
       "TRAPv2: 21 octets of surplus data"},
      {"an element after the list", list_of(one) + from_hex("0500"), "",
       "SNMP sequence character 0x30 not found (got 0x5), variables expected",
       "SNMP sequence character 0x30 not found (got 0x5), variables expected",
       "TRAPv2: 2 octets of surplus data"},
      {"a binding of a name, a name and a value",
       list_of(ber(ASN_SEQUENCE, ber_oid("1.3.9.1") + ber_oid("1.3.9.2") + from_hex("42 01 07"))),
       "", "SNMP variable binding length 13 does not match its content of 10 octets",
       "SNMP variable binding length 13 does not match its content of 10 octets",
       "VAR: 3 octets of surplus data"},
      {"an OID value whose length is cut", list_of(one + flipped), "",
       "SNMP variable binding length 24 does not match its content of 22 octets",
       "SNMP variable binding length 24 does not match its content of 22 octets",
       "VAR: 2 octets of surplus data"},
      {"a second PDU after the trap", list_of(one), trap_v2_pdu(one),
       "PDU length does not match packet size: 74 != 51",
       "PDU length does not match packet size: 57 != 34",
       "Scoped TRAPv2: 23 octets of surplus data", "Scoped PDU: 23 octets of surplus data"},
  };
  for (const case_t& each : cases) {
    const std::string& v3_private = each.v3_private.empty() ? each.v3 : each.v3_private;
    EXPECT_THAT(outcomes(each.list, each.after_pdu),
                testing::ElementsAre(each.v1, each.v2c, each.v3, each.v3, v3_private, v3_private))
        << each.what;
  }
}

TEST_F(Malformed, AValueWhoseHeaderOrContentIsUnsoundIsRefusedInEveryVersion) {
  const std::string null_value = "VARBIND Null value: malformed ASN.1 null";
  const std::string oid_value = "VARBIND OID value: Cannot parse OID";
  const std::string oversized = "invalid SNMP packet, oversized data length";
  struct case_t {
    const char* hex;
    std::string v1_v2c;
    std::string v3;
  };
  const case_t cases[] = {
      {"05 01 00", null_value, null_value},
      {"05 03 616263", null_value, null_value},
      // X.690 forbids a sub-identifier to begin with 0x80: two encodings would name one node.
      {"06 03 2b 8001", oid_value, oid_value},
      {"06 04 2b 06 8001", oid_value, oid_value},
      {"06 02 80 01", oid_value, oid_value},
      // Values whose header is cut or says more than the binding holds.
      {"46 7f", oversized, "VARBIND Integer value: incorrect INT in SNMP"},
      {"46 00", "invalid/unsupported SNMP ASN1 type: 70",
       "VARBIND Integer value: incorrect INT in SNMP"},
      {"46 0a 01000000000000000000", "invalid/unsupported SNMP ASN1 type: 70",
       "VARBIND Integer value: incorrect INT in SNMP"},
      {"44 84 ffffffff", oversized, "VARBIND Opaque value: Cannot parse OCTET_STRING"},
      {"44 02 00", oversized, "VARBIND Opaque value: Cannot parse OCTET_STRING"},
      {"05 01", oversized, null_value},
  };
  for (const case_t& each : cases) {
    const std::string list = list_of(binding("1.3.9", from_hex(each.hex)));
    EXPECT_THAT(outcomes(list),
                testing::ElementsAre(each.v1_v2c, each.v1_v2c, each.v3, each.v3, each.v3, each.v3))
        << each.hex;
  }
  // A name with a padded sub-identifier, which would otherwise be taken for 1.3.1.
  const std::string padded_name = list_of(ber(ASN_SEQUENCE, from_hex("06 03 2b 8001 0201 05")));
  EXPECT_THAT(outcomes(padded_name),
              testing::ElementsAre("invalid OID of 3 octets", "invalid OID of 3 octets",
                                   "OID: Cannot parse OID", "OID: Cannot parse OID",
                                   "OID: Cannot parse OID", "OID: Cannot parse OID"));
}

TEST_F(Malformed, OctetsLeftOverInTheHeadersOfSnmpV3AreRefused) {
  const std::string scoped = scoped_pdu(trap_v2_pdu(binding("1.3.9", ber_integer(1))));
  const std::string extra = ber_integer(5);
  const std::pair<std::string v3_message_t::*, const char*> cases[] = {
      {&v3_message_t::header_surplus, "SNMPv3 Header: 3 octets of surplus data"},
      {&v3_message_t::usm_surplus, "SNMPv3 Security sequence: 3 octets of surplus data"},
      {&v3_message_t::security_surplus, "SNMPv3 Security string: 3 octets of surplus data"},
      {&v3_message_t::message_surplus, "SNMPv3: 3 octets of surplus data"},
  };
  for (const auto& [surplus, reason] : cases) {
    EXPECT_EQ(v3_outcomes(scoped, surplus, extra), std::vector<std::string>(4, reason)) << reason;
  }
  EXPECT_EQ(v3_outcomes(scoped), std::vector<std::string>(4, "iso.3.9=1"));
}

}  // namespace
