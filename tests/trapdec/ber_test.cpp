#include "modules/extension/trapdec/ber/ber.h"

#include <gmock/gmock.h>

#include "tests/fixture/test_host.h"
#include "tests/trapdec/messages.h"

namespace {

// Each decodes an element, and writes what it found as text.
using decoder_t = const uint8_t* (*)(const uint8_t* data, size_t* remaining, std::string& text);
using encoder_t = std::function<uint8_t*(uint8_t* data, size_t* room)>;

uint8_t tag_read;

const uint8_t* sequence(const uint8_t* data, size_t* remaining, std::string& text) {
  size_t length = *remaining;
  const uint8_t* content = asn_parse_sequence(data, &length, &tag_read, ASN_SEQUENCE, "list");
  if (content == nullptr) {
    return nullptr;
  }
  text = std::to_string(length);
  *remaining -= content + length - data;
  return content + length;
}

template <class T, auto Parse, auto... Tag>
const uint8_t* number(const uint8_t* data, size_t* remaining, std::string& text) {
  T value = 0;
  const uint8_t* end = Parse(data, remaining, &tag_read, Tag..., &value, sizeof value);
  text = std::to_string(value);
  return end;
}
constexpr decoder_t integer = number<int32_t, asn_parse_int>;
constexpr decoder_t ticks = number<uint32_t, asn_parse_typed_int, ASN_TIME_TICKS>;
constexpr decoder_t unsigned32 = number<uint32_t, asn_parse_uint>;

const uint8_t* unsigned64(const uint8_t* data, size_t* remaining, std::string& text) {
  asn_uint64_t value{};
  const uint8_t* end = asn_parse_uint64(data, remaining, &tag_read, &value, sizeof value);
  text = std::to_string(value.high) + ":" + std::to_string(value.low);
  return end;
}

// Takes at most 4 arcs.
const uint8_t* oid(const uint8_t* data, size_t* remaining, std::string& text) {
  std::vector<uint32_t> arcs(4);
  size_t count = arcs.size();
  const uint8_t* end = asn_parse_objid(data, remaining, &tag_read, arcs.data(), &count);
  for (size_t i = 0; i < count; ++i) {
    text += (i > 0 ? "." : "") + std::to_string(arcs[i]);
  }
  return end;
}

// Shows the whole buffer of 3 octets, with "0" for a zero, and the length.
template <auto Parse>
const uint8_t* octets(const uint8_t* data, size_t* remaining, std::string& text) {
  std::vector<uint8_t> buffer(3, '-');
  size_t length = buffer.size();
  const uint8_t* end = Parse(data, remaining, &tag_read, buffer.data(), &length);
  std::replace(buffer.begin(), buffer.end(), 0, int{'0'});
  text = std::string(asn_text(buffer)) + "/" + std::to_string(length);
  return end;
}

const uint8_t* null(const uint8_t* data, size_t* remaining, std::string& /*text*/) {
  return asn_parse_null(data, remaining, &tag_read);
}

class BerTest : public testing::Test {
 protected:
  std::string take_reports() {
    std::string reports;
    for (const std::string& line : host.log()) {
      reports += "[" + line.substr(sizeof "ERROR") + "]";
    }
    host.clear_log();
    return reports;
  }

  // The value, or the reports in brackets. The sanitizers see a read beyond the bytes.
  std::string decode(decoder_t decoder, std::string_view bytes, size_t unread = 0) {
    const std::vector<uint8_t> block(bytes.begin(), bytes.end());
    size_t remaining = block.size();
    std::string text;
    const uint8_t* end = decoder(block.data(), &remaining, text);
    if (end == nullptr) {
      return take_reports();
    }
    EXPECT_EQ(remaining, unread);
    EXPECT_EQ(end + unread, block.data() + block.size());
    return text + take_reports();
  }

  // The bytes, or the reports in brackets.
  std::string encode(const encoder_t& encoder, size_t capacity) {
    const auto block = std::make_unique<uint8_t[]>(capacity);
    size_t room = capacity;
    uint8_t* end = encoder(block.get(), &room);
    if (end == nullptr) {
      return take_reports();
    }
    EXPECT_EQ(end + room, block.get() + capacity);
    return {block.get(), end};
  }

  test_host_t host;
};

struct decoding_t {
  decoder_t decoder;
  const char* hex;
  const char* result;
};

TEST_F(BerTest, SoundElementsDecodeAndEveryTruncationIsReported) {
  const decoding_t cases[] = {
      {sequence, "30 00", "0"},
      {sequence, "30 81 01 aa", "1"},
      {sequence, "30 84 00000002 aabb", "2"},
      // An empty content needs no octet after a long-form length.
      {sequence, "30 81 00", "0"},
      {sequence, "30 84 00000000", "0"},
      {integer, "02 01 ff", "-1"},
      {integer, "02 02 0080", "128"},
      {integer, "02 04 80000000", "-2147483648"},
      {integer, "02 05 ff80000000", "-2147483648"},
      {integer, "02 06 00007fffffff", "2147483647"},
      {ticks, "43 06 0000ffffffff", "4294967295"},
      {ticks, "43 05 0080000000", "2147483648"},
      {ticks, "43 82 0004 ffffffff", "4294967295"},
      // The unsigned types, written as the signed number of their bits when the top bit is set.
      {unsigned32, "47 01 ff", "4294967295"},
      {unsigned32, "41 02 00ff", "255"},
      {ticks, "43 01 80", "4294967168"},
      {unsigned64, "46 01 ff", "4294967295:4294967295"},
      {unsigned64, "46 08 8000000000000000", "2147483648:0"},
      {unsigned32, "41 05 00ffffffff", "4294967295"},
      {unsigned64, "46 00", "0:0"},
      {unsigned64, "46 09 00 ffffffff 00000002", "4294967295:2"},
      {oid, "06 01 27", "0.39"},
      {oid, "06 01 28", "1.0"},
      {oid, "06 03 52 01 02", "2.2.1.2"},
      {oid, "06 02 8837", "2.999"},
      {oid, "06 06 2b 8f ff ff ff 7f", "1.3.4294967295"},
      {oid, "06 05 90 80 80 80 4f", "2.4294967295"},
      {octets<asn_parse_string>, "04 01 61", "a0-/1"},
      {octets<asn_parse_string>, "45 03 616263", "abc/3"},
      {octets<asn_parse_bitstring>, "03 02 0061", "0a-/2"},
      {null, "80 00", ""},
  };
  for (const decoding_t& each : cases) {
    SCOPED_TRACE(each.hex);
    const std::string bytes = from_hex(each.hex);
    EXPECT_EQ(decode(each.decoder, bytes), each.result);
    EXPECT_EQ(decode(each.decoder, bytes + "more", 4), each.result);
    for (size_t size = 1; size < bytes.size(); ++size) {
      EXPECT_THAT(decode(each.decoder, bytes.substr(0, size)), testing::StartsWith("[parse "));
    }
  }
}

TEST_F(BerTest, UnsoundElementsAreReported) {
  const decoding_t cases[] = {
      {sequence, "", "[parse header: NULL pointer]"},
      {sequence, "30", "[parse header length 1 too short: need 2]"},
      {sequence, "9f 00", "[can't process ID >= 30]"},
      {sequence, "a4 00", "[list header type A4: s/b 30]"},
      {sequence, "30 81 01", "[parse header length 2 too short: need 1]"},
      {sequence, "30 03 01", "[parse header length 2 too short: need 3]"},
      {sequence, "30 84 7fffffff 00", "[parse header length 6 too short: need 2147483647]"},
      {sequence, "30 80 00",
       "[parse length: indefinite length not supported][parse header length 2 too short: need 0]"},
      {ticks, "43 85", "[parse length: data length 5 > 4 not supported]"},
      {ticks, "43 84 80000000", "[parse length: negative data length -2147483648]"},
      {ticks, "43 03 01", "[parse int: message overflow: 3 len + 2 delta > 3 len]"},
      {ticks, "43 05 0100000000", "[parse int length 5 too large: exceeds 4]"},
      {ticks, "41 01 05", "[parse int type 65]"},
      {integer, "02 00", "[parse int length 0 too large: exceeds 4]"},
      {integer, "02 05 0080000000", "[parse int length 5 too large: exceeds 4]"},
      {integer, "02 05 ff7fffffff", "[parse int length 5 too large: exceeds 4]"},
      {integer, "02 05 0100000000", "[parse int length 5 too large: exceeds 4]"},
      {unsigned32, "02 01 00", "[parse uint type 2]"},
      {unsigned32, "42 00", "[parse uint length 0 too large: exceeds 4]"},
      {unsigned64, "46 09 01 00000000 00000000", "[parse uint64 length 9 too large: exceeds 9]"},
      {oid, "06 02 2b 86", "[subidentifier syntax error]"},
      // Padding would give one OID two encodings.
      {oid, "06 03 2b 80 01", "[subidentifier begins with 0x80]"},
      {oid, "06 02 80 01", "[subidentifier begins with 0x80]"},
      // An arc is refused rather than cut to 32 bits, and so is an OID of no arc.
      {oid, "06 07 2b 81 8f ff ff ff 7f", "[subidentifier exceeds 32 bits]"},
      {oid, "06 06 2b 90 80 80 80 00", "[subidentifier exceeds 32 bits]"},
      {oid, "06 05 90 80 80 80 50", "[subidentifier exceeds 32 bits]"},
      {oid, "06 00", "[OID without subidentifiers]"},
      {unsigned32, "41 05 ffffffffff", "[parse uint length 5 too large: exceeds 4]"},
      {unsigned64, "46 09 ffffffffffffffffff", "[parse uint64 length 9 too large: exceeds 9]"},
      {oid, "06 04 2b 01 02 03", "[OID length exceeds buffer size]"},
      {octets<asn_parse_string>, "04 04 61626364", "[parse string length 4 too large: exceeds 3]"},
      {octets<asn_parse_bitstring>, "03 00", "[parse bitstring: length 0 too small]"},
      {null, "05 01 00", "[parse null: malformed ASN.1 null]"},
  };
  for (const decoding_t& each : cases) {
    EXPECT_EQ(decode(each.decoder, from_hex(each.hex)), each.result) << each.hex;
  }
}

TEST_F(BerTest, PacketLengthTellsIncompleteFromForeign) {
  const std::pair<const char*, int64_t> cases[] = {{"30", 0},
                                                   {"31 05", -1},
                                                   {"30 05", 7},
                                                   {"30 82 01", 0},
                                                   {"30 82 0100", 260},
                                                   {"30 80 0000", 0},
                                                   {"30 84 7fffffff", 2147483653}};
  for (const auto& [hex, length] : cases) {
    const std::string bytes = from_hex(hex);
    EXPECT_EQ(asn_packet_length(octets_of(bytes).data(), bytes.size()), length) << hex;
  }
}

template <class T>
encoder_t of_number(uint8_t* (*build)(uint8_t*, size_t*, uint8_t, const T*, size_t),
                    std::type_identity_t<T> value, size_t size = sizeof(T)) {
  return [=](uint8_t* data, size_t* room) { return build(data, room, 0x02, &value, size); };
}

encoder_t of_arcs(std::vector<uint32_t> arcs) {
  return [=](uint8_t* data, size_t* room) {
    return asn_build_objid(data, room, ASN_OID, arcs.data(), arcs.size());
  };
}

template <class Build, class... Args>
encoder_t of(Build build, Args... args) {
  return [=](uint8_t* data, size_t* room) { return build(data, room, args...); };
}

constexpr uint8_t SOURCE[] = {0x01, 0xfe};

TEST_F(BerTest, EncodersWriteTheShortestFormAndNeverExceedTheirRoom) {
  const std::pair<encoder_t, const char*> cases[] = {
      {of(asn_build_length, 127), "7f"},
      {of(asn_build_length, 128), "81 80"},
      {of(asn_build_header, ASN_SEQUENCE, 256), "30 82 0100"},
      {of(asn_build_seq, ASN_SEQUENCE, 5), "30 82 0005"},
      {of(asn_build_null, ASN_NULL), "05 00"},
      {of_number(asn_build_int, 0), "02 01 00"},
      {of_number(asn_build_int, 128), "02 02 0080"},
      {of_number(asn_build_int, -128), "02 01 80"},
      {of_number(asn_build_int, -129), "02 02 ff7f"},
      {of_number(asn_build_int, INT32_MIN), "02 04 80000000"},
      {of_number(asn_build_uint, UINT32_MAX), "02 05 00ffffffff"},
      {of_number(asn_build_uint64, {1, 2}), "02 05 01 00000002"},
      {of_number(asn_build_uint64, {UINT32_MAX, UINT32_MAX}), "02 09 00 ffffffff ffffffff"},
      {of(asn_build_string, ASN_OCTET_STRING, SOURCE, 2), "04 02 01fe"},
      {of(asn_build_string, ASN_OCTET_STRING, nullptr, 2), "04 02 0000"},
      {of(asn_build_bitstring, ASN_BIT_STRING, SOURCE, 2), "03 02 01fe"},
      {of_arcs({}), "06 01 00"},
      {of_arcs({2}), "06 01 50"},
      {of_arcs({1, 3, 0, 127, 128, UINT32_MAX}), "06 0a 2b 00 7f 8100 8fffffff7f"},
      {of_arcs({2, UINT32_MAX}), "06 05 908080804f"},
  };
  for (const auto& [encoder, hex] : cases) {
    SCOPED_TRACE(hex);
    const std::string bytes = from_hex(hex);
    EXPECT_EQ(encode(encoder, bytes.size()), bytes);
    EXPECT_EQ(encode(encoder, bytes.size() + 9), bytes);
    for (size_t room = 0; room < bytes.size(); ++room) {
      EXPECT_THAT(encode(encoder, room), testing::StartsWith("["));
    }
  }
}

TEST_F(BerTest, EncodersReportWhatTheyCannotWrite) {
  const std::tuple<encoder_t, size_t, const char*> cases[] = {
      {of(asn_build_header, ASN_SEQUENCE, 7), 0, "[bad header length < 1 :0, 7]"},
      {of(asn_build_length, 300), 2, "[build length: bad length < 3 :2, 300]"},
      {of(asn_build_length, 65536), 9, "[build length length 65536 too large: exceeds 65535]"},
      {of(asn_build_seq, ASN_SEQUENCE, 0), 3, "[build seq: length 3 < 4: PUNT]"},
      {of_number(asn_build_int, 300), 3, "[build int: bad header, length too short: 1 < 2]"},
      {of_number(asn_build_uint64, {0, 0}, 4), 9, "[build uint64 size 4: s/b 8]"},
      {of_arcs({3, 1}), 9, "[build objid: bad first subidentifier]"},
      {of_arcs({1, 40}), 9, "[build objid: bad second subidentifier]"},
      {of_arcs(std::vector<uint32_t>(129, 1)), 999, ""},
      {of(asn_build_bitstring, ASN_BIT_STRING, SOURCE, 0), 9,
       "[build bitstring: length 0 too small]"},
      {of(asn_build_bitstring, ASN_BIT_STRING, nullptr, 1), 9,
       "[no string passed into asn_build_bitstring]"},
  };
  for (const auto& [encoder, room, reports] : cases) {
    EXPECT_EQ(encode(encoder, room), reports);
  }
}

}  // namespace
