// The TLS directives.

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/net/ssl/internal.h"
#include "common/support/ascii.h"
#include "common/support/string.h"

namespace {

// Reads the TLS directives into an ov_ssl_ctx_t and checks that they fit together. A directive is
// looked up in SETTINGS, refused if it is a repeat, then converted by its kind of argument and
// stored through the member pointers of its row. The texts live in the configuration's pool. The
// checks of the whole look at what has been stored so far, so they belong after the last
// directive. Protocols are kept as bits that turn them off: a set bit forbids, a cleared one
// allows.
constexpr uint32_t OLD_PROTOCOLS = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
// Where ov_ssl_parse_protocols starts: all five are off, and each name in the list turns one on.
constexpr uint32_t ALL_PROTOCOLS = OLD_PROTOCOLS | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;

struct protocol_t {
  const char* name;
  uint32_t off_bit;
};

constexpr protocol_t PROTOCOLS[] = {
    {"SSLv2", 0},  // accepted, but there is no way to turn it on
    {"SSLv3", SSL_OP_NO_SSLv3},
    {"TLSv1", SSL_OP_NO_TLSv1},
    {"TLSv1.1", SSL_OP_NO_TLSv1_1},
    {"TLSv1.2", SSL_OP_NO_TLSv1_2},
    {"TLSv1.3", SSL_OP_NO_TLSv1_3},
};

// In hex this is 40 digits, and the destination needs one more place for the NUL.
constexpr uint32_t THUMBPRINT_BYTES = 20;

// The kind decides how `store` converts the argument, whether refuse_repeat allows a second one,
// and how its message is worded.
enum argument_t { PATH, PASSPHRASE, TEXT, CIPHER_LIST, THUMBPRINT, SWITCH, PROTOCOL_LIST };

// A directive fills either `text`, or `given` and perhaps `flag`.
struct setting_t {
  const char* name;  // without the prefix
  argument_t argument;
  // A value other than NULL also marks the directive as given.
  const char* ov_ssl_ctx_t::*text = nullptr;
  // Kept apart from `flag`, so that a switch turned off explicitly still counts as given and
  // cannot be repeated.
  bool ov_ssl_ctx_t::*given = nullptr;
  // Stays NULL for SSLProtocol, whose value goes into `options`.
  bool ov_ssl_ctx_t::*flag = nullptr;
};

using conf_t = ov_ssl_ctx_t;

// In the order in which ov_ssl_conf_is_set looks.
constexpr setting_t SETTINGS[] = {
    {"CertThumbprint", THUMBPRINT, &conf_t::cert_thumbprint},
    {"CAThumbprint", THUMBPRINT, &conf_t::ca_thumbprint},
    {"CertFile", PATH, &conf_t::certfile},
    {"CertKeyFile", PATH, &conf_t::certkeyfile},
    {"KeyPass", PASSPHRASE, &conf_t::keypass},
    {"CAFile", PATH, &conf_t::cafile},
    {"CADir", PATH, &conf_t::cadir},
    {"CRLFile", PATH, &conf_t::crlfile},
    {"CRLdir", PATH, &conf_t::crldir},
    {"SNI", TEXT, &conf_t::sni},
    {"SSLCompression", SWITCH, nullptr, &conf_t::compression_set, &conf_t::compression},
    {"RequireCert", SWITCH, nullptr, &conf_t::require_cert_set, &conf_t::require_cert},
    {"AllowUntrusted", SWITCH, nullptr, &conf_t::allow_untrusted_set, &conf_t::allow_untrusted},
    {"AllowExpired", SWITCH, nullptr, &conf_t::allow_expired_set, &conf_t::allow_expired},
    {"SSLProtocol", PROTOCOL_LIST, nullptr, &conf_t::protocol_set},
    {"SSLCipher", CIPHER_LIST, &conf_t::cipher},
    {"SSLCiphersuites", CIPHER_LIST, &conf_t::ciphersuites},
};

const char* prefix_text(bool https_prefix) { return https_prefix ? "HTTPS" : ""; }

// SNI, recognized by its member pointer, keeps its bare name in either form. With the prefix
// CertFile becomes HTTPSCertFile, and SSLProtocol becomes HTTPSSSLProtocol.
std::string keyword_of(const setting_t& setting, bool https_prefix) {
  return std::string(prefix_text(https_prefix && setting.text != &conf_t::sni)) + setting.name;
}

// An empty passphrase is a text too, not NULL, and so counts as given.
bool is_given(const setting_t& setting, const conf_t& conf) {
  return setting.text != nullptr ? conf.*setting.text != nullptr : conf.*setting.given;
}

// NULL says that the directive is none of these, which is no error here: ov_ssl_conf_process_ex
// passes it on as false.
const setting_t* find_setting(const ov_directive_t* directive, bool https_prefix) {
  for (const setting_t& setting : SETTINGS) {
    const std::string keyword = keyword_of(setting, https_prefix);
    if (ov_iequals(directive->keyword, keyword)) {
      return &setting;
    }
    // Without the prefix the test above has already accepted this name. Only a configuration with
    // the prefix gets here, and the message then names HTTPSSSLProtocol.
    if (setting.argument == PROTOCOL_LIST && ov_iequals(directive->keyword, setting.name)) {
      OV_CONF_ERROR(directive, "SSLProtocol is deprecated, use %s instead", keyword.c_str());
    }
  }
  return nullptr;
}

// SSLProtocol may be repeated, and the last one replaces the options of those before it. Any other
// directive may be given once.
void refuse_repeat(const setting_t& setting, const ov_directive_t* directive, const conf_t& conf) {
  if (setting.argument == PROTOCOL_LIST || !is_given(setting, conf)) {
    return;
  }
  const bool long_form = setting.argument == PATH || setting.argument == PASSPHRASE;
  OV_CONF_ERROR(directive, long_form ? "%s is already defined" : "%s already defined",
                directive->keyword);
}

// ov_ssl_cert_thumbprint_store hands back its error as text, so the directive and its argument can
// be added to the message here.
const char* read_thumbprint(const ov_directive_t* directive, apr_pool_t* pool) {
  auto* digits = static_cast<char*>(apr_pcalloc(pool, OV_SSL_THUMBPRINT_SIZE));
  const char* error = nullptr;
  ov_ssl_cert_thumbprint_store(directive->args, digits, &error, pool);
  if (error != nullptr) {
    OV_CONF_ERROR(directive, "%s; invalid %s: '%s'", error, directive->keyword, directive->args);
  }
  return digits;
}

uint32_t read_protocols(const ov_directive_t* directive) {
  const uint32_t options = ov_ssl_parse_protocols(directive->args);
  if (options == OV_SSL_INVALID_PROTOCOLS) {
    OV_CONF_ERROR(directive, "Invalid parameter for %s: %s", directive->keyword, directive->args);
  }
  return options;
}

// A path or name left empty would be found wanting only at the first connection, or, for SNI and
// the ciphers, be taken for none. A passphrase may be empty.
const char* required(const ov_directive_t* directive, const char* text) {
  if (*text == '\0') {
    OV_CONF_ERROR(directive, "Argument required for '%s'", directive->keyword);
  }
  return text;
}

// Quotes around the whole passphrase come off, as around a path. Without them it is taken as
// written, as it always was, with any quotes and backslashes inside it.
const char* read_passphrase(const ov_directive_t* directive, apr_pool_t* pool) {
  const std::string_view text = directive->args;
  // The length test keeps a lone quote as a passphrase of one character. "a b" in matching quotes
  // loses them, while a text that opens with one kind of quote and ends with the other is kept
  // whole.
  const bool is_quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
                         text.back() == text.front();
  return is_quoted ? ov_host_call(ov_cfg_unquote_string, directive, pool)
                   : ov_pool_copy(pool, directive->args);
}

// A list that OpenSSL refuses would fail every connection, for ever.
const char* read_cipher_list(const setting_t& setting, const ov_directive_t* directive,
                             apr_pool_t* pool) {
  const char* list = ov_pool_copy(pool, required(directive, directive->args));
  // OpenSSL takes the suites of TLS 1.3 through a call of their own. The list goes to one of the
  // two calls, and ov_ssl_set_ciphers passes over the NULL.
  const bool is_suites = setting.text == &conf_t::ciphersuites;
  try {
    // Serves only to have OpenSSL judge the list, and is freed on leaving the block.
    const ov_ssl_ptr<SSL_CTX> scratch(SSL_CTX_new(TLS_method()));
    if (!scratch) {
      ov_ssl_error(false, "failed to create ssl_ctx");
    }
    ov_ssl_set_ciphers(scratch.get(), is_suites ? nullptr : list, is_suites ? list : nullptr);
  } catch (const ov_error_t& error) {
    // ov_ssl_set_ciphers throws without draining OpenSSL's queue, so the reasons are cleared here
    // before they can turn up in a later, unrelated error.
    ov_ssl_forget_errors();
    OV_CONF_ERROR(directive, "%s", error.what());
  }
  return list;
}

// The conversion comes before the assignment in each branch, so an argument that is refused with a
// throw leaves its field as it was.
void store(const setting_t& setting, const ov_directive_t* directive, conf_t& conf) {
  switch (setting.argument) {
    case PATH:
      conf.*setting.text =
          required(directive, ov_host_call(ov_cfg_unquote_string, directive, conf.pool));
      break;
    case PASSPHRASE:
      conf.*setting.text = read_passphrase(directive, conf.pool);
      break;
    case TEXT:
      conf.*setting.text = ov_pool_copy(conf.pool, required(directive, directive->args));
      break;
    case CIPHER_LIST:
      conf.*setting.text = read_cipher_list(setting, directive, conf.pool);
      break;
    case THUMBPRINT:
      conf.*setting.text = read_thumbprint(directive, conf.pool);
      break;
    case SWITCH:
      // Read before `given` is set, so that a bad argument does not mark the switch as given.
      conf.*setting.flag = ov_host_call(ov_cfg_boolean, directive);
      conf.*setting.given = true;
      break;
    case PROTOCOL_LIST:
      // Replaces the default instead of adding to it: "TLSv1.2" alone turns TLSv1.3 off.
      conf.options = read_protocols(directive);
      conf.*setting.given = true;
      break;
  }
}

}  // namespace

ov_ssl_ctx_t* ov_ssl_conf_init_ex(apr_pool_t* pool, bool https_prefix) {
  OV_ASSERT(pool != NULL);
  auto* conf = ov_pool_new<ov_ssl_ctx_t>(pool);
  conf->pool = pool;
  // Holds until RequireCert says otherwise. Its `given` field is not touched, so the default does
  // not count as set in ov_ssl_conf_is_set.
  conf->require_cert = true;
  // Leaves TLSv1.2 and TLSv1.3 on.
  conf->options = OLD_PROTOCOLS;
  conf->https_prefix = https_prefix;
  return conf;
}

ov_ssl_ctx_t* ov_ssl_conf_init(ov_module_t* module, bool https_prefix) {
  OV_ASSERT(module != NULL);
  return ov_ssl_conf_init_ex(module->pool, https_prefix);
}

// Creates the configuration at the first TLS directive, so the pointer stays as it was for a
// module that uses none. `module` is needed only for that creation.
bool ov_ssl_conf_process_ex(ov_module_t* module, const ov_directive_t* directive,
                            ov_ssl_ctx_t** ssl_ctx, bool https_prefix) {
  OV_ASSERT(ssl_ctx != NULL);
  OV_ASSERT(*ssl_ctx != NULL || module != NULL);
  const setting_t* setting = find_setting(directive, https_prefix);
  if (setting == nullptr) {
    return false;
  }
  if (*ssl_ctx == nullptr) {
    *ssl_ctx = ov_ssl_conf_init(module, https_prefix);
  }
  refuse_repeat(*setting, directive, **ssl_ctx);
  store(*setting, directive, **ssl_ctx);
  return true;
}

bool ov_ssl_conf_process(const ov_directive_t* directive, ov_ssl_ctx_t* ssl_ctx) {
  OV_ASSERT(ssl_ctx != NULL);
  // The configuration exists already, so no module is needed. The address is that of the local
  // parameter, and the caller's own pointer is not changed.
  return ov_ssl_conf_process_ex(nullptr, directive, &ssl_ctx, ssl_ctx->https_prefix);
}

// The mask has all bits set but the one that turns the protocol off, so ANDing it into the options
// allows that protocol. For SSLv2 the bit is 0, and the mask of all ones changes nothing. An
// unknown name gives 0, which is the mask of none of them.
uint32_t ov_ssl_protocol_mask(const char* token) {
  for (const protocol_t& protocol : PROTOCOLS) {
    if (ov_iequals(token, protocol.name)) {
      return ~protocol.off_bit;
    }
  }
  return 0;
}

// For "TLSv1.2, TLSv1.3" the five bits of ALL_PROTOCOLS lose two, which leaves OLD_PROTOCOLS. One
// unknown name makes the whole list invalid.
uint32_t ov_ssl_parse_protocols(const char* text) {
  const auto is_separator = [](char c) { return c == ' ' || c == ',' || c == ';'; };
  uint32_t options = ALL_PROTOCOLS;
  std::string_view rest = text;
  // Separators are taken off before each test of `rest`, so a run of them, or one at the end,
  // gives no empty token.
  for (ov_take_while(rest, is_separator); !rest.empty(); ov_take_while(rest, is_separator)) {
    const std::string token(ov_take_while(rest, [&](char c) { return !is_separator(c); }));
    const uint32_t mask = ov_ssl_protocol_mask(token.c_str());
    if (mask == 0) {
      return OV_SSL_INVALID_PROTOCOLS;
    }
    options &= mask;
  }
  // Unchanged options mean that nothing was turned on: the list was empty, or named only SSLv2.
  return options == ALL_PROTOCOLS ? OV_SSL_INVALID_PROTOCOLS : options;
}

// Leaves the bare digits in `dest_str`, which must hold 41 characters, or an empty string and an
// error text from the pool. Callers tell the outcome by whether `*error_msg` is NULL.
void ov_ssl_cert_thumbprint_store(const char* cfg_str, char* dest_str, const char** error_msg,
                                  apr_pool_t* pool) {
  OV_ASSERT(cfg_str != NULL);
  OV_ASSERT(dest_str != NULL);
  OV_ASSERT(error_msg != NULL);
  OV_ASSERT(pool != NULL);
  *error_msg = nullptr;
  dest_str[0] = '\0';
  // A thumbprint copied from a Windows dialog comes with blanks and an invisible mark.
  std::string digits = cfg_str;
  // Whatever is not a hex digit goes, wherever it stands: "a1 b2:C3" becomes "a1b2C3", with the
  // case of the letters kept.
  std::erase_if(digits, [](char c) { return ov_hex_value(c) < 0; });
  try {
    const ov_value_ptr bytes(
        ov_host_call(ov_value_from_string, digits.c_str(), OV_VALUE_TYPE_BINARY));
    // The length is counted in bytes after parsing, two digits to a byte.
    if (bytes->binary.len != THUMBPRINT_BYTES) {
      OV_THROW("Thumbprint length must be 20 bytes long, parsed binary string was: '%s', %u bytes",
               digits.c_str(), bytes->binary.len);
    }
    // copy returns how many digits it wrote, at most 40, and that is the place of the NUL.
    dest_str[digits.copy(dest_str, 2 * THUMBPRINT_BYTES)] = '\0';
  } catch (const ov_error_t& error) {
    *error_msg = ov_pool_copy(pool, error.what());
  }
}

void ov_ssl_conf_check_ex(const ov_directive_t* directive, const ov_ssl_ctx_t* ssl_ctx,
                          bool check_cert) {
  OV_ASSERT(directive != NULL);
  OV_ASSERT(ssl_ctx != NULL);
  // With require_cert off none of the rules apply, not even those on directives that exclude each
  // other.
  if (!check_cert || !ssl_ctx->require_cert) {
    return;
  }
  const conf_t& conf = *ssl_ctx;
  const bool own_in_store = conf.cert_thumbprint != nullptr;
  const bool ca_in_store = conf.ca_thumbprint != nullptr;
  // A thumbprint stands for the certificate and its key, so it lifts both requirements and
  // excludes both files. The first fault found is the one reported, so the order decides the
  // message. Each message takes the prefix twice.
  const std::pair<bool, const char*> faults[] = {
      {!own_in_store && conf.certfile == nullptr,
       "'%sCertFile' or '%sCertThumbprint' is required for SSL"},
      {!own_in_store && conf.certkeyfile == nullptr,
       "'%sCertKeyFile' or '%sCertThumbprint' is required for SSL"},
      {own_in_store && conf.certfile != nullptr,
       "'%sCertThumbprint' and '%sCertFile' directives are mutually exclusive"},
      {own_in_store && conf.certkeyfile != nullptr,
       "'%sCertThumbprint' and '%sCertKeyFile' directives are mutually exclusive"},
      {ca_in_store && conf.cafile != nullptr,
       "'%sCAThumbprint' and '%sCAFile' directives are mutually exclusive"},
      {ca_in_store && conf.cadir != nullptr,
       "'%sCAThumbprint' and '%sCADir' directives are mutually exclusive"},
  };
  const char* prefix = prefix_text(conf.https_prefix);
  for (const auto& [found, message] : faults) {
    if (found) {
      OV_CONF_ERROR(directive, message, prefix, prefix);
    }
  }
}

// With the mode unused, a single TLS directive is a fault. The required mode checks even when none
// was given, and so reports a missing certificate; the optional one checks only when there is at
// least one.
void ov_ssl_conf_check(const ov_directive_t* directive, const ov_ssl_ctx_t* ssl_ctx,
                       ov_ssl_mode_t mode, bool check_cert) {
  char name[OV_SSL_NAME_SIZE];
  // `name` is filled only when something is set, and is read only in that case.
  const bool is_set = ov_ssl_conf_is_set(ssl_ctx, name);
  if (mode == OV_SSL_MODE_UNUSED && is_set) {
    OV_CONF_ERROR(directive, "%s is only valid in SSL mode", name);
  }
  if (mode == OV_SSL_MODE_REQUIRED || (mode == OV_SSL_MODE_OPTIONAL && is_set)) {
    ov_ssl_conf_check_ex(directive, ssl_ctx, check_cert);
  }
}

// `name` may be NULL; otherwise it needs room for OV_SSL_NAME_SIZE characters, and receives the
// keyword of the first setting found, cut to fit. With both CertFile and SNI given, that is
// CertFile, with the prefix if the configuration uses it.
bool ov_ssl_conf_is_set(const ov_ssl_ctx_t* ssl_ctx, char* name) {
  OV_ASSERT(ssl_ctx != NULL);
  for (const setting_t& setting : SETTINGS) {
    if (!is_given(setting, *ssl_ctx)) {
      continue;
    }
    if (name != nullptr) {
      std::snprintf(name, OV_SSL_NAME_SIZE, "%s",
                    keyword_of(setting, ssl_ctx->https_prefix).c_str());
    }
    return true;
  }
  return false;
}
