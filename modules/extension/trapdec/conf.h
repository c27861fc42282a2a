// The configuration of a trapdec instance. Readers only read it, on any thread.
#pragma once

#include <memory>

#include "host/config.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/snmp/usm.h"

struct trapdec_mibs_t;

// Lives in the instance's pool, like its users.
struct trapdec_conf_t {
  // The first root of the process's tree; NULL unless `mibs` is set, and when there is no tree.
  const mib_tree_node_t* mibtree;
  ov_snmp_users_t* users;
  bool allow_auth_only;
  // Keeps the tree alive, from a successful configuration until the instance stops or is destroyed.
  std::shared_ptr<trapdec_mibs_t> mibs;
};

// Adds the user of a `User` section, whose name is copied into `pool`. Throws a configuration
// error at the section.
void trapdec_conf_parse_user(const ov_directive_t* section, ov_snmp_users_t& users,
                             apr_pool_t* pool);

// The user of exactly that name, or NULL. A user is valid for every engine.
const ov_snmp_user_t* ov_snmp_user_lookup(const trapdec_conf_t* conf, const ov_snmp_octets_t* name,
                                          const ov_snmp_octets_t* engine_id);
