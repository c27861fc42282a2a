#include "modules/input/hivewatch/kvs/disk.h"

#include <apr_file_io.h>

#include <filesystem>

#include "common/support/error.h"
#include "common/support/file.h"
#include "common/support/log.h"
#include "modules/input/hivewatch/kvs/bytes.h"
#include "modules/input/hivewatch/kvs/checksum.h"

namespace {

// The causes by which the failures of the store's files are known.
constexpr char CAUSE_CREATE_CONTEXT[] =
    "apr_file_open(&file, kvs_ctx->storage_name, APR_FOPEN_READ | APR_FOPEN_WRITE | "
    "APR_FOPEN_CREATE | APR_FOPEN_TRUNCATE, APR_FPROT_OS_DEFAULT, kvs_ctx->pool)";
constexpr char CAUSE_CREATE_BUCKET[] =
    "apr_file_open(&file, kvs_bucket->storage_name, APR_FOPEN_READ | APR_FOPEN_WRITE | "
    "APR_FOPEN_CREATE | APR_FOPEN_TRUNCATE, APR_FPROT_OS_DEFAULT, kvs_bucket->pool)";
constexpr char CAUSE_OPEN_BUCKET[] =
    "apr_file_open(&file, kvs_bucket->storage_name, APR_FOPEN_READ | APR_FOPEN_BINARY, "
    "APR_FPROT_OS_DEFAULT, kvs_bucket->pool)";
constexpr char CAUSE_GET_SIZE[] = "apr_file_info_get(&finfo, APR_FINFO_SIZE, file)";
constexpr char CAUSE_READ_SIZE[] = "apr_file_read(file, (void *) &size_in_file, &read_bytes)";
constexpr char CAUSE_READ_REST[] = "apr_file_read(file, (void *) buffer, &read_bytes)";
constexpr char CAUSE_WRITE[] = "apr_file_write_full(file, buffer, buffer_len, NULL)";
constexpr char CAUSE_SYNC[] = "apr_file_sync(file)";
constexpr char CAUSE_CLOSE[] = "apr_file_close(file)";
constexpr char CAUSE_RENAME[] = "apr_file_rename(temporary, storage_name, pool)";

kvs_disk_fault_t injected_fault = nullptr;

enum class access_t { READ, WRITE };

template <class Call>
apr_status_t attempt(access_t access, const Call& call) {
  const apr_status_t fault =
      injected_fault != nullptr ? injected_fault(access == access_t::WRITE) : APR_SUCCESS;
  return fault != APR_SUCCESS ? fault : call();
}

template <class Call>
void require(access_t access, const char* cause, const Call& call) {
  OV_CHECK_APR_AS(attempt(access, call), cause, nullptr);
}

const char* cause_of(kvs_file_kind_t kind, ov_file_step_t step) {
  switch (step) {
    case ov_file_step_t::OPEN:
      return kind == kvs_file_kind_t::CONTEXT_FILE ? CAUSE_CREATE_CONTEXT : CAUSE_CREATE_BUCKET;
    case ov_file_step_t::WRITE:
      return CAUSE_WRITE;
    case ov_file_step_t::SYNC:
      return CAUSE_SYNC;
    case ov_file_step_t::CLOSE:
      return CAUSE_CLOSE;
    case ov_file_step_t::RENAME:
      break;
  }
  return CAUSE_RENAME;
}

// The content, or what was wrong with the file.
struct sized_content_t {
  std::optional<std::string> content;
  bool mismatch = false;  // of the trailer's checksum
};

sized_content_t read_sized_content(apr_file_t* file) {
  apr_finfo_t finfo{};
  require(access_t::READ, CAUSE_GET_SIZE,
          [&] { return apr_file_info_get(&finfo, APR_FINFO_SIZE, file); });

  std::string whole(sizeof(uint32_t), '\0');
  apr_size_t read_bytes = whole.size();
  require(access_t::READ, CAUSE_READ_SIZE,
          [&] { return apr_file_read(file, whole.data(), &read_bytes); });
  kvs_reader_t reader = {.rest = {whole.data(), read_bytes}};
  const auto size_in_file = kvs_take_number<uint32_t>(reader);
  const bool trailer = finfo.size == apr_off_t{size_in_file} + apr_off_t{KVS_TRAILER_SIZE};
  if (reader.overrun || (size_in_file != finfo.size && !trailer) ||
      size_in_file < sizeof(uint32_t)) {
    return {};
  }

  whole.resize(static_cast<size_t>(finfo.size));
  if (whole.size() > sizeof(uint32_t)) {
    require(access_t::READ, CAUSE_READ_REST, [&] {
      return apr_file_read_full(file, whole.data() + sizeof(uint32_t),
                                whole.size() - sizeof(uint32_t), nullptr);
    });
  }
  if (trailer && !kvs_trailer_is_sound(whole)) {
    return {.content = std::nullopt, .mismatch = true};
  }
  // In place: a copy would hold the bucket twice while it is loaded.
  whole.resize(size_in_file);
  whole.erase(0, sizeof(uint32_t));
  return {.content = std::move(whole)};
}

}  // namespace

void kvs_disk_write(kvs_file_kind_t kind, const std::string& temporary, const std::string& path,
                    std::string content, apr_pool_t* pool) {
  kvs_append_trailer(content);
  ov_file_replace_through(temporary, path, content, pool,
                          [kind](ov_file_step_t step, const auto& call) {
                            require(access_t::WRITE, cause_of(kind, step), call);
                          });
}

kvs_file_t kvs_disk_read(kvs_file_kind_t kind, const std::string& path, apr_pool_t* pool) {
  const ov_pool_ptr scratch = ov_pool_make_child(pool);
  apr_file_t* file = nullptr;
  const apr_status_t status = attempt(access_t::READ, [&] {
    return apr_file_open(&file, path.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY,
                         APR_FPROT_OS_DEFAULT, scratch.get());
  });
  const bool bucket = kind == kvs_file_kind_t::BUCKET_FILE;
  if (!bucket && APR_STATUS_IS_ENOENT(status)) {
    return {};
  }
  OV_CHECK_APR_AS(status, bucket ? CAUSE_OPEN_BUCKET : nullptr, "File open error : '%s'",
                  path.c_str());
  sized_content_t sized = read_sized_content(file);
  kvs_file_t result = {
      .exists = true, .content = std::move(sized.content), .mismatch = sized.mismatch};
  require(access_t::READ, CAUSE_CLOSE, [&] { return apr_file_close(file); });
  return result;
}

apr_status_t kvs_disk_remove(const std::string& path, apr_pool_t* pool) {
  const ov_pool_ptr scratch = ov_pool_make_child(pool);
  const apr_status_t status =
      attempt(access_t::WRITE, [&] { return apr_file_remove(path.c_str(), scratch.get()); });
  return APR_STATUS_IS_ENOENT(status) ? APR_SUCCESS : status;
}

void kvs_disk_move_into(const std::string& directory, const std::vector<std::string>& paths,
                        apr_pool_t* pool) {
  const ov_pool_ptr scratch = ov_pool_make_child(pool);
  // What is emptied must be the store's own: a link, or a file, in the directory's place goes.
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(directory, error))) {
    OV_CHECK_APR_MSG(
        attempt(access_t::WRITE, [&] { return ov_file_remove_tree(directory, scratch.get()); }),
        "Couldn't remove file: '%s'", directory.c_str());
  }
  const apr_status_t made = attempt(access_t::WRITE, [&] {
    return apr_dir_make(directory.c_str(), APR_FPROT_OS_DEFAULT, scratch.get());
  });
  if (!APR_STATUS_IS_EEXIST(made)) {
    OV_CHECK_APR_MSG(made, "Couldn't create directory: '%s'", directory.c_str());
  }
  // Whatever an earlier damage left there goes, a directory in the place of a file too.
  for (const std::string& name : kvs_disk_list(directory, pool)) {
    if (name != "." && name != "..") {
      const std::string path = (std::filesystem::path(directory) / name).string();
      OV_CHECK_APR_MSG(
          attempt(access_t::WRITE, [&] { return ov_file_remove_tree(path, scratch.get()); }),
          "Couldn't remove file: '%s'", path.c_str());
    }
  }
  for (const std::string& path : paths) {
    const std::string target =
        (std::filesystem::path(directory) / std::filesystem::path(path).filename()).string();
    OV_CHECK_APR_MSG(
        attempt(access_t::WRITE,
                [&] { return apr_file_rename(path.c_str(), target.c_str(), scratch.get()); }),
        "Couldn't move file: '%s'", path.c_str());
  }
}

std::vector<std::string> kvs_disk_list(const std::string& directory, apr_pool_t* pool) {
  const ov_pool_ptr scratch = ov_pool_make_child(pool);
  std::vector<std::string> names;
  apr_dir_t* dir = nullptr;
  if (attempt(access_t::READ, [&] {
        return apr_dir_open(&dir, directory.c_str(), scratch.get());
      }) == APR_SUCCESS) {
    for (apr_finfo_t entry{}; apr_dir_read(&entry, APR_FINFO_NAME, dir) == APR_SUCCESS;) {
      names.emplace_back(entry.name);
    }
  }
  return names;
}

void kvs_disk_set_fault(kvs_disk_fault_t fault) { injected_fault = fault; }
