#include "common/support/file.h"

#include <vector>

#include "common/support/error.h"

apr_status_t ov_file_read_some(apr_file_t* file, std::string& text) {
  char chunk[32768];
  apr_size_t len = sizeof chunk;
  const apr_status_t status = apr_file_read(file, chunk, &len);
  text.append(chunk, status == APR_SUCCESS ? len : 0);
  return status;
}

std::optional<std::string> ov_file_read(const std::string& path, apr_pool_t* pool) {
  const ov_pool_ptr scratch = ov_pool_make_child(pool);
  apr_file_t* file = nullptr;
  apr_status_t status = apr_file_open(&file, path.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY,
                                      APR_FPROT_OS_DEFAULT, scratch.get());
  if (APR_STATUS_IS_ENOENT(status)) {
    return std::nullopt;
  }
  std::string content;
  while (status == APR_SUCCESS) {
    status = ov_file_read_some(file, content);
  }
  if (!APR_STATUS_IS_EOF(status)) {
    OV_THROW_STATUS(status, "couldn't read '%s'", path.c_str());
  }
  return content;
}

void ov_file_replace(const std::string& path, std::string_view content, apr_pool_t* pool) {
  ov_file_replace_through(path + ".tmp", path, content, pool, [&](auto /*step*/, const auto& call) {
    OV_CHECK_APR_MSG(call(), "couldn't write '%s'", path.c_str());
  });
}

apr_status_t ov_file_remove_tree(const std::string& path, apr_pool_t* pool) {
  const ov_pool_ptr owner = ov_pool_make_child(pool);
  apr_pool_t* scratch = owner.get();
  apr_finfo_t info{};
  // APR_FINFO_LINK: a link is looked at, and not what it leads to.
  const apr_status_t found =
      apr_stat(&info, path.c_str(), APR_FINFO_LINK | APR_FINFO_TYPE, scratch);
  if (APR_STATUS_IS_ENOENT(found)) {
    return APR_SUCCESS;
  }
  if (found != APR_SUCCESS && !APR_STATUS_IS_INCOMPLETE(found)) {
    return found;
  }
  if (info.filetype != APR_DIR) {
    const apr_status_t removed = apr_file_remove(path.c_str(), scratch);
    // A link to a directory is itself one on Windows.
    return removed == APR_SUCCESS || info.filetype != APR_LNK
               ? removed
               : apr_dir_remove(path.c_str(), scratch);
  }
  apr_dir_t* dir = nullptr;
  if (const apr_status_t opened = apr_dir_open(&dir, path.c_str(), scratch);
      opened != APR_SUCCESS) {
    return opened;
  }
  std::vector<std::string> names;
  for (apr_finfo_t entry{}; apr_dir_read(&entry, APR_FINFO_NAME, dir) == APR_SUCCESS;) {
    if (std::string_view(entry.name) != "." && std::string_view(entry.name) != "..") {
      names.emplace_back(entry.name);
    }
  }
  apr_dir_close(dir);
  for (const std::string& name : names) {
    if (const apr_status_t removed = ov_file_remove_tree((path + '/').append(name), scratch);
        removed != APR_SUCCESS) {
      return removed;
    }
  }
  return apr_dir_remove(path.c_str(), scratch);
}

void ov_file_replace_through(const std::string& temporary, const std::string& path,
                             std::string_view content, apr_pool_t* pool,
                             const ov_file_runner_t& run) {
  using enum ov_file_step_t;
  // A file made afresh, so that nothing planted at its name, a link least of all, is written
  // through. What is there is left over from a crash, or planted, and goes first, a directory too,
  // which would stop every write for good; removing a link removes only the link.
  constexpr apr_int32_t FLAGS =
      APR_FOPEN_WRITE | APR_FOPEN_CREATE | APR_FOPEN_EXCL | APR_FOPEN_BINARY;
  const ov_pool_ptr owner = ov_pool_make_child(pool);
  apr_pool_t* scratch = owner.get();
  try {
    apr_file_t* file = nullptr;
    run(OPEN, [&] {
      const apr_status_t removed = ov_file_remove_tree(temporary, scratch);
      if (removed != APR_SUCCESS) {
        return removed;
      }
      return apr_file_open(&file, temporary.c_str(), FLAGS, APR_FPROT_OS_DEFAULT, scratch);
    });
    run(WRITE, [&] { return apr_file_write_full(file, content.data(), content.size(), nullptr); });
    run(SYNC, [&] { return apr_file_sync(file); });
    run(CLOSE, [&] { return apr_file_close(file); });
    run(RENAME, [&] { return apr_file_rename(temporary.c_str(), path.c_str(), scratch); });
  } catch (...) {
    // What was written must not keep a full disk full. Clearing the pool closes the file.
    apr_pool_clear(scratch);
    apr_file_remove(temporary.c_str(), scratch);
    throw;
  }
}
