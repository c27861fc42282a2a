/*
 * Sends SNMPv3 messages through readers whose configured users cover both authentication protocols
 * with both ciphers. A message is described by its user, scoped PDU and flags, which encode_v3
 * turns into a datagram; when the flags are left out, it is signed and encrypted. The keys in the
 * test's users have to match those the reader derives from the configured passwords, so a test
 * provokes a failure by changing one side alone. Further readers such as strict and lax are
 * configured beside the first, and read from the same input module.
 */
#include "tests/trapdec/reader_fixture.h"

namespace {

using testing::ElementsAre;

// The scoped PDU for tests that are not about its content. Its one binding is the last field of an
// accepted record, which is what ACCEPTED spells.
const std::string SCOPED = scoped_pdu(trap_v2_pdu(binding("1.3.9", ber_integer(1))));
constexpr const char* ACCEPTED = "iso.3.9=1";

// Built from a count and a character, because a string made from the literal "\0" would be empty,
// which is a different and invalid flags field.
const std::string NO_AUTH(1, '\0');
const std::string AUTH = "\x01";
// Bit 1 asks for authentication and bit 2 for privacy.
const std::string AUTH_PRIV = "\x03";

class V3Trap : public reader_fixture_t {
 protected:
  // The users are members, so they are initialised before this body runs and can be used for the
  // configuration.
  V3Trap() {
    configure(user_section(md5_des) + user_section(md5_aes) + user_section(sha_des) +
              user_section(sha_aes));
  }

  std::string outcome_of(const v3_message_t& message, const char* reader = "snmp") {
    return outcome(encode_v3(message), reader);
  }

  // Names a configured user but carries no signature, so neither its name nor its keys play a part
  // in reading it.
  std::string plain(const std::string& pdu) {
    return encode_v3({md5_des, scoped_pdu(pdu), NO_AUTH});
  }

  const ov_snmp_user_t md5_des = make_user("md5des", OV_SNMP_AUTH_MD5, OV_SNMP_PRIV_DES);
  const ov_snmp_user_t md5_aes = make_user("md5aes", OV_SNMP_AUTH_MD5, OV_SNMP_PRIV_AES);
  const ov_snmp_user_t sha_des = make_user("shades", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_DES);
  const ov_snmp_user_t sha_aes = make_user("shaaes", OV_SNMP_AUTH_SHA1, OV_SNMP_PRIV_AES);
};

TEST_F(V3Trap, EveryProtocolAndLevelGivesTheSameRecord) {
  // The NULL binding appears here as a field without a value, whereas a v2c record leaves it out.
  const std::string scoped = scoped_pdu(trap_v2_pdu(binding("1.3.1", from_hex("4301 07")) +
                                                    binding("2.5.4", ber_oid("0.0")) +
                                                    binding("1.3.3", ber(ASN_NULL, ""))));
  for (const ov_snmp_user_t& user : {md5_des, md5_aes, sha_des, sha_aes}) {
    // The flags 4 and 7 add the reportable bit, which must change nothing. Unsigned, signed and
    // encrypted forms are all covered for each user.
    for (const char flags : {'\x00', '\x01', '\x03', '\x04', '\x07'}) {
      EXPECT_THAT(fields(encode_v3({user, scoped, {flags}})),
                  ElementsAre("EventTime=now", "SeverityValue=2", "Severity=INFO", "iso.3.1=7",
                              "joint-iso-ccitt.5.4=ccitt.0", "iso.3.3"))
          << user.name << " " << int{flags};
    }
  }
}

TEST_F(V3Trap, AMalformedMessageIsRejectedWithItsReason) {
  // msgFlags is one octet, which must not ask for privacy without authentication.
  for (const std::string& flags : {std::string(), std::string("\x02"), std::string("\x06"),
                                   std::string("\x01\0", 2), std::string(2, '\0')}) {
    EXPECT_EQ(outcome_of({md5_des, SCOPED, flags}), "bad header flag") << flags.size();
  }
  EXPECT_EQ(outcome(plain(from_hex("a600"))), "TRAPv2: Cannot parse sequence");
  EXPECT_THAT(host.log(), testing::Contains("ERROR header type A6: s/b A7"));
  EXPECT_EQ(outcome(plain(trap_v2_pdu(from_hex("3005 0601")))), "VAR: Cannot parse sequence");
  // No signature covers the octets after an unsigned message, so they are ignored. The same
  // addition to a signed message makes authentication fail.
  EXPECT_EQ(outcome(encode_v3({md5_des, SCOPED, NO_AUTH}) + "more"), ACCEPTED);
}

TEST_F(V3Trap, AnEmptyStringAtTheEndOfItsSequenceMayHaveALongFormLength) {
  // msgPrivacyParameters, empty as in every message that is not encrypted, ends its sequence.
  for (const char* empty : {"04 00", "04 81 00", "04 82 0000", "04 84 00000000"}) {
    // Put together by hand so that the form of the last length can vary. Those length octets end
    // exactly where the sequence ends, so a check that expects at least one more octet after them
    // would refuse a valid message.
    const std::string usm = ber(ASN_OCTET_STRING, ENGINE_ID) + ber_integer(1) + ber_integer(2) +
                            ber(ASN_OCTET_STRING, "nobody") + ber(ASN_OCTET_STRING, "") +
                            from_hex(empty);
    const std::string header =
        ber_integer(1) + ber_integer(65507) + ber(ASN_OCTET_STRING, NO_AUTH) + ber_integer(3);
    EXPECT_EQ(
        outcome(ber(ASN_SEQUENCE, ber_integer(3) + ber(ASN_SEQUENCE, header) +
                                      ber(ASN_OCTET_STRING, ber(ASN_SEQUENCE, usm)) + SCOPED)),
        ACCEPTED)
        << empty;
  }
}

TEST_F(V3Trap, NoChangeToASignedMessagePassesForAuthenticated) {
  // The strict reader matters here: without AllowAuthenticatedOnly, a flipped authentication bit
  // could turn the message into an unsigned one that is accepted.
  configure("AllowAuthenticatedOnly TRUE\n" + user_section(sha_aes), "strict");
  for (const std::string& flags : {AUTH, AUTH_PRIV}) {
    const std::string sound = encode_v3({sha_aes, SCOPED, flags});
    ASSERT_EQ(outcome(sound, "strict"), ACCEPTED);
    EXPECT_EQ(outcome(sound + "x", "strict"), "Auth failed");
    for (size_t bit = 0; bit < sound.size() * 8; ++bit) {
      std::string changed = sound;
      // The remainder is taken first, then the shift, then the exclusive or, so exactly one bit is
      // flipped.
      changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ 1 << bit % 8);
      ASSERT_EQ(read(changed, "strict"), nullptr) << bit;
    }
  }
}

TEST_F(V3Trap, ASignatureHasExactlyTwelveOctets) {
  for (const size_t size : {0, 11, 13, 20, 21, 300}) {
    // The longer ones begin with the right signature.
    std::string auth_params(SIGNATURE_MARK);
    // Cuts the mark short or pads it with zeros. The sizes include 20, a whole SHA-1 digest, and
    // 300, whose length no longer fits in one octet.
    auth_params.resize(size);
    EXPECT_EQ(outcome_of({.user = sha_des, .scoped = SCOPED, .auth_params = auth_params}),
              "Auth failed")
        << size;
  }
}

TEST_F(V3Trap, TheUserIsFoundByItsExactNameForAnyEngineThatFits) {
  // A change of case, a prefix, a longer name and an empty one must all miss. Without a signature
  // the same names are accepted, since no user is looked up.
  for (const char* name : {"MD5DES", "md5de", "md5dess", ""}) {
    ov_snmp_user_t stranger = md5_des;
    stranger.name = name;
    EXPECT_EQ(outcome_of({stranger, SCOPED}), "Cannot authenticate SNMP message. Unknown user");
    EXPECT_EQ(outcome_of({stranger, SCOPED, NO_AUTH}), ACCEPTED);
  }
  // The engine ID is not compared with a configured one, but its size is limited by the
  // authentication protocol: up to 32 octets with MD5 and up to 40 with SHA-1.
  const auto from_engine = [&](const ov_snmp_user_t& user, size_t size) {
    return outcome_of({.user = user, .scoped = SCOPED, .engine_id = std::string(size, 'e')});
  };
  EXPECT_EQ(from_engine(md5_des, 0), ACCEPTED);
  EXPECT_EQ(from_engine(md5_des, 32), ACCEPTED);
  EXPECT_EQ(from_engine(md5_des, 33), "Auth failed");
  EXPECT_EQ(from_engine(sha_des, 40), ACCEPTED);
  EXPECT_EQ(from_engine(sha_des, 41), "Auth failed");
}

TEST_F(V3Trap, AMissingOrEmptyPasswordIsNoKey) {
  configure(
      "<User none>\n</User>\n<User empty>\nAuthPasswd ''\nEncryptPasswd x\n</User>\n"
      "<User md5des>\nAuthPasswd 'sign as md5des'\n</User>\n"
      "<User md5aes>\nAuthPasswd 'sign as md5aes'\nEncryptPasswd ''\nEncryptProto aes\n</User>",
      "lax");
  for (const char* name : {"none", "empty"}) {
    ov_snmp_user_t keyless{};
    keyless.name = name;
    EXPECT_EQ(outcome_of({keyless, SCOPED, AUTH}, "lax"), "Auth failed");
  }
  // The loop works on copies, so the key can be cleared without touching the fixture's users. A
  // user without an encryption password can still sign, and is refused only once the message asks
  // for decryption.
  for (ov_snmp_user_t user : {md5_des, md5_aes}) {
    user.priv_key = {};
    EXPECT_EQ(outcome_of({user, SCOPED, AUTH}, "lax"), ACCEPTED);
    EXPECT_EQ(outcome_of({user, SCOPED, AUTH_PRIV}, "lax"), "Decrypt error");
  }
}

TEST_F(V3Trap, WhatCannotBeDecryptedIsRejected) {
  for (ov_snmp_user_t user : {md5_des, sha_aes}) {
    // The salt must have exactly 8 octets, so one fewer and one more are both refused, for DES as
    // for AES.
    EXPECT_EQ(outcome_of({.user = user, .scoped = SCOPED, .salt = "7 bytes"}), "Decrypt error");
    EXPECT_EQ(outcome_of({.user = user, .scoped = SCOPED, .salt = "9 bytes.."}), "Decrypt error");
    EXPECT_EQ(outcome_of({user, ""}), "Decrypt error");
    // The sender now encrypts with a key the reader does not have, while the signature stays
    // right. Decryption itself cannot notice this; the result is caught because it does not parse
    // as a sequence.
    user.priv_key = user.auth_key;
    EXPECT_EQ(outcome_of({user, SCOPED}), "Scoped PDU: Cannot parse sequence");
  }
  EXPECT_EQ(outcome_of({.user = md5_des, .scoped = SCOPED, .ciphertext_cut = 1}),
            "Length must be an integral multiple of 8 octets");
  // What an earlier message left in the buffer must not complete this one.
  EXPECT_EQ(outcome_of({sha_aes, SCOPED}), ACCEPTED);
  EXPECT_EQ(outcome_of({.user = sha_aes, .scoped = SCOPED, .ciphertext_cut = 1}),
            "Scoped PDU: Cannot parse sequence");
}

TEST_F(V3Trap, APduMayFillTheBufferOfItsInputModuleButNotExceedIt) {
  // The 29 octets are four headers of four octets each, for PDU, list, binding and value, plus
  // four for the OID and nine for the integers before the list. This holds while the lengths take
  // two octets, and the check below confirms it.
  const auto pdu_of = [](size_t size) {
    const std::string pdu =
        trap_v2_pdu(binding("1.3.9", ber(ASN_OCTET_STRING, std::string(size - 29, 'x'))));
    EXPECT_EQ(pdu.size(), size);
    return pdu;
  };
  EXPECT_NE(read(plain(pdu_of(65000))), nullptr);
  // The reason names the size and the limit, which is not the input's BufferSize.
  EXPECT_EQ(outcome(plain(pdu_of(65001))),
            "TRAPv2: a PDU of 65001 octets exceeds the limit of 65000 octets");
  // The limit applies to the encrypted size. The scoped PDU adds 17 octets, so 64983 becomes
  // exactly 65000 and 64984 becomes 65001, which DES pads to 65008, the next multiple of 8.
  EXPECT_NE(read(encode_v3({sha_aes, scoped_pdu(pdu_of(64983))})), nullptr);
  EXPECT_EQ(outcome_of({sha_aes, scoped_pdu(pdu_of(64984))}),
            "Encrypted TRAPv2: an encrypted PDU of 65001 octets exceeds the limit of 65000 octets");
  EXPECT_EQ(outcome_of({md5_des, scoped_pdu(pdu_of(64984))}),
            "Encrypted TRAPv2: an encrypted PDU of 65008 octets exceeds the limit of 65000 octets");

  // The buffer belongs to the input module and not to the reader, so a second input gets its own.
  // The first pointer has to be fetched before input is replaced.
  const void* first = ov_module_data_get(input, "pdu_buffer");
  input = host.plain_module(OV_MODULE_TYPE_INPUT, "", "second");
  EXPECT_EQ(outcome_of({sha_aes, SCOPED}), ACCEPTED);
  EXPECT_THAT(ov_module_data_get(input, "pdu_buffer"),
              testing::AllOf(testing::NotNull(), testing::Ne(first)));
}

TEST_F(V3Trap, AllowAuthenticatedOnlySkipsAllElse) {
  host.configure_globals("LogLevel debug");
  // The directive may be repeated in any case, and the last one counts.
  configure("AllowAuthenticatedOnly FALSE\nallowauthenticatedonly TRUE\n" + user_section(md5_des),
            "strict");
  // Unsigned messages are refused before their PDU is read, so that even broken ones cost little.
  for (const std::string& datagram :
       {trap_v1(""), trap_v2c(""), plain(trap_v2_pdu("")), community_message(1, from_hex("a000")),
        trap_v2c(binding("1.3.9", "")), plain(from_hex("a600")),
        plain(trap_v2_pdu(binding("1.3.9", "")))}) {
    // An authenticated message comes before each unsigned one, so that a success remembered from
    // the previous datagram would show up as a wrongly accepted trap.
    EXPECT_EQ(outcome_of({md5_des, SCOPED, AUTH}, "strict"), ACCEPTED);
    EXPECT_EQ(read(datagram, "strict"), nullptr);
    EXPECT_THAT(host.log(), ElementsAre(testing::StartsWith("DEBUG packet length is"),
                                        "DEBUG Allow authenticated trap only. Skip this trap."));
  }
  // Authentic, but its last binding is broken.
  const std::string broken = binding("1.3.8", ber_integer(1)) + binding("1.3.9", "");
  // Once authenticated, the message is parsed in full, so the fault is reported and not skipped.
  // The sound first binding does not save the record.
  EXPECT_EQ(outcome_of({md5_des, scoped_pdu(trap_v2_pdu(broken))}, "strict"),
            "VAR: no value after the OID");
}

}  // namespace
