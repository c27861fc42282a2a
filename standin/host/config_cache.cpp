// The configuration cache: each value is the file MODULE.KEY in CacheDir. No module's name holds a
// dot, so these never collide with a directory named after a module.

#include <cstring>

#include "common/support/file.h"
#include "standin/host/internal.h"

namespace {

std::string path_of(const char* module_name, const char* key) {
  const char* directory = the_host().ctx.cachedir;
  if (directory == nullptr) {
    OV_THROW("the configuration cache needs a CacheDir");
  }
  return std::string(directory) + "/" + module_name + "." + key;
}

}  // namespace

void ov_config_cache_get_string(const char* module_name, const char* key, char** text) {
  *text = nullptr;
  ov_at_border([&] {
    if (const auto content = ov_file_read(path_of(module_name, key), the_host().ctx.pool)) {
      *text = strdup(content->c_str());
    }
  });
}

void ov_config_cache_set_string(const char* module_name, const char* key, const char* text) {
  ov_at_border([&] {
    const ov_ctx_t& ctx = the_host().ctx;
    const std::string path = path_of(module_name, key);
    OV_CHECK_APR_MSG(apr_dir_make_recursive(ctx.cachedir, APR_FPROT_OS_DEFAULT, ctx.pool),
                     "couldn't create the directory '%s'", ctx.cachedir);
    ov_file_replace(path, text, ctx.pool);
  });
}
