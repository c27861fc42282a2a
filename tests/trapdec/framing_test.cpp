// Whatever a datagram's lengths say, a message that they do not frame exactly gives no record.

#include "tests/trapdec/reader_fixture.h"

namespace {

// The offset of the last octet of each length field of a constructed element in `bytes` from
// `start` on, and of an OCTET STRING that holds one SEQUENCE (SNMPv3's security parameters). Other
// lengths can be raised into another sound trap, where the element swallows the next one's tag and
// that one's length octet becomes a tag.
void find_lengths(std::string_view bytes, size_t start, size_t end, std::vector<size_t>& found) {
  while (start + 2 <= end) {
    const auto tag = static_cast<uint8_t>(bytes[start]);
    const auto first = static_cast<uint8_t>(bytes[start + 1]);
    size_t content = start + 2;
    size_t length = first;
    if ((first & ASN_TOP_BIT) != 0) {
      length = 0;
      for (size_t i = 0; i < (first & ASN_LOW_BITS); ++i) {
        length = length << 8 | static_cast<uint8_t>(bytes[content++]);
      }
    }
    if ((tag & 0x20) != 0 ||
        (tag == ASN_OCTET_STRING && length > 0 && bytes[content] == ASN_SEQUENCE)) {
      found.push_back(content - 1);
      find_lengths(bytes, content, content + length, found);
    }
    start = content + length;
  }
}

class Framing : public reader_fixture_t {
 protected:
  Framing() {
    host.configure_globals("LogLevel debug");
    configure(user_section(md5_des) + user_section(sha_aes));
  }

  std::vector<std::pair<const char*, std::string>> traps() const {
    const std::string bindings = binding("1.3.6.1.2.1.1.3.0", from_hex("43 02 0102")) +
                                 binding("1.3.6.1.6.3.1.1.4.1.0", ber_oid("1.3.6.1.6.3.1.1.5.3")) +
                                 binding("1.3.9.1", ber(ASN_OCTET_STRING, std::string(200, 'x'))) +
                                 binding("1.3.9.2", ber(ASN_NULL, "")) +
                                 binding("1.3.9.3", ber_integer(-7));
    const std::string scoped = scoped_pdu(trap_v2_pdu(bindings));
    return {{"v1", trap_v1(bindings)},
            {"v2c", trap_v2c(bindings)},
            {"v3 plain", encode_v3({md5_des, scoped, std::string(1, '\0')})},
            {"v3 signed", encode_v3({md5_des, scoped, "\x01"})},
            {"v3 private", encode_v3({sha_aes, scoped, "\x03"})}};
  }

  // No record, and one line that says why.
  void expect_rejected(std::string_view datagram, const std::string& what) {
    EXPECT_EQ(read(datagram), nullptr) << what;
    const size_t reasons = host.logged("ERROR couldn't process invalid SNMP packet; ") +
                           host.logged("DEBUG Unsupported v1 PDU type") +
                           host.logged("INFO Unsupported v2c PDU type");
    EXPECT_EQ(reasons, 1U) << what << testing::PrintToString(host.log());
  }

  const ov_snmp_user_t md5_des = make_user("md5des", OV_SNMP_AUTH_MD5, OV_SNMP_PRIV_DES);
  const ov_snmp_user_t sha_aes = make_user("shaaes", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_AES);
};

TEST_F(Framing, EveryPrefixOfATrapIsRejectedAndTheNextTrapDecodes) {
  for (const auto& [version, trap] : traps()) {
    for (size_t size = 1; size < trap.size(); ++size) {
      expect_rejected(trap.substr(0, size), version + (" cut to " + std::to_string(size)));
      ASSERT_NE(read(trap), nullptr) << version;
    }
  }
}

TEST_F(Framing, ATrapWithALengthChangedByOneOrTwoIsRejected) {
  for (const auto& [version, trap] : traps()) {
    std::vector<size_t> lengths;
    find_lengths(trap, 0, trap.size(), lengths);
    ASSERT_GE(lengths.size(), 4U) << version;
    for (const size_t at : lengths) {
      for (const int more : {-2, -1, 1, 2}) {
        std::string changed = trap;
        changed[at] = static_cast<char>(changed[at] + more);
        expect_rejected(changed,
                        version + (" at " + std::to_string(at)) + "+" + std::to_string(more));
        ASSERT_NE(read(trap), nullptr) << version;
      }
    }
  }
}

// The outer length and the PDU's length together, as a sender that counts wrong writes them.
TEST_F(Framing, AMessageMustEndWhereTheDatagramEnds) {
  const std::string bindings = binding("1.3.9", ber_integer(5));
  for (const std::string& trap : {trap_v1(bindings), trap_v2c(bindings)}) {
    for (const int more : {1, 2}) {
      std::string changed = trap;
      changed[1] = static_cast<char>(changed[1] + more);
      const size_t pdu = trap.find_first_of("\xa4\xa7", 5);
      changed[pdu + 1] = static_cast<char>(changed[pdu + 1] + more);
      EXPECT_EQ(outcome(changed), "received data (" + std::to_string(trap.size()) +
                                      ") is less than packet size (" +
                                      std::to_string(trap.size() + more) + ")");
    }
  }
}

}  // namespace
