#include "standin/ovrun/plugins.h"

#include <apr_dso.h>
#include <apr_general.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common/support/ascii.h"
#include "common/support/error.h"
#include "standin/ovrun/builtin.h"
#include "standin/ovrun/platform.h"

namespace {

constexpr std::pair<std::string_view, const ov_module_descriptor_t*> BUILTINS[] = {
    {"udp", &builtin_udp}, {"stdin", &builtin_stdin}, {"stdout", &builtin_stdout}};

// Never destroyed, so that no plug-in is unloaded: pool cleanups, exception records and the
// libraries that a plug-in has used point into it until the process ends.
apr_pool_t* library_pool() {
  static apr_pool_t* pool = nullptr;
  if (pool == nullptr) {
    OV_CHECK_APR(apr_initialize());  // a use of APR that never ends keeps its top-level pools
    OV_CHECK_APR(apr_pool_create(&pool, nullptr));
  }
  return pool;
}

const ov_module_descriptor_t* load(const std::string& name) {
  const std::string path = platform_plugin_path(name);
  apr_dso_handle_t* library = nullptr;
  if (apr_dso_load(&library, path.c_str(), library_pool()) != APR_SUCCESS) {
    char reason[512];
    OV_THROW("couldn't load plug-in '%s': %s", name.c_str(),
             apr_dso_error(library, reason, sizeof reason));
  }
  const std::string symbol = "ov_" + name + "_module";
  apr_dso_handle_sym_t descriptor = nullptr;
  if (apr_dso_sym(&descriptor, library, symbol.c_str()) != APR_SUCCESS) {
    OV_THROW("%s is not a plug-in: it has no descriptor '%s'", path.c_str(), symbol.c_str());
  }
  return static_cast<const ov_module_descriptor_t*>(descriptor);
}

}  // namespace

const ov_module_descriptor_t* plugins_resolve(const ov_directive_t* plugin) {
  const std::string name = plugin->args;
  for (const auto& [builtin_name, descriptor] : BUILTINS) {
    if (name == builtin_name) {
      return descriptor;
    }
  }
  if (!std::all_of(name.begin(), name.end(), [](char c) { return ov_is_alnum(c) || c == '_'; })) {
    OV_THROW("'%s' is not the name of a plug-in", name.c_str());
  }
  return load(name);
}
