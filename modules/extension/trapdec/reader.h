// The input reader, and the decoder of each version of SNMP.
#pragma once

#include "host/io.h"
#include "modules/extension/trapdec/conf.h"

// Consumes the one datagram in `input`, which it may overwrite, and gives its record; or logs why
// there is none and gives NULL. `data` is the trapdec_conf_t.
ov_record_t* trapdec_parser(ov_input_t* input, void* data);

// The decoders fill `record` and give it back. They throw for a message that they reject.

// Under `AllowAuthenticatedOnly` a message that no user signed is refused before its PDU is read,
// so that a flood of unsigned ones costs little. True, once logged, when this one is refused.
bool trapdec_refuses_unsigned(const trapdec_conf_t& conf);

// `packet_length` is the length in the message's header, and `offset` follows the version. A PDU
// that is not a trap is logged, and gives no record.
ov_record_ptr trapdec_parse_v1(const ov_input_t* input, const trapdec_conf_t& conf,
                               ov_record_ptr record, uint32_t packet_length, int32_t offset);
ov_record_ptr trapdec_parse_v2c(const ov_input_t* input, const trapdec_conf_t& conf,
                                ov_record_ptr record, uint32_t packet_length, int32_t offset);

// A signed message must bear a configured user's valid signature. An unsigned one gives no record
// under `AllowAuthenticatedOnly`.
ov_record_ptr trapdec_parse_v3(const ov_input_t* input, const trapdec_conf_t& conf,
                               ov_record_ptr record);
