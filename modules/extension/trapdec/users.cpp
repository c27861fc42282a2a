// The SNMPv3 users of an instance.

#include <apr_strings.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/scope.h"
#include "common/support/string.h"
#include "modules/extension/trapdec/conf.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// A misspelt directive would leave its password out, and fail every message of the user.
void check_keywords(const ov_directive_t* section) {
  constexpr std::string_view KEYWORDS[] = {"AuthPasswd", "EncryptPasswd", "AuthProto",
                                           "EncryptProto"};
  for (const ov_directive_t* each = section->first_child; each != nullptr; each = each->next) {
    if (std::none_of(std::begin(KEYWORDS), std::end(KEYWORDS),
                     [each](std::string_view known) { return ov_iequals(each->keyword, known); })) {
      OV_CONF_ERROR(each, "invalid keyword: %s", each->keyword);
    }
  }
}

const char* parse_name(const ov_directive_t* section, const ov_snmp_users_t& users) {
  // The natural order passes over white space.
  const char* name = section->args;
  // A name of blanks alone therefore compares equal to the empty string and is refused as missing.
  if (name == nullptr || apr_strnatcmp(name, "") == 0) {
    OV_CONF_ERROR(section, "User name missing");
  }
  for (const ov_snmp_user_t& user : users) {
    // Blanks are passed over here too, so "ops 1" is a duplicate of "ops1". The lookup by message
    // is stricter and compares the exact text.
    if (apr_strnatcmp(name, user.name) == 0) {
      OV_CONF_ERROR(section, "User '%s' already defined", name);
    }
  }
  return name;
}

ov_snmp_auth_proto_t parse_auth_proto(const ov_directive_t* section) {
  const char* value = ov_cfg_get_value(section->first_child, "AuthProto");
  // Without the directive the protocol is MD5; the case of the value does not matter.
  if (value == nullptr || apr_strnatcasecmp(value, "md5") == 0) {
    return OV_SNMP_AUTH_MD5;
  }
  if (apr_strnatcasecmp(value, "sha1") == 0) {
    return OV_SNMP_AUTH_SHA1;
  }
  OV_CONF_ERROR(section, "Unknown auth proto: %s", value);
}

ov_snmp_priv_proto_t parse_priv_proto(const ov_directive_t* section) {
  const char* value = ov_cfg_get_value(section->first_child, "EncryptProto");
  if (value == nullptr || apr_strnatcasecmp(value, "des") == 0) {
    return OV_SNMP_PRIV_DES;
  }
  if (apr_strnatcasecmp(value, "aes") == 0) {
    return OV_SNMP_PRIV_AES;
  }
  OV_CONF_ERROR(section, "Unknown encryption proto: %s", value);
}

// The slow half of making a key is done here, once, so that forged messages cannot cause it.
ov_snmp_key_t parse_password(const ov_directive_t* section, const char* keyword,
                             ov_snmp_auth_proto_t proto, apr_pool_t* pool) {
  const char* password =
      ov_host_call(ov_cfg_get_string_unquoted, section->first_child, keyword, pool);
  // A missing password is no error here and gives an empty key.
  if (password == nullptr) {
    return {};
  }
  // Set up before the key is derived, so that the text is overwritten even if the derivation
  // throws.
  const ov_on_exit_t wipe(
      [password] { OPENSSL_cleanse(const_cast<char*>(password), std::strlen(password)); });
  return ov_snmp_key_from_password(proto, password);
}

}  // namespace

void trapdec_conf_parse_user(const ov_directive_t* section, ov_snmp_users_t& users,
                             apr_pool_t* pool) {
  ov_snmp_user_t user{};
  // The user holds only a pointer, so the name is copied into the pool to last as long as the user
  // list.
  user.name = ov_pool_copy(pool, parse_name(section, users));
  check_keywords(section);
  // SNMPv3 has no level that encrypts without authenticating. The reverse, an AuthPasswd alone, is
  // accepted.
  if (ov_cfg_get_value(section->first_child, "AuthPasswd") == nullptr &&
      ov_cfg_get_value(section->first_child, "EncryptPasswd") != nullptr) {
    OV_CONF_ERROR(section, "Auth password cannot be empty");
  }
  user.auth_proto = parse_auth_proto(section);
  user.priv_proto = parse_priv_proto(section);
  user.auth_key = parse_password(section, "AuthPasswd", user.auth_proto, pool);
  // The hash of the authentication protocol makes this key as well, whatever the encryption
  // protocol, so the protocols are parsed before the passwords.
  user.priv_key = parse_password(section, "EncryptPasswd", user.auth_proto, pool);
  // Added last, so that a section with an error leaves no half-filled user behind.
  users.push_back(user);
}

// The name alone selects the user; the engine ID must be given but is not compared. An unknown
// name gives null, while a configuration without a user list throws. The result points into the
// vector, so it would not survive the addition of another user.
const ov_snmp_user_t* ov_snmp_user_lookup(const trapdec_conf_t* conf, const ov_snmp_octets_t* name,
                                          const ov_snmp_octets_t* engine_id) {
  OV_ASSERT(conf != NULL);
  OV_ASSERT(name != NULL);
  OV_ASSERT(engine_id != NULL);
  if (conf->users == nullptr) {
    OV_THROW("Users not found in config");
  }
  for (const ov_snmp_user_t& user : *conf->users) {
    if (user.name == asn_text({name->data, name->len})) {
      return &user;
    }
  }
  return nullptr;
}
