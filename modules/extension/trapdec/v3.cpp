// SNMPv3 messages (RFC 3412) under the user-based security model (RFC 3414). Nothing is answered.

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/support/error.h"
#include "host/module.h"
#include "modules/extension/trapdec/datagram.h"
#include "modules/extension/trapdec/fields.h"
#include "modules/extension/trapdec/reader.h"

namespace {

constexpr const char* PDU_BUFFER_KEY = "pdu_buffer";
using pdu_buffer_t = std::array<uint8_t, 65000>;

// The two low bits of msgFlags.
enum security_level_t : uint8_t {
  NO_AUTH_NO_PRIV = 0,
  AUTH_NO_PRIV = 1,
  PRIV_WITHOUT_AUTH = 2,  // no valid level
  AUTH_PRIV = 3,
};

// Longer than any valid signature, so that one which is cut to this size still fails.
constexpr size_t KEPT_AUTH_PARAMS_SIZE = 20;

struct usm_params_t {
  ov_snmp_octets_t engine_id;
  int32_t engine_boots;
  int32_t engine_time;
  ov_snmp_octets_t user_name;
  ov_snmp_octets_t auth_params;
  ov_snmp_octets_t priv_params;
};

// Each input module has its own, since they may call the reader at the same time.
pdu_buffer_t& get_pdu_buffer(ov_module_t* module) {
  void* buffer = ov_module_data_get(module, PDU_BUFFER_KEY);
  if (buffer == nullptr) {
    buffer = ov_pool_new<pdu_buffer_t>(module->pool);
    ov_module_data_set(module, PDU_BUFFER_KEY, buffer, nullptr);
  }
  return *static_cast<pdu_buffer_t*>(buffer);
}

security_level_t parse_header(ov_snmp_seq_t& message) {
  ov_snmp_parse_int(message, "SNMPv3 Version");
  ov_snmp_seq_t header = ov_snmp_parse_sequence(message, ASN_SEQUENCE, "SNMPv3 Header");
  ov_snmp_parse_int(header, "SNMPv3 Message Id");
  ov_snmp_parse_int(header, "SNMPv3 Message Max Size");
  // One octet (RFC 3412), of which the decoding reads the two low bits.
  const ov_snmp_octets_t flags = ov_snmp_parse_string(header, "SNMPv3 Header flags");
  const auto level =
      static_cast<security_level_t>(flags.len == 1 ? flags.data[0] & AUTH_PRIV : PRIV_WITHOUT_AUTH);
  if (level == PRIV_WITHOUT_AUTH) {
    OV_THROW("bad header flag");
  }
  ov_snmp_parse_int(header, "SNMPv3 Sequrity Model");
  ov_snmp_parse_end(header, "SNMPv3 Header");
  return level;
}

usm_params_t parse_usm_params(ov_snmp_seq_t& message) {
  ov_snmp_seq_t field = ov_snmp_parse_sequence(message, ASN_OCTET_STRING, "SNMPv3 Security string");
  ov_snmp_seq_t params = ov_snmp_parse_sequence(field, ASN_SEQUENCE, "SNMPv3 Security sequence");
  const usm_params_t usm = {.engine_id = ov_snmp_parse_string(params, "Engine Id"),
                            .engine_boots = ov_snmp_parse_int(params, "Engine Boots"),
                            .engine_time = ov_snmp_parse_int(params, "Engine Time"),
                            .user_name = ov_snmp_parse_string(params, "User Name"),
                            .auth_params = ov_snmp_parse_string(params, "Auth params"),
                            .priv_params = ov_snmp_parse_string(params, "Private Params")};
  ov_snmp_parse_end(params, "SNMPv3 Security sequence");
  ov_snmp_parse_end(field, "SNMPv3 Security string");
  return usm;
}

// The signature was made over the message with zeros in its own place; this puts them back.
const ov_snmp_user_t* authenticate(const trapdec_conf_t& conf, std::span<uint8_t> message,
                                   const usm_params_t& usm) {
  const auto field = message.subspan(usm.auth_params.data - message.data(), usm.auth_params.len);
  std::array<uint8_t, KEPT_AUTH_PARAMS_SIZE> received{};
  const size_t kept = std::min(field.size(), received.size());
  std::copy_n(field.begin(), kept, received.begin());
  std::fill(field.begin(), field.end(), 0);
  dump_buffer("Cleared message", message);

  const ov_snmp_user_t* user = ov_snmp_user_lookup(&conf, &usm.user_name, &usm.engine_id);
  if (user == nullptr) {
    OV_THROW("Cannot authenticate SNMP message. Unknown user");
  }
  check_auth(message, *user, {received.data(), kept}, usm.engine_id);
  return user;
}

// A PDU is decoded from the buffer, whose size is therefore the limit of every SNMPv3 PDU,
// whatever size of datagram the input module takes.
void require_room(const char* label, const char* what, size_t size, const pdu_buffer_t& buffer) {
  if (size > buffer.size()) {
    OV_THROW("%s: %s of %u octets exceeds the limit of %u octets", label, what,
             static_cast<unsigned>(size), static_cast<unsigned>(buffer.size()));
  }
}

constexpr const char* PLAIN_SCOPED_LABEL = "Scoped TRAPv2";
constexpr const char* DECRYPTED_SCOPED_LABEL = "Scoped PDU";

// What follows the scoped PDU, such as the padding of DES, is ignored.
ov_snmp_seq_t decrypt_scoped_pdu(ov_snmp_seq_t& message, const ov_snmp_user_t* user,
                                 const usm_params_t& usm, pdu_buffer_t& buffer) {
  const ov_snmp_seq_t pdu_enc =
      ov_snmp_parse_sequence(message, ASN_OCTET_STRING, "Encrypted TRAPv2");
  require_room("Encrypted TRAPv2", "an encrypted PDU", pdu_enc.len, buffer);
  size_t size = buffer.size();
  decrypt(&pdu_enc, user, &usm.priv_params, usm.engine_id, usm.engine_boots, usm.engine_time,
          buffer.data(), &size);
  return ov_snmp_parse_sequence_init({buffer.data(), size}, ASN_SEQUENCE, DECRYPTED_SCOPED_LABEL);
}

// Checks and opens the message, and gives its trap PDU, which it puts at the start of `buffer`, or
// nothing for an unsigned message that is refused.
std::optional<asn_octets_t> get_snmp3_pdu_checked(const trapdec_conf_t& conf,
                                                  std::span<uint8_t> datagram,
                                                  pdu_buffer_t& buffer) {
  dump_buffer("Initial message", datagram);
  ov_snmp_seq_t message = ov_snmp_parse_sequence_init(datagram, ASN_SEQUENCE, "SNMPv3");
  const security_level_t level = parse_header(message);
  if (level == NO_AUTH_NO_PRIV && trapdec_refuses_unsigned(conf)) {
    return std::nullopt;
  }
  const usm_params_t usm = parse_usm_params(message);
  const ov_snmp_user_t* user =
      level != NO_AUTH_NO_PRIV ? authenticate(conf, datagram, usm) : nullptr;

  const bool decrypted = level == AUTH_PRIV;
  ov_snmp_seq_t scoped = decrypted
                             ? decrypt_scoped_pdu(message, user, usm, buffer)
                             : ov_snmp_parse_sequence(message, ASN_SEQUENCE, PLAIN_SCOPED_LABEL);
  ov_snmp_parse_end(message, "SNMPv3");
  ov_snmp_parse_string(scoped, "Context Engine ID");
  ov_snmp_parse_string(scoped, "Context Name");
  const ov_snmp_seq_t trap = ov_snmp_parse_sequence(scoped, ASN_TRAP_V2_PDU, "TRAPv2");
  ov_snmp_parse_end(scoped, decrypted ? DECRYPTED_SCOPED_LABEL : PLAIN_SCOPED_LABEL);
  const auto size = static_cast<size_t>(trap.data + trap.len - trap.start);
  require_room("TRAPv2", "a PDU", size, buffer);
  std::memmove(buffer.data(), trap.start, size);  // a decrypted PDU lies in the buffer already
  return asn_octets_t(buffer.data(), size);
}

void parse_binding(trapdec_binding_fields_t& fields, const mib_tree_node_t* mibtree,
                   ov_snmp_seq_t& list, ov_snmp_warnings_t& warnings) {
  ov_snmp_var_t var;
  ov_snmp_parse_var(list, var, warnings);
  const ov_string_ptr name = ov_snmp_oid_to_string(var);
  trapdec_set_binding(fields, mibtree, name.get(), var.type, std::move(var.value));
}

}  // namespace

ov_record_ptr trapdec_parse_v3(const ov_input_t* input, const trapdec_conf_t& conf,
                               ov_record_ptr record) {
  const std::optional<asn_octets_t> pdu =
      get_snmp3_pdu_checked(conf, trapdec_datagram(input), get_pdu_buffer(input->module));
  if (!pdu) {
    return nullptr;
  }
  dump_buffer("Result PDU content", *pdu);
  ov_snmp_seq_t trap = ov_snmp_parse_sequence_init(*pdu, ASN_TRAP_V2_PDU, "TRAPv2");
  ov_snmp_parse_int(trap, "Request Id");
  ov_snmp_parse_int(trap, "Error Status");
  ov_snmp_parse_int(trap, "Error Index");

  trapdec_set_event_time(record.get());
  trapdec_set_severity(record.get());
  ov_snmp_seq_t list = ov_snmp_parse_sequence(trap, ASN_SEQUENCE, "Varbind Sequence");
  ov_snmp_parse_end(trap, "TRAPv2");
  ov_snmp_warnings_t warnings{};
  trapdec_binding_fields_t fields(record.get());
  while (list.remaining > 0) {
    parse_binding(fields, conf.mibtree, list, warnings);
  }
  ov_snmp_log_warnings(warnings);
  return record;
}
