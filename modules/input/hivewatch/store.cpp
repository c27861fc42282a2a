#include "modules/input/hivewatch/store.h"

#include <cstring>

#include "common/support/error.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/fingerprint.h"
#include "modules/input/hivewatch/values.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr char STORE_CONTAINER[] = "hash";
constexpr uint32_t STORE_BUCKET_SIZE = 0x200000;
constexpr unsigned STORE_MAX_LOADED = 10;

ov_kvs_ptr create_store(ov_module_t* module) {
  return ov_kvs_ctx_create(module->pool, module->name, STORE_BUCKET_SIZE, STORE_MAX_LOADED,
                           STORE_CONTAINER);
}

// A store has its context file from the start, so that bucket files without one are damage.
ov_kvs_ptr create_empty_store(ov_module_t* module) {
  ov_kvs_ptr store = create_store(module);
  ov_kvs_sync(*store);
  return store;
}

void hivewatch_delete_container(ov_module_t* module) {
  ov_kvs_ptr store = create_store(module);
  ov_kvs_ctx_destroy(store, true);
}

// The files stay for whoever wants to know what happened to them. Without a place for them the
// instance still watches, from a store in memory: better than to take the host down with it.
ov_kvs_ptr replace_damaged_store(ov_module_t* module, const ov_error_t& damage) {
  try {
    const std::string aside = ov_kvs_ctx_set_aside(module->pool, module->name);
    OV_LOG_ERROR(
        "Module '%s': its store cannot be read, and it starts with an empty one; the old "
        "files are kept in '%s': %s",
        module->name, aside.c_str(), damage.what());
    return create_empty_store(module);
  } catch (const ov_error_t& error) {
    OV_LOG_ERROR(
        "Module '%s': its store cannot be read, nor put aside, and it starts with one in "
        "memory: %s",
        module->name, damage.what());
    OV_LOG_EXCEPTION(error, "The store could not be put aside");
  }
  return ov_kvs_ctx_create(module->pool, "", STORE_BUCKET_SIZE, 0, STORE_CONTAINER);
}

ov_kvs_ptr hivewatch_load_container(ov_module_t* module) {
  ov_kvs_ptr store;
  try {
    store = ov_kvs_ctx_load(module->pool, module->name, STORE_MAX_LOADED, STORE_CONTAINER);
  } catch (const ov_error_t& error) {
    return replace_damaged_store(module, error);
  }
  return store != nullptr ? std::move(store) : create_empty_store(module);
}

}  // namespace

void hivewatch_check_store_name(ov_module_t* module) {
  if (std::strlen(module->name) >= OV_KVS_MAX_PATH) {
    OV_CONF_ERROR(module->directives, "module name too long to be a kvs directory name");
  }
  ov_kvs_check_name(module->name);
}

// The store goes before the new fingerprint is kept. A crash between the two then leaves an empty
// store, which suits any configuration.
void hivewatch_open_store(ov_module_t* module) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  if (conf.changed) {
    hivewatch_delete_container(module);
    conf.reg_kvs = create_empty_store(module);
    hivewatch_fingerprint_keep(module, conf.fingerprint);
    conf.changed = false;
  } else {
    conf.reg_kvs = hivewatch_load_container(module);
  }
  conf.seen_until = hivewatch_latest_time(*conf.reg_kvs);
}

void hivewatch_replace_damaged_store(ov_module_t* module, const ov_error_t& damage) {
  hivewatch_conf_t& conf = hivewatch_conf(module);
  // What it holds cannot be trusted, nor written: dropping it writes nothing. The records made go
  // out once the new store is written, which takes stock afresh.
  conf.reg_kvs.reset();
  conf.pending.records.clear();
  conf.pending.removals.clear();
  conf.reg_kvs = replace_damaged_store(module, damage);
}
