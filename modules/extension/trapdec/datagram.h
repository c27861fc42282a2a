// Reads the BER fields of a datagram in place.
//
// An offset counts from the datagram's first octet. A function that takes it by reference moves it
// past what was read, and so never beyond the datagram. All throw rather than read outside it.
#pragma once

#include "common/support/handles.h"
#include "host/io.h"
#include "modules/extension/trapdec/ber/read.h"

inline std::span<uint8_t> trapdec_datagram(const ov_input_t* input) {
  return {reinterpret_cast<uint8_t*>(input->buf + input->bufstart),
          static_cast<size_t>(input->buflen)};
}

// True when the datagram has `length` octets from `offset` on.
inline bool trapdec_has_octets(const ov_input_t* input, uint32_t length, int32_t offset) {
  return int64_t{offset} + length <= input->buflen;
}

uint8_t trapdec_get_octet(const ov_input_t* input, int32_t& offset);
asn_octets_t trapdec_get_octets(const ov_input_t* input, uint32_t length, int32_t& offset);

// A length field, by the rule of asn_read_length. Whether its content fits is the caller's to
// check.
uint32_t trapdec_get_asn1_length(const ov_input_t* input, int32_t& offset);
// A length field and as many octets as it says.
asn_octets_t trapdec_get_content(const ov_input_t* input, int32_t& offset);

// An INTEGER element, which must hold a 32-bit number (X.690's two's complement).
int32_t trapdec_get_integer(const ov_input_t* input, int32_t& offset);
// An OCTET STRING element.
ov_string_ptr trapdec_get_string(const ov_input_t* input, int32_t& offset);
// The `length` octets of an OBJECT IDENTIFIER's content as dotted numbers, by the rule of
// asn_decode_objid.
ov_string_ptr trapdec_get_oid_string(const ov_input_t* input, uint32_t length, int32_t offset);
// The same for content already read.
ov_string_ptr trapdec_oid_text(asn_octets_t content);
