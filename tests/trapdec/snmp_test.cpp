// The cursors, keys and ciphers, where no datagram shows what they do.

#include <gtest/gtest.h>

#include "common/support/string.h"
#include "tests/fixture/test_host.h"
#include "tests/trapdec/messages.h"

namespace {

TEST(Cursor, StaysWhereItWasWhenAnElementIsNotWhatIsExpected) {
  const test_host_t host;
  // The outer length of 12 covers an OID of four octets, a string of five with a zero in its
  // middle, and a string of three. The closing ffff lies outside and must never be counted as
  // remaining. The OID's last octet, 86, has its continuation bit set, so the arc is unfinished
  // and parsing it fails.
  const std::string bytes = from_hex("30 0c 06022b86 0403610062 040163 ffff");
  ov_snmp_seq_t seq = ov_snmp_parse_sequence_init(octets_of(bytes), ASN_SEQUENCE, "outer");
  ov_snmp_var_t var;
  EXPECT_EQ(error_of([&] { ov_snmp_parse_oid(seq, var, "a"); }), "a: Cannot parse OID");
  EXPECT_EQ(error_of([&] { ov_snmp_parse_int(seq, "b"); }), "b: incorrect INT in SNMP");
  EXPECT_EQ(error_of([&] { ov_snmp_parse_string(seq, "c"); }), "c: Cannot parse OCTET_STRING");
  EXPECT_EQ(error_of([&] { ov_snmp_parse_sequence(seq, ASN_SEQUENCE, "d"); }),
            "d: Cannot parse sequence");
  EXPECT_EQ(seq.cur, seq.data);
  EXPECT_EQ(seq.remaining, 12U);

  // The OID that could not be decoded is still a well-formed element, so it can be stepped over by
  // its tag and length alone.
  EXPECT_EQ(ov_snmp_parse_sequence(seq, ASN_OID, "").len, 2U);
  ov_string_ptr text;
  ov_snmp_parse_string_value(seq, text, "");
  EXPECT_EQ(ov_string_view(text.get()), from_hex("610062"));
  // The same string object is used again, so the second value must replace the first and not be
  // appended to it.
  ov_snmp_parse_string_value(seq, text, "");
  EXPECT_EQ(ov_string_view(text.get()), "c");
  EXPECT_EQ(seq.remaining, 0U);
}

// Each protocol is checked in two steps, first the digest of the stretched password alone and then
// the key localised to the engine ID, so a failure shows which step is wrong.
TEST(Keys, ReproduceTheVectorsOfRfc3414) {
  const std::string engine_id = from_hex("00000000 00000000 00000002");
  EXPECT_EQ(asn_text(ov_snmp_key_from_password(OV_SNMP_AUTH_MD5, "maplesyrup").octets()),
            from_hex("9faf3283 884e9283 4ebc9847 d8edd963"));
  EXPECT_EQ(asn_text(password_to_key_md5("maplesyrup", octets_of(engine_id)).octets()),
            from_hex("526f5eed 9fcce26f 8964c293 0787d82b"));
  EXPECT_EQ(asn_text(ov_snmp_key_from_password(OV_SNMP_AUTH_SHA1, "maplesyrup").octets()),
            from_hex("9fb5cc03 81497b37 93528939 ff788d5d 79145211"));
  EXPECT_EQ(asn_text(password_to_key_sha1("maplesyrup", octets_of(engine_id)).octets()),
            from_hex("6695febc 9288e362 82235fc7 151f1284 97b38f3f"));
}

// DES needs whole blocks of 8 octets, so 9 is refused, while AES runs here as a stream and takes
// 9. Lengths of 24 and 17 are refused because the output holds 16.
TEST(Cipher, WritesNothingForWhatItCannotDecrypt) {
  const struct {
    ov_snmp_priv_proto_t proto;
    size_t key_len, iv_len, ctlen;
    bool decrypts;
  } cases[] = {
      {OV_SNMP_PRIV_DES, 8, 8, 16, true},    {OV_SNMP_PRIV_DES, 7, 8, 16, false},
      {OV_SNMP_PRIV_DES, 8, 8, 9, false},    {OV_SNMP_PRIV_DES, 8, 8, 24, false},
      {OV_SNMP_PRIV_AES, 16, 16, 9, true},   {OV_SNMP_PRIV_AES, 16, 15, 9, false},
      {OV_SNMP_PRIV_AES, 16, 16, 17, false}, {ov_snmp_priv_proto_t{2}, 16, 16, 16, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(&each - cases);
    const std::vector<uint8_t> key(each.key_len), iv(each.iv_len), ciphertext(each.ctlen);
    const std::vector<uint8_t> untouched(16, 0xaa);
    std::vector<uint8_t> plaintext = untouched;
    // Goes in as the room in the output and comes back as the octets written. A refusal must leave
    // both it and the 0xaa filling as they were.
    size_t ptlen = plaintext.size();
    EXPECT_EQ(decrypt_pdu(each.proto, key.data(), key.size(), iv.data(), iv.size(),
                          ciphertext.data(), ciphertext.size(), plaintext.data(), &ptlen),
              each.decrypts);
    EXPECT_EQ(plaintext != untouched, each.decrypts);
    EXPECT_EQ(ptlen, each.decrypts ? each.ctlen : untouched.size());
  }
}

}  // namespace
