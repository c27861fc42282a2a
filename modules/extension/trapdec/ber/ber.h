// The Basic Encoding Rules of ASN.1 (X.690), as far as SNMP uses them: one-octet tags, and definite
// lengths below 2^31.
//
// The codec keeps no state, allocates nothing and never throws. It logs why it fails and gives
// NULL; what it had stored in its outputs by then stays there.
#pragma once

#include <cstddef>
#include <cstdint>

// Whole tag octets: class, constructed bit and number.
constexpr uint8_t ASN_INTEGER = 0x02;
constexpr uint8_t ASN_BIT_STRING = 0x03;
constexpr uint8_t ASN_OCTET_STRING = 0x04;
constexpr uint8_t ASN_NULL = 0x05;
constexpr uint8_t ASN_OID = 0x06;
constexpr uint8_t ASN_SEQUENCE = 0x30;
constexpr uint8_t ASN_IP_ADDRESS = 0x40;
constexpr uint8_t ASN_COUNTER32 = 0x41;
constexpr uint8_t ASN_GAUGE32 = 0x42;
constexpr uint8_t ASN_TIME_TICKS = 0x43;
constexpr uint8_t ASN_OPAQUE = 0x44;
constexpr uint8_t ASN_NSAP_ADDRESS = 0x45;
constexpr uint8_t ASN_COUNTER64 = 0x46;
constexpr uint8_t ASN_UINTEGER32 = 0x47;
constexpr uint8_t ASN_TRAP_V1_PDU = 0xa4;
constexpr uint8_t ASN_TRAP_V2_PDU = 0xa7;

// The top bit of an octet marks the long form of a length, a sub-identifier that goes on, and a
// negative integer.
constexpr uint8_t ASN_TOP_BIT = 0x80;
constexpr uint8_t ASN_LOW_BITS = 0x7f;

// RFC 2578, 3.5.
constexpr size_t ASN_MAX_OID_ARCS = 128;

struct asn_uint64_t {
  uint32_t high;
  uint32_t low;
};

// Lengths. `data` is the first octet of the length field; the result is the octet after it.

// The caller must know that the whole field can be read.
const uint8_t* asn_parse_length(const uint8_t* data, uint32_t* length);
// Fails without a report when field and content exceed `available`; an empty content may end
// there, whatever the form of its length.
const uint8_t* asn_parse_length_bounded(const uint8_t* data, size_t available, uint32_t* length);

// The size of the SEQUENCE that begins `buffer`, header included; 0 when the `size` octets do not
// tell; -1 when it is no SEQUENCE.
int64_t asn_packet_length(const uint8_t* buffer, size_t size);

// Decoders. `data` is a tag octet, which `type` receives, and `remaining` octets may be read from
// there. `size` is that of `*value`.

// These two give the content, and set `remaining` to its length.
const uint8_t* asn_parse_header(const uint8_t* data, size_t* remaining, uint8_t* type);
const uint8_t* asn_parse_sequence(const uint8_t* data, size_t* remaining, uint8_t* type,
                                  uint8_t expected, const char* name);

// The others give the octet after the element, and take its size off `remaining`.
const uint8_t* asn_parse_int(const uint8_t* data, size_t* remaining, uint8_t* type, int32_t* value,
                             size_t size);
// An unsigned integer with the tag `expected`. No pointer may be NULL.
const uint8_t* asn_parse_typed_int(const uint8_t* data, size_t* remaining, uint8_t* type,
                                   uint8_t expected, uint32_t* value, size_t size);
// Counter32, Gauge32, TimeTicks or UInteger32.
const uint8_t* asn_parse_uint(const uint8_t* data, size_t* remaining, uint8_t* type,
                              uint32_t* value, size_t size);
const uint8_t* asn_parse_uint64(const uint8_t* data, size_t* remaining, uint8_t* type,
                                asn_uint64_t* value, size_t size);
// The content of an OBJECT IDENTIFIER as arcs (X.690, 8.19): its first sub-identifier stands for
// the first two, whose first is 0, 1 or 2. Gives their number, or 0 with a report when they are
// more than `capacity`, when the last sub-identifier is cut, when one begins with the padding octet
// 0x80, when an arc does not fit 32 bits, or when the content is empty.
size_t asn_decode_objid(const uint8_t* content, size_t length, uint32_t* arcs, size_t capacity);
// `count` is the capacity of `arcs`, and then their number, as asn_decode_objid gives it.
const uint8_t* asn_parse_objid(const uint8_t* data, size_t* remaining, uint8_t* type,
                               uint32_t* arcs, size_t* count);
// OCTET STRING, IpAddress, Opaque or NsapAddress. `length` is the capacity of `buffer`, and then
// the length of the content, which gets a zero octet after it when there is room.
const uint8_t* asn_parse_string(const uint8_t* data, size_t* remaining, uint8_t* type,
                                uint8_t* buffer, size_t* length);
// Likewise, without the zero. The content begins with the count of unused bits.
const uint8_t* asn_parse_bitstring(const uint8_t* data, size_t* remaining, uint8_t* type,
                                   uint8_t* buffer, size_t* length);
// An empty element of any tag.
const uint8_t* asn_parse_null(const uint8_t* data, size_t* remaining, uint8_t* type);

// Encoders. They write at most `room` octets at `data`, take what they wrote off `room` and give
// the octet after it. A length is at most 65535.

uint8_t* asn_build_length(uint8_t* data, size_t* room, size_t length);
uint8_t* asn_build_header(uint8_t* data, size_t* room, uint8_t type, size_t length);
// A header of four octets whatever the length, so that it can be written again once that is known.
uint8_t* asn_build_seq(uint8_t* data, size_t* room, uint8_t type, size_t length);
uint8_t* asn_build_int(uint8_t* data, size_t* room, uint8_t type, const int32_t* value,
                       size_t size);
uint8_t* asn_build_uint(uint8_t* data, size_t* room, uint8_t type, const uint32_t* value,
                        size_t size);
uint8_t* asn_build_uint64(uint8_t* data, size_t* room, uint8_t type, const asn_uint64_t* value,
                          size_t size);
// More than ASN_MAX_OID_ARCS arcs fail without a report.
uint8_t* asn_build_objid(uint8_t* data, size_t* room, uint8_t type, const uint32_t* arcs,
                         size_t count);
// Without a `source` the content is `length` zero octets.
uint8_t* asn_build_string(uint8_t* data, size_t* room, uint8_t type, const uint8_t* source,
                          size_t length);
uint8_t* asn_build_bitstring(uint8_t* data, size_t* room, uint8_t type, const uint8_t* source,
                             size_t length);
uint8_t* asn_build_null(uint8_t* data, size_t* room, uint8_t type);
