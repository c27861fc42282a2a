/*
 * Configures and stops an instance of the trap reader. Configuration takes a share of the
 * process-wide MIB data, registers the reader under the module's name, reads the directives and
 * then stores the finished MIB tree. Stopping drops the tree and the share, and the MIB data is
 * freed when no instance holds one.
 */
#include "modules/extension/trapdec/trapdec.h"

#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "modules/extension/trapdec/conf.h"
#include "modules/extension/trapdec/reader.h"

// The MIB data of the process, which all instances share. It goes with its last holder.
struct trapdec_mibs_t {
  trapdec_mibs_t() = default;
  trapdec_mibs_t(const trapdec_mibs_t&) = delete;
  trapdec_mibs_t& operator=(const trapdec_mibs_t&) = delete;
  ~trapdec_mibs_t() { free_all_mibs(); }
};

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr const char* ALLOW_AUTH_ONLY = "AllowAuthenticatedOnly";

std::shared_ptr<trapdec_mibs_t> share_mibs() {
  // Weak, so that this variable does not itself keep the data alive. Once the last instance lets
  // go, lock() gives null and the next call starts afresh.
  static std::weak_ptr<trapdec_mibs_t> current;
  std::shared_ptr<trapdec_mibs_t> mibs = current.lock();
  if (!mibs) {
    current = mibs = std::make_shared<trapdec_mibs_t>();
  }
  init_mib_parser();
  return mibs;
}

void register_reader(const ov_module_t* module, trapdec_conf_t* conf) {
  if (ov_module_input_func_lookup(module->name) != nullptr) {
    OV_LOG_ERROR("couldn't register InputType '%s' as it already exists", module->name);
    return;
  }
  ov_module_input_func_register(nullptr, module->name, ov_entry<trapdec_parser>, nullptr, conf);
  OV_LOG_DEBUG("Inputreader '%s' registered", module->name);
}

void read_directives(const ov_module_t* module, trapdec_conf_t& conf) {
  const ov_directive_t* auth_only = nullptr;  // the last one counts
  for (const ov_directive_t* each = module->directives; each != nullptr; each = each->next) {
    if (ov_module_common_keyword(each->keyword)) {
      continue;
    }
    // Directories are only scanned here; the tree is fetched after the loop, when all of them are
    // known.
    if (ov_iequals(each->keyword, "mibdir")) {
      scan_mib_dir(each->args != nullptr ? each->args : "");
    } else if (ov_iequals(each->keyword, "User")) {
      trapdec_conf_parse_user(each, *conf.users, module->pool);
    } else if (ov_iequals(each->keyword, ALLOW_AUTH_ONLY)) {
      auth_only = each;
      ov_host_call(ov_cfg_get_boolean, each, ALLOW_AUTH_ONLY, &conf.allow_auth_only);
    } else {
      OV_CONF_ERROR(each, "invalid keyword: %s", each->keyword);
    }
  }
  // Checked after the loop, so that the directive may stand before the User sections it depends
  // on.
  if (conf.allow_auth_only && conf.users->empty()) {
    OV_CONF_ERROR(auth_only, "AllowAuthenticatedOnly directive expects <User> section");
  }
}

void trapdec_config(ov_module_t* module) {
  auto* conf = ov_pool_new<trapdec_conf_t>(module->pool);
  module->config = conf;
  // Held here until the end, so that an instance which fails to configure keeps nothing alive.
  std::shared_ptr<trapdec_mibs_t> mibs = share_mibs();
  // Must exist before the directives are read, since each User section is added to it.
  conf->users = ov_pool_new<ov_snmp_users_t>(module->pool);
  register_reader(module, conf);
  read_directives(module, *conf);

  conf->mibtree = read_all_mibs();
  conf->mibs = std::move(mibs);
  // Traps can be read without MIBs, so this does not stop the configuration.
  if (conf->mibtree == nullptr) {
    OV_LOG_WARNING("%s has no MIBs", module->name);
  }
}

// The reader stays registered, and from now on leaves OIDs as numbers.
void trapdec_stop(ov_module_t* module) {
  // The tree pointer is cleared before the share is given up, because giving up the last share
  // frees the MIBs.
  if (auto* conf = static_cast<trapdec_conf_t*>(module->config)) {
    conf->mibtree = nullptr;
    conf->mibs.reset();
  }
}

}  // namespace

constinit const ov_module_descriptor_t ov_trapdec_module = {
    .type = OV_MODULE_TYPE_EXTENSION,
    .config = ov_entry<trapdec_config>,
    .stop = ov_entry<trapdec_stop>,
};
