#include "tests/trapdec/reader_fixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class CommunityTrap : public reader_fixture_t {
 protected:
  CommunityTrap() { configure(""); }
};

TEST_F(CommunityTrap, V1GivesItsFieldsInOrder) {
  EXPECT_THAT(fields(trap_v1(binding("1.3.6.1", ber_integer(5)))),
              ElementsAre("SNMP.CommunityString=public", "SNMP.TrapOID=1.3.6.1.4.1.32473",
                          "SNMP.TrapName=iso.3.6.1.4.1.32473", "SNMP.TrapCodeGeneric=6",
                          "SNMP.TrapNameGeneric=enterpriseSpecific", "SNMP.TrapCodeSpecific=17",
                          "sysUptime=300", "EventTime=now", "SNMP.MessageSourceAddress=192.0.2.7",
                          "SeverityValue=2", "Severity=INFO", "iso.3.6.1=5"));
  EXPECT_THAT(host.log(), IsEmpty());
  EXPECT_EQ(record_text(*read(trap_v1("", 0)), "SNMP.TrapNameGeneric"), "coldStart");
  EXPECT_EQ(record_text(*read(trap_v1("", 7)), "SNMP.TrapNameGeneric"), "(absent)");
}

TEST_F(CommunityTrap, V2cGivesItsFieldsInOrderAndOnlyWarnsOfAnErrorStatus) {
  const std::string bindings = binding("1.3.1", ber_integer(1)) +
                               binding("1.3.2", ber(ASN_NULL, "")) +
                               binding("1.3.3", ber_integer(3)) + binding("1.3.1", ber_integer(4));
  const std::string pdu = from_hex("0201ff 020105 020101") + ber(ASN_SEQUENCE, bindings);
  EXPECT_THAT(
      fields(community_message(1, ber(ASN_TRAP_V2_PDU, pdu))),
      ElementsAre("SNMP.CommunityString=public", "SNMP.RequestID=255", "EventTime=now",
                  "SeverityValue=2", "Severity=INFO", "iso.3.1=1", "iso.3.3=3", "OID.1.3.1=4"));
  EXPECT_EQ(host.logged("WARNING Non-zero error status received in trap"), 2U);
}

TEST_F(CommunityTrap, EverySizeIsAcceptedWhateverTheWidthOfItsLengthFields) {
  for (std::string text; text.size() < 300; text += 'x') {
    const std::string bindings = binding("1.3.9", ber(ASN_OCTET_STRING, text));
    ASSERT_EQ(outcome(trap_v1(bindings)), "iso.3.9=" + text);
    ASSERT_EQ(outcome(trap_v2c(bindings)), "iso.3.9=" + text);
  }
  EXPECT_EQ(outcome(from_hex("30 16 020101 0400 a7 84 0000000b 020100 020100 020100 3000")),
            "Severity=INFO");
}

TEST_F(CommunityTrap, AMalformedMessageIsRejectedWithItsReason) {
  const auto v1 = [](const char* hex) {
    return community_message(0, ber(ASN_TRAP_V1_PDU, from_hex(hex)));
  };
  const auto v2c_list = [](const char* hex) {
    return community_message(
        1, ber(ASN_TRAP_V2_PDU, from_hex("020100 020100 020100") + from_hex(hex)));
  };
  const std::pair<std::string, const char*> cases[] = {
      {from_hex("31 00"), "ASN1 sequence character 0x30 not found"},
      {from_hex("30 82 0100"), "received data (4) is less than packet size (260)"},
      {from_hex("30 84 ffffffff"), "received data (6) is less than packet size (4294967301)"},
      {from_hex("30 03 040100"), "SNMP asn1 integer type 0x02 expected at offset 2, found 4"},
      {from_hex("30 06 0284 fffffffa"), "not enough data in SNMP packet"},
      {from_hex("30 03 020102"), "SNMP v2p is not supported"},
      {from_hex("30 03 020109"), "invalid SNMP version number: 9"},
      {from_hex("30 07 0205 0100000001"), "invalid SNMP version number: 4294967297"},
      {from_hex("30 05 020101 0500"),
       "SNMP asn1 octet string type 0x04 expected at offset 5, found 5"},
      {from_hex("30 06 020101 040261"), "insufficient data in buffer for octet string"},
      {from_hex("30 09 020101 0484 fffffff5"), "insufficient data in buffer for octet string"},
      {from_hex("30 07 020100 0400 a401"), "PDU length does not match packet size: 7 != 8"},
      {from_hex("30 08 020101 0400 a700 00"), "PDU length does not match packet size: 8 != 7"},
      {from_hex("30 03 020101 0400 a784 fffffff8"),
       "PDU length does not match packet size: 3 != 4294967299"},
      {v1("0400"), "SNMP asn1 OID type 0x06 expected, found 4"},
      {v1("0684 fffffffa 2b06"), "not enough data in SNMP packet"},
      {v1("06022b06 0400"), "SNMP asn1 IPAddress type 0x40 expected, found 4"},
      {v1("06022b06 4010"), "invalid/unsupported address length 16"},
      {v1("06022b06 400401020304 020100 020100 020100"),
       "SNMP asn1 timiticks type 0x43 expected, found 2"},
      {v2c_list("3100"),
       "SNMP sequence character 0x30 not found (got: 0x31), variable bindings expected"},
      {v2c_list("3002 3100"),
       "SNMP sequence character 0x30 not found (got 0x31), variables expected"},
      {v2c_list("3001"), "not enough data to parse varbinds"},
      {v2c_list("3084 ffffffff"), "not enough data to parse varbinds"},
      {v2c_list("3000 0000"), "surplus data after varbinds"},
      {v2c_list("3008 3005 06022b06 0500"),
       "SNMP variable binding length 5 does not match its content of 6 octets"},
      {v2c_list("3008 3007 06022b06 0500"),
       "SNMP variable binding length 7 does not match its content of 6 octets"},
      {v1("0601 86"), "invalid OID of 1 octets"},
      // The list reaches the end of the datagram, but the message ends before its binding.
      {v2c_list("3008") + from_hex("3006 06022b06 0500"), "surplus data after varbinds"},
  };
  for (const auto& [datagram, reason] : cases) {
    EXPECT_EQ(outcome(datagram), reason);
    EXPECT_EQ(outcome(trap_v2c("")), "Severity=INFO");
  }
}

TEST_F(CommunityTrap, EveryTruncationIsRejectedOnce) {
  const std::string bindings = binding("1.3.6.1", ber_oid("1.3.6.300"));
  for (const std::string& whole : {trap_v1(bindings), trap_v2c(bindings)}) {
    for (size_t size = 1; size < whole.size(); ++size) {
      // With a short outer length the decoder itself meets the end.
      for (const char length : {whole[1], '\0'}) {
        EXPECT_EQ(read((whole.substr(0, 1) + length + whole.substr(2)).substr(0, size)), nullptr);
        EXPECT_EQ(host.log().size(), 1U) << size;
      }
    }
  }
}

TEST_F(CommunityTrap, WhatIsNoTrapIsPassedOverWithoutAnError) {
  EXPECT_THAT(fields(""), IsEmpty());
  EXPECT_THAT(fields(community_message(1, from_hex("a000"))),
              ElementsAre("INFO Unsupported v2c PDU type: 0a0, TRAPv2 required"));
  host.configure_globals("LogLevel debug");
  EXPECT_THAT(fields(community_message(0, from_hex("a700"))),
              ElementsAre("DEBUG packet length is 13 bytes",
                          "DEBUG Unsupported v1 PDU type: 0a7, TRAP required"));
}

TEST_F(CommunityTrap, TheDatagramNeedNotBeginTheBuffer) {
  const ov_module_input_func_decl_t* reader = ov_module_input_func_lookup("snmp");
  ov_input_t* buffer = ov_module_input_new(input, input->pool);
  const std::string datagram = trap_v2c(binding("1.3.9", ber_integer(1)));
  buffer->bufstart = buffer->bufsize - static_cast<int32_t>(datagram.size());
  buffer->buflen = static_cast<int32_t>(datagram.copy(buffer->buf + buffer->bufstart, 999));
  const ov_record_ptr record(ov_host_call(reader->func, buffer, reader->data));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record_text(*record, "iso.3.9"), "1");
}

}  // namespace
