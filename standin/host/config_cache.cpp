// The configuration cache: each value is the file MODULE.KEY in CacheDir. No module's name holds a
// dot, so these never collide with a directory named after a module.

#include <cstring>
#include <filesystem>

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

// The type of what is at `path`, with APR_SUCCESS, or why it could not be looked at.
apr_status_t stat_type(const std::string& path, apr_filetype_e& type, apr_pool_t* pool) {
  apr_finfo_t info{};
  const apr_status_t status = apr_stat(&info, path.c_str(), APR_FINFO_TYPE, pool);
  type = info.filetype;
  return APR_STATUS_IS_INCOMPLETE(status) ? APR_SUCCESS : status;
}

// The directory that a missing `path` would be made in: "." for a relative name of one part.
// Paths are UTF-8, as APR takes them, on every system.
std::string parent_of(const std::string& path) {
  const std::u8string parent =
      std::filesystem::path(std::u8string(path.begin(), path.end())).parent_path().u8string();
  return parent.empty() ? "." : std::string(parent.begin(), parent.end());
}

// A file that can be created in `directory` shows that a directory can be too.
void check_writable(const std::string& path, const std::string& directory, apr_pool_t* pool) {
  std::string probe = directory + "/.ovrun-check-XXXXXX";
  apr_file_t* file = nullptr;
  const apr_status_t status = apr_file_mktemp(
      &file, probe.data(),
      APR_FOPEN_CREATE | APR_FOPEN_READ | APR_FOPEN_WRITE | APR_FOPEN_EXCL | APR_FOPEN_DELONCLOSE,
      pool);
  if (status != APR_SUCCESS) {
    OV_THROW("CacheDir '%s' cannot be created in '%s'; %s", path.c_str(), directory.c_str(),
             status_text(status).c_str());
  }
  apr_file_close(file);
}

}  // namespace

void cachedir_check(const std::string& path, apr_pool_t* pool) {
  if (path.empty()) {
    OV_THROW("'CacheDir' needs a value");
  }
  const ov_pool_ptr scratch = ov_pool_make_child(pool);
  std::string existing = path;
  for (;;) {
    apr_filetype_e type = APR_NOFILE;
    const apr_status_t status = stat_type(existing, type, scratch.get());
    if (status == APR_SUCCESS && type == APR_DIR) {
      break;
    }
    if (status == APR_SUCCESS && existing == path) {
      OV_THROW("CacheDir '%s' is not a directory", path.c_str());
    }
    if (status == APR_SUCCESS) {
      OV_THROW("CacheDir '%s' cannot be created: '%s' is not a directory", path.c_str(),
               existing.c_str());
    }
    const std::string parent = parent_of(existing);
    if (!(APR_STATUS_IS_ENOENT(status) || APR_STATUS_IS_ENOTDIR(status)) || parent == existing) {
      OV_THROW("CacheDir '%s' cannot be created: couldn't look at '%s'; %s", path.c_str(),
               existing.c_str(), status_text(status).c_str());
    }
    existing = parent;
  }
  if (existing != path) {
    check_writable(path, existing, scratch.get());
  }
}

// Modules on different threads may use the cache at once: the lock keeps each file whole, and
// each call has a pool of its own.
void ov_config_cache_get_string(const char* module_name, const char* key, char** text) {
  *text = nullptr;
  ov_at_border([&] {
    const std::lock_guard lock(the_host().config_cache_lock);
    const ov_pool_ptr scratch = ov_pool_make_child(the_host().ctx.pool);
    if (const auto content = ov_file_read(path_of(module_name, key), scratch.get())) {
      *text = strdup(content->c_str());
    }
  });
}

void ov_config_cache_set_string(const char* module_name, const char* key, const char* text) {
  ov_at_border([&] {
    const std::lock_guard lock(the_host().config_cache_lock);
    const ov_ctx_t& ctx = the_host().ctx;
    const ov_pool_ptr scratch = ov_pool_make_child(ctx.pool);
    const std::string path = path_of(module_name, key);
    OV_CHECK_APR_MSG(apr_dir_make_recursive(ctx.cachedir, APR_FPROT_OS_DEFAULT, scratch.get()),
                     "couldn't create the directory '%s'", ctx.cachedir);
    ov_file_replace(path, text, scratch.get());
  });
}
