// A registry made of directories and files. Symbolic links and special files are not part of it.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "common/support/ascii.h"
#include "common/support/log.h"
#include "standin/windows/registry/source.h"

namespace fs = std::filesystem;

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_MODULE;

constexpr std::string_view DEFAULT_VALUE_FILE = "@";
constexpr const char* ROOT_VARIABLE = "OV_REGISTRY_DIR";

// The registry's error codes say only that a key is missing. Where the key is a directory, the
// operator also needs to be told which one was looked for, once for each.
struct hints_t {
  std::mutex lock;
  std::set<std::string, std::less<>> told;
};
hints_t hints;

// `what` is missing; `which_is` ends the sentence.
void tell_missing(const std::string& what, const char* which_is = "") {
  const std::scoped_lock held(hints.lock);
  if (hints.told.insert(what).second) {
    OV_LOG_WARNING("there is no %s: without Windows, the registry is the directory tree under %s%s",
                   what.c_str(), ROOT_VARIABLE, which_is);
  }
}

fs::file_type type_of(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type();
}

// The indexes are those of a listing, which is made again when a value turns out to be gone.
class directory_key_t : public standin_registry_key_t {
 public:
  explicit directory_key_t(fs::path path) : path_(std::move(path)) { list(); }

  LONG open(std::string_view name, standin_registry_key_ptr& subkey) override {
    auto found = std::lower_bound(subkeys_.begin(), subkeys_.end(), name);
    if (found == subkeys_.end() || *found != name) {
      found = std::find_if(subkeys_.begin(), subkeys_.end(),
                           [name](const std::string& each) { return ov_iequals(each, name); });
    }
    if (!name.empty() && found == subkeys_.end()) {
      tell_missing("directory " + (path_ / name).string());
      return ERROR_FILE_NOT_FOUND;
    }
    auto key = std::make_unique<directory_key_t>(name.empty() ? path_ : path_ / *found);
    const LONG code = key->code_ == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : key->code_;
    subkey = std::move(key);
    return code;
  }

  LONG query(standin_registry_info_t& info) override {
    info = {.subkeys = subkeys_.size(), .values = values_.size(), .last_write = listings_};
    return code_;
  }

  LONG subkey_name(size_t index, std::string_view& name) override {
    if (index >= subkeys_.size()) {
      return ERROR_NO_MORE_ITEMS;
    }
    name = subkeys_[index];
    return ERROR_SUCCESS;
  }

  LONG value_name(size_t index, std::string_view& name) override {
    if (index >= values_.size()) {
      return ERROR_NO_MORE_ITEMS;
    }
    name = values_[index] != DEFAULT_VALUE_FILE ? values_[index] : std::string_view();
    return ERROR_SUCCESS;
  }

  LONG value(size_t index, std::string_view& name, std::string_view& data) override {
    if (index >= values_.size()) {
      return ERROR_NO_MORE_ITEMS;
    }
    const std::ifstream file(path_ / values_[index], std::ios::binary);
    if (!file) {
      if (type_of(path_ / values_[index]) != fs::file_type::not_found) {
        return ERROR_ACCESS_DENIED;
      }
      list();
      return value(index, name, data);
    }
    std::ostringstream content;
    content << file.rdbuf();
    data = data_ = content.str();
    name = values_[index] != DEFAULT_VALUE_FILE ? values_[index] : std::string_view();
    return ERROR_SUCCESS;
  }

 private:
  void list() {
    ++listings_;
    subkeys_.clear();
    values_.clear();
    std::error_code error;
    for (fs::directory_iterator entry(path_, error); !error && entry != fs::end(entry);
         entry.increment(error)) {
      if (const fs::file_type type = type_of(*entry); type == fs::file_type::directory) {
        subkeys_.push_back(entry->path().filename());
      } else if (type == fs::file_type::regular) {
        values_.push_back(entry->path().filename());
      }
    }
    std::sort(subkeys_.begin(), subkeys_.end());
    std::sort(values_.begin(), values_.end());
    if (error) {
      code_ = error == std::errc::permission_denied ? ERROR_ACCESS_DENIED : ERROR_KEY_DELETED;
    }
  }

  fs::path path_;
  LONG code_ = ERROR_SUCCESS;  // of the listing
  uint64_t listings_ = 0;
  std::vector<std::string> subkeys_;
  std::vector<std::string> values_;
  std::string data_;
};

}  // namespace

standin_registry_key_ptr standin_registry_open_directory(REGSAM /*access*/) {
  const char* root = std::getenv(ROOT_VARIABLE);
  if (root == nullptr || *root == '\0') {
    tell_missing("registry", ", which is not set");
    return nullptr;
  }
  return std::make_unique<directory_key_t>(root);
}
