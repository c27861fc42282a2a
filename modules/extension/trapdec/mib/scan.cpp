// Finds out which module each file of a directory holds.
#include <apr_file_info.h>

#include <algorithm>

#include "common/support/log.h"
#include "modules/extension/trapdec/mib/lexer.h"
#include "modules/extension/trapdec/mib/mib.h"
#include "modules/extension/trapdec/mib/registry.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

// Hidden files, and what editors leave behind.
bool is_ignored(std::string_view name) {
  return name.empty() || name.starts_with('.') || name.starts_with('#') || name.ends_with('#') ||
         name.ends_with('~');
}

bool is_directory(const std::string& path, apr_pool_t* pool) {
  apr_finfo_t info;
  return apr_stat(&info, path.c_str(), APR_FINFO_TYPE, pool) == APR_SUCCESS &&
         info.filetype == APR_DIR;
}

// Always a new file: opening the old one would write through a link, or wait for a FIFO's reader.
// NULL where the directory is read-only, which does no harm, as nothing reads the index back.
apr_file_t* create_index(const std::string& dir, apr_pool_t* pool) {
  const std::string path = dir + "/.index";
  apr_file_remove(path.c_str(), pool);
  apr_file_t* index = nullptr;
  const apr_status_t status = apr_file_open(
      &index, path.c_str(), APR_FOPEN_WRITE | APR_FOPEN_CREATE | APR_FOPEN_EXCL | APR_FOPEN_BINARY,
      APR_FPROT_OS_DEFAULT, pool);
  return status == APR_SUCCESS ? index : nullptr;
}

void register_module(const std::string& name, const std::string& path, const char* entry_name,
                     apr_file_t* index) {
  register_mib_module(name, path);
  if (index != nullptr) {
    apr_file_printf(index, "%s %s\n", name.c_str(), entry_name);
  }
}

// Registers every module of the file, each one a name followed by DEFINITIONS, of which the first
// must begin the file. False when it does not.
bool probe_mib_file(const std::string& path, const char* entry_name, apr_file_t* index) {
  const auto file = mib_open_file(path, "Couldn't open %s");
  if (file == nullptr) {
    return false;
  }
  OV_LOG_DEBUG("parse-mibs; Checking file: %s...", path.c_str());
  file->quiet = true;  // what is wrong in it is told when it is loaded
  std::string name;
  if (get_token(*file) == MIB_TOKEN_LABEL) {
    name = file->text;
    get_token(*file);
  }
  if (name.empty() || file->token != MIB_TOKEN_DEFINITIONS) {
    OV_LOG_WARNING("not a MIB: %s", path.c_str());
    OV_LOG_DEBUG("not a MIB: %s, got %d from get_token(%s)", path.c_str(), file->token,
                 file->text.c_str());
    return false;
  }
  register_module(name, path, entry_name, index);
  for (mib_token_t previous = file->token; get_token(*file) != MIB_TOKEN_EOF;
       previous = file->token) {
    if (file->token == MIB_TOKEN_DEFINITIONS && previous == MIB_TOKEN_LABEL) {
      register_module(name, path, entry_name, index);
    }
    name = file->text;
  }
  return true;
}

const char* next_entry(apr_dir_t* listing) {
  apr_finfo_t entry;
  const apr_status_t status = apr_dir_read(&entry, APR_FINFO_NAME, listing);
  return status == APR_SUCCESS || APR_STATUS_IS_INCOMPLETE(status) ? entry.name : nullptr;
}

// In the order of their bytes, whatever order the file system lists them in: which of two files
// for one module is used, and which module names an OID, follow from this order.
std::vector<std::string> sorted_entries(apr_dir_t* listing) {
  std::vector<std::string> names;
  while (const char* name = next_entry(listing)) {
    if (!is_ignored(name)) {
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int32_t scan_mib_dir(const std::string& dir) {
  OV_LOG_DEBUG("parse-mibs; Scanning directory %s", dir.c_str());
  const ov_pool_ptr pool = ov_pool_make_child(ov_ctx_get()->pool);
  apr_dir_t* listing = nullptr;
  if (const apr_status_t status = apr_dir_open(&listing, dir.c_str(), pool.get());
      status != APR_SUCCESS) {
    ov_log_aprerror(status, OV_LOGLEVEL_WARNING, LOG_CATEGORY,
                    "parse-mibs; cannot open MIB directory %s", dir.c_str());
    return -1;
  }
  apr_file_t* index = create_index(dir, pool.get());
  int32_t count = 0;
  for (const std::string& name : sorted_entries(listing)) {
    const std::string path = (dir + '/').append(name);
    if (!is_directory(path, pool.get()) && probe_mib_file(path, name.c_str(), index)) {
      ++count;
    }
  }
  return count;
}
