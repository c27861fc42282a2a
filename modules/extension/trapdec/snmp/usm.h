// The user-based security model (RFC 3414), as far as a receiver of traps needs it. It keeps no
// state: a user's keys are bound anew to the engine ID of each message, and timeliness is not
// checked.
#pragma once

#include <vector>

#include "modules/extension/trapdec/snmp/cipher.h"
#include "modules/extension/trapdec/snmp/keys.h"
#include "modules/extension/trapdec/snmp/snmp_utils.h"

struct ov_snmp_user_t {
  const char* name;
  // From ov_snmp_key_from_password, both under `auth_proto`. The passwords are not kept.
  ov_snmp_key_t auth_key;
  ov_snmp_key_t priv_key;
  ov_snmp_auth_proto_t auth_proto;
  ov_snmp_priv_proto_t priv_proto;
};

// In the order of the configuration.
using ov_snmp_users_t = std::vector<ov_snmp_user_t>;

// Throws unless `auth_params` is the user's signature of `message`, in which the caller has set
// the octets of that field to zero.
void check_auth(asn_octets_t message, const ov_snmp_user_t& user, asn_octets_t auth_params,
                const ov_snmp_octets_t& engine_id);

// Decrypts the content of `pdu_enc`. `ptlen` is the capacity of `plaintext`, and then its length.
// Throws when it cannot; a wrong password is not noticed here, and gives garbage.
void decrypt(const ov_snmp_seq_t* pdu_enc, const ov_snmp_user_t* user,
             const ov_snmp_octets_t* priv_params, const ov_snmp_octets_t& engine_id,
             uint32_t engine_boots, uint32_t engine_time, uint8_t* plaintext, size_t* ptlen);

// A place for a debugger's breakpoint. It writes nothing, since it sees signatures and plaintext.
inline void dump_buffer(const char* /*label*/, asn_octets_t /*octets*/) {}
