/*
 * Feeds SNMP v1 and v2c datagrams to a trapdec reader and compares the record's fields, or the
 * logged reason when there is no record. Well-formed messages come from the shared builders, which
 * work out the lengths. Malformed ones are spelled out in hex at the point of interest and wrapped
 * by the builders where the outer layers should be sound. The fixture clears the log before each
 * read, so a check sees just what its own datagram caused. Offsets in the expected reasons count
 * from the first octet of the datagram.
 */
#include "tests/trapdec/reader_fixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class CommunityTrap : public reader_fixture_t {
 protected:
  // The instance is configured but not started, which is enough to register its reader. Without a
  // mibdir its names go no deeper than the likes of iso.3.6.1.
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
  // Generic codes 0 to 6 have names. For 7 the name field is left out, and the trap is still
  // accepted.
  EXPECT_EQ(record_text(*read(trap_v1("", 7)), "SNMP.TrapNameGeneric"), "(absent)");
}

TEST_F(CommunityTrap, V2cGivesItsFieldsInOrderAndOnlyWarnsOfAnErrorStatus) {
  // The NULL binding gives no field in a v2c record. The second 1.3.1 finds the name iso.3.1 taken
  // and is stored as OID.1.3.1, so neither value is lost.
  const std::string bindings = binding("1.3.1", ber_integer(1)) +
                               binding("1.3.2", ber(ASN_NULL, "")) +
                               binding("1.3.3", ber_integer(3)) + binding("1.3.1", ber_integer(4));
  // Request ID -1, error status 5 and error index 1, followed by the bindings.
  const std::string pdu = from_hex("0201ff 020105 020101") + ber(ASN_SEQUENCE, bindings);
  EXPECT_THAT(
      fields(community_message(1, ber(ASN_TRAP_V2_PDU, pdu))),
      ElementsAre("SNMP.CommunityString=public", "SNMP.RequestID=-1", "EventTime=now",
                  "SeverityValue=2", "Severity=INFO", "iso.3.1=1", "iso.3.3=3", "OID.1.3.1=4"));
  // Once for the datagram, however many of its fields are not 0.
  EXPECT_EQ(host.logged("WARNING Non-zero error status received in trap"), 1U);
}

TEST_F(CommunityTrap, EverySizeIsAcceptedWhateverTheWidthOfItsLengthFields) {
  // Growing the text one octet at a time takes each enclosing length past 127 and past 255, where
  // its encoding gains an octet. The layers cross those borders at different text sizes, since
  // each adds its own header.
  for (std::string text; text.size() < 300; text += 'x') {
    const std::string bindings = binding("1.3.9", ber(ASN_OCTET_STRING, text));
    ASSERT_EQ(outcome(trap_v1(bindings)), "iso.3.9=" + text);
    ASSERT_EQ(outcome(trap_v2c(bindings)), "iso.3.9=" + text);
  }
  // The PDU length is 11 written in four octets, longer than it need be but valid. The outer 0x16
  // is 22: 3 for the version, 2 for the community, 6 for the PDU header and 11 for its content.
  // With no bindings, Severity is the last field.
  EXPECT_EQ(outcome(from_hex("30 16 020101 0400 a7 84 0000000b 020100 020100 020100 3000")),
            "Severity=INFO");
}

TEST_F(CommunityTrap, AMalformedMessageIsRejectedWithItsReason) {
  const auto v1 = [](const char* hex) {
    return community_message(0, ber(ASN_TRAP_V1_PDU, from_hex(hex)));
  };
  // Supplies three zero integers, so that the hex begins where the binding list is expected.
  const auto v2c_list = [](const char* hex) {
    return community_message(
        1, ber(ASN_TRAP_V2_PDU, from_hex("020100 020100 020100") + from_hex(hex)));
  };
  // Several lengths are chosen to wrap in 32 bits. In the case with a784 fffffff8 the content
  // comes to 3 + 2 + 6 + 4294967288 = 4294967299, which cut to 32 bits is 3, just what the outer
  // length says. The reason must show the full sum. Where a PDU length does not match, the first
  // number is the message's content length and the second is the one its parts add up to.
  const std::pair<std::string, const char*> cases[] = {
      {from_hex("31 00"), "ASN1 sequence character 0x30 not found"},
      {from_hex("30 82 0100"), "received data (4) is less than packet size (260)"},
      {from_hex("30 84 ffffffff"), "received data (6) is less than packet size (4294967301)"},
      {from_hex("30 03 040100"), "SNMP asn1 integer type 0x02 expected at offset 2, found 4"},
      {from_hex("30 06 0284 fffffffa"), "not enough data in SNMP packet"},
      {from_hex("30 03 020102"), "SNMP v2p is not supported"},
      {from_hex("30 03 020109"), "invalid SNMP version number: 9"},
      {from_hex("30 07 0205 0100000001"),
       "SNMP asn1 integer at offset 2: 5 octets are no 32-bit number"},
      {from_hex("30 0b 0209 010000000000000001"),
       "SNMP asn1 integer at offset 2: 9 octets are no 32-bit number"},
      {from_hex("30 80 020101"), "SNMP length at offset 1: indefinite length not supported"},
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
      // An enterprise whose last arc is 2^32 + 1.
      {v1("0606 2b9080808001 400401020304 020100 020100 430100 3000"), "invalid OID of 6 octets"},
      {v1("0600 400401020304 020100 020100 430100 3000"), "invalid OID of 0 octets"},
      // The list reaches the end of the datagram, but the message ends before its binding.
      {v2c_list("3008") + from_hex("3006 06022b06 0500"), "surplus data after varbinds"},
  };
  for (const auto& [datagram, reason] : cases) {
    EXPECT_EQ(outcome(datagram), reason);
    // A sound message after each rejected one shows that the failure left nothing behind that
    // upsets the next read.
    EXPECT_EQ(outcome(trap_v2c("")), "Severity=INFO");
  }
}

// An element whose length has five octets, the first of them 1: 2^32 more than its content.
std::string wide(uint8_t tag, std::string_view content) {
  // The last of the five length octets holds the content's size, so the content must stay below
  // 256 octets. A parser that kept just the low 32 bits would see a correct length.
  return static_cast<char>(tag) + from_hex("85 01000000") + static_cast<char>(content.size()) +
         std::string(content);
}

TEST_F(CommunityTrap, ALengthIsNeverCutToFitTheDatagram) {
  const std::string version = from_hex("020101");
  const std::string community = ber(ASN_OCTET_STRING, "public");
  const std::string header = from_hex("020100 020100 020100");
  const std::string name = ber_oid("1.3.9");
  const std::string value = ber(ASN_OCTET_STRING, "x");
  const auto v2c = [&](const std::string& pdu) {
    return ber(ASN_SEQUENCE, version + community + pdu);
  };
  const auto pdu = [&](const std::string& list) { return ber(ASN_TRAP_V2_PDU, header + list); };
  const std::string list = ber(ASN_SEQUENCE, ber(ASN_SEQUENCE, name + value));
  // The message must be accepted with ordinary lengths, or the rejections below would prove
  // nothing about the wide ones.
  ASSERT_EQ(outcome(v2c(pdu(list))), "iso.3.9=x");
  // One length is widened at a time, from the outside in: message, community, PDU, binding list,
  // binding and value. The layers round it are built by ber over the widened element, so their own
  // lengths still agree.
  const std::string wide_lengths[] = {
      wide(ASN_SEQUENCE, version + community + pdu(list)),
      ber(ASN_SEQUENCE, version + wide(ASN_OCTET_STRING, "public") + pdu(list)),
      v2c(wide(ASN_TRAP_V2_PDU, header + list)),
      v2c(pdu(wide(ASN_SEQUENCE, ber(ASN_SEQUENCE, name + value)))),
      v2c(pdu(ber(ASN_SEQUENCE, wide(ASN_SEQUENCE, name + value)))),
      v2c(pdu(ber(ASN_SEQUENCE, ber(ASN_SEQUENCE, name + wide(ASN_OCTET_STRING, "x"))))),
  };
  for (const std::string& datagram : wide_lengths) {
    EXPECT_THAT(outcome(datagram),
                testing::AllOf(testing::StartsWith("SNMP length at offset "),
                               testing::EndsWith(": 5 length octets are not supported")));
  }
}

// Takes the integers of a PDU header as complete elements in hex, tag and length included, so that
// a case can choose a width the builders would not. The binding list is empty.
class HeaderInteger : public CommunityTrap {
 protected:
  std::string v1(const char* generic, const char* specific, const char* ticks) {
    // The message and PDU headers, version and community fill 15 octets, the enterprise 10 and the
    // address 6, so the generic code stands at offset 31. With two integers of three octets each,
    // the time ticks follow at 37.
    const std::string pdu = ber_oid("1.3.6.1.4.1.32473") + from_hex("40 04 c0000207") +
                            from_hex(generic) + from_hex(specific) + from_hex(ticks) +
                            ber(ASN_SEQUENCE, "");
    return community_message(0, ber(ASN_TRAP_V1_PDU, pdu));
  }
  std::string v2c(const char* request_id) {
    return community_message(
        1, ber(ASN_TRAP_V2_PDU,
               from_hex(request_id) + from_hex("020100 020100") + ber(ASN_SEQUENCE, "")));
  }
  std::string value_of(const std::string& datagram, const char* field) {
    if (const ov_record_ptr record = read(datagram)) {
      return record_text(*record, field);
    }
    // A datagram without a record is read a second time to get its reason, so a case can expect
    // either a field's value or a rejection.
    return outcome(datagram);
  }
};

TEST_F(HeaderInteger, IsTwosComplementAndTimeTicksUnsignedAndWhatDoesNotFitIsRefused) {
  const char* const ZERO = "020100";
  const char* const TICKS = "4301 00";
  struct case_t {
    std::string datagram;
    const char* field;
    const char* expected;
  };
  // Width alone does not decide. The five octets ff80000000 are -2147483648 with a spare sign
  // octet and fit, while 0080000000 is 2147483648, one more than a signed 32-bit number holds.
  // Time ticks go up to 4294967295, so 00ffffffff fits and 0100000000 does not. The nine-octet
  // values start with 01 followed by zeros, and would pass for 0 or 5 if the top octet were
  // shifted out.
  const case_t cases[] = {
      {v2c("0201 ff"), "SNMP.RequestID", "-1"},
      {v2c("0204 ffffffff"), "SNMP.RequestID", "-1"},
      {v2c("0204 7fffffff"), "SNMP.RequestID", "2147483647"},
      {v2c("0205 ff80000000"), "SNMP.RequestID", "-2147483648"},
      {v2c("0200"), "SNMP.RequestID",
       "SNMP asn1 integer at offset 15: 0 octets are no 32-bit number"},
      {v2c("0205 0080000000"), "SNMP.RequestID",
       "SNMP asn1 integer at offset 15: 5 octets are no 32-bit number"},
      {v1(ZERO, "0201 ff", TICKS), "SNMP.TrapCodeSpecific", "-1"},
      {v1("0201 ff", ZERO, TICKS), "SNMP.TrapCodeGeneric", "-1"},
      {v1("0201 ff", ZERO, TICKS), "SNMP.TrapNameGeneric", "(absent)"},
      {v1("0209 010000000000000000", ZERO, TICKS), "SNMP.TrapCodeGeneric",
       "SNMP asn1 integer at offset 31: 9 octets are no 32-bit number"},
      {v1(ZERO, ZERO, "4304 ffffffff"), "sysUptime", "4294967295"},
      // Written as the signed number of its bits, as some agents do.
      {v1(ZERO, ZERO, "4301 ff"), "sysUptime", "4294967295"},
      {v1(ZERO, ZERO, "4305 00ffffffff"), "sysUptime", "4294967295"},
      {v1(ZERO, ZERO, "4308 ffffffffffffffff"), "sysUptime",
       "SNMP asn1 timeticks at offset 37: 8 octets are no 32-bit number"},
      {v1(ZERO, ZERO, "4305 0100000000"), "sysUptime",
       "SNMP asn1 timeticks at offset 37: 5 octets are no 32-bit number"},
      {v1(ZERO, ZERO, "4309 010000000000000005"), "sysUptime",
       "SNMP asn1 timeticks at offset 37: 9 octets are no 32-bit number"},
      {v1(ZERO, ZERO, "4300"), "sysUptime",
       "SNMP asn1 timeticks at offset 37: 0 octets are no 32-bit number"},
  };
  for (const case_t& each : cases) {
    EXPECT_EQ(value_of(each.datagram, each.field), each.expected) << &each - cases;
  }
}

TEST_F(CommunityTrap, EveryTruncationIsRejectedOnce) {
  // The OID value ends in the arc 300, which takes two octets, so one of the cuts falls in the
  // middle of an arc.
  const std::string bindings = binding("1.3.6.1", ber_oid("1.3.6.300"));
  for (const std::string& whole : {trap_v1(bindings), trap_v2c(bindings)}) {
    // Starts at 1 because an empty datagram is passed over without an error, as the next test
    // shows.
    for (size_t size = 1; size < whole.size(); ++size) {
      // With a short outer length the decoder itself meets the end.
      for (const char length : {whole[1], '\0'}) {
        // With its true length, a cut message already fails the comparison of received data with
        // packet size. A length of 0 gets past that comparison. Replacing one octet is enough
        // because both messages are short enough for a length of a single octet.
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
  // The v1 message is logged at debug level, where the v2c one was at info, so the level is
  // lowered to see it. The 13 bytes are 3 for the version, 8 for the community and 2 for the PDU,
  // without the outer header of two octets.
  host.configure_globals("LogLevel debug");
  EXPECT_THAT(fields(community_message(0, from_hex("a700"))),
              ElementsAre("DEBUG packet length is 13 bytes",
                          "DEBUG Unsupported v1 PDU type: 0a7, TRAP required"));
}

TEST_F(CommunityTrap, TheDatagramNeedNotBeginTheBuffer) {
  const ov_module_input_func_decl_t* reader = ov_module_input_func_lookup("snmp");
  ov_input_t* buffer = ov_module_input_new(input, input->pool);
  const std::string datagram = trap_v2c(binding("1.3.9", ber_integer(1)));
  // Puts the datagram at the very end of the buffer. A decoder that starts at buf instead of buf +
  // bufstart, or measures from the wrong one, fails here.
  buffer->bufstart = buffer->bufsize - static_cast<int32_t>(datagram.size());
  buffer->buflen = static_cast<int32_t>(datagram.copy(buffer->buf + buffer->bufstart, 999));
  // The reader is called directly with its registered data, so that the buffer reaches it as laid
  // out above. The smart pointer takes over the returned record.
  const ov_record_ptr record(ov_host_call(reader->func, buffer, reader->data));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record_text(*record, "iso.3.9"), "1");
}

}  // namespace
