/*
 * Turns one received datagram into at most one record. trapdec_parser takes the datagram from the
 * input, accept_datagram turns whatever is thrown below it into a log line, and parse_message
 * checks the outer header and picks a decoder by version. The empty record is made first and
 * handed to the decoder, whose answer travels back up until trapdec_parser releases it to its
 * caller.
 */
#include "modules/extension/trapdec/reader.h"

#include "common/support/error.h"
#include "common/support/log.h"
#include "modules/extension/trapdec/datagram.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// The numbers as they stand in the message, so version 1 is 0 and version 2c is 1.
enum snmp_version_t : int64_t {
  SNMP_V1 = 0,
  SNMP_V2C = 1,
  SNMP_V2P = 2,
  SNMP_V3 = 3,
};

ov_record_ptr parse_message(const ov_input_t* input, const trapdec_conf_t& conf) {
  ov_record_ptr record(ov_record_new());
  int32_t offset = 0;
  if (trapdec_get_octet(input, offset) != ASN_SEQUENCE) {
    OV_THROW("ASN1 sequence character 0x30 not found");
  }
  const uint32_t packet_length = trapdec_get_asn1_length(input, offset);
  OV_LOG_DEBUG("packet length is %u bytes", packet_length);
  // The message must lie whole in the datagram; what follows it is for the version's decoder to
  // judge.
  const int64_t packet_size = int64_t{offset} + packet_length;
  // The sum is made in 64 bits because a claimed length near 4294967295 would wrap in 32 bits and
  // pass this test. With an offset of 2 and a length of 50, at least 52 octets must have arrived.
  if (input->buflen < packet_size) {
    OV_THROW("received data (%d) is less than packet size (%" PRId64 ")", input->buflen,
             packet_size);
  }

  switch (const auto version = static_cast<int64_t>(trapdec_get_integer(input, offset))) {
    case SNMP_V1:
      if (trapdec_refuses_unsigned(conf)) {
        return nullptr;
      }
      return trapdec_parse_v1(input, conf, std::move(record), packet_length, offset);
    case SNMP_V2C:
      if (trapdec_refuses_unsigned(conf)) {
        return nullptr;
      }
      return trapdec_parse_v2c(input, conf, std::move(record), packet_length, offset);
    case SNMP_V2P:
      OV_THROW("SNMP v2p is not supported");
    // No test for unsigned messages here, since a version 3 message may be signed and its decoder
    // has to find out.
    case SNMP_V3:
      return trapdec_parse_v3(input, conf, std::move(record));
    default:
      OV_THROW("invalid SNMP version number: %" PRId64, version);
  }
}

ov_record_ptr accept_datagram(const ov_input_t* input, const trapdec_conf_t& conf) noexcept {
  try {
    return parse_message(input, conf);
  } catch (...) {
    // The function is noexcept, so an exception that got past this handler would end the process.
    const ov_exception_t failure = ov_current_exception();
    ov_log_exception(LOG_CATEGORY, &failure, "couldn't process invalid SNMP packet");
    return nullptr;
  }
}

}  // namespace

bool trapdec_refuses_unsigned(const trapdec_conf_t& conf) {
  if (!conf.allow_auth_only) {
    return false;
  }
  OV_LOG_DEBUG("Allow authenticated trap only. Skip this trap.");
  return true;
}

ov_record_t* trapdec_parser(ov_input_t* input, void* data) {
  OV_ASSERT(input != NULL);
  OV_ASSERT(input->ctx == NULL);
  OV_ASSERT(data != NULL);
  ov_module_input_streamproc(input);
  ov_module_input_use_streambuf(input);
  ov_record_ptr record;
  if (input->buflen > 0) {
    record = accept_datagram(input, *static_cast<const trapdec_conf_t*>(data));
    // The datagram counts as consumed even when it gave no record.
    input->buflen = 0;
  }
  if (record) {
    ov_record_set_raw_event(record.get());
  }
  ov_module_input_unuse_streambuf(input);
  return record.release();
}
