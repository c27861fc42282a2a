// A MIB file while it is read, and the reports of what is wrong in it.
#pragma once

#include <apr_file_io.h>

#include <forward_list>
#include <unordered_set>

#include "common/support/handles.h"
#include "modules/extension/trapdec/mib/attributes.h"

// A name that the module must define or import somewhere before its END.
struct mib_pending_ref_t {
  std::string name;
  int32_t line;
};
using mib_pending_list_t = std::forward_list<mib_pending_ref_t>;  // newest first

struct mib_pending_refs_t {
  mib_pending_list_t groups;         // from MODULE-COMPLIANCE
  mib_pending_list_t objects;        // from OBJECT-GROUP
  mib_pending_list_t notifications;  // from NOTIFICATION-GROUP
  // From AGENT-CAPABILITIES that SUPPORTS the module being parsed.
  mib_pending_list_t supported_groups;
  mib_pending_list_t supported_objects;
};

// While it lives it is the current file, which reports name. A file that it imports from is the
// current one in between.
struct mib_file_t {
  explicit mib_file_t(std::string file_path);
  mib_file_t(const mib_file_t&) = delete;
  mib_file_t& operator=(const mib_file_t&) = delete;
  ~mib_file_t();

  std::string path;
  int32_t line = 1;

  mib_token_t token = MIB_TOKEN_EOF;  // the current token, which is the one read last
  std::string text;                   // its text, which holds no NUL
  bool token_unread = false;          // get_token gives it once more

  int32_t module_id = MIB_NO_MODULE;  // of the module being parsed
  mib_pending_refs_t pending;
  bool syntax_error = false;  // the file could not be read to its end, so the load failed
  bool dropped = false;       // a definition was dropped after a syntax error
  std::unordered_set<std::string> underscored;  // labels with an underscore, told once a file
  bool quiet = false;  // it is only being looked at: what is wrong is told when it is loaded

  ov_pool_ptr pool;
  apr_file_t* handle = nullptr;  // NULL once the end is reached
  // In `buffer`. Every line ends with a LF here: a CR LF or a lone CR in the file arrives as one
  // LF.
  std::string_view unread;
  bool after_cr = false;  // the last byte read was a CR, so a LF that comes next is dropped
  char buffer[8192];
  mib_file_t* outer;
};

// Opens a regular file; anything else might block for ever. On failure it logs `failure_format`
// with the path, and gives NULL.
std::unique_ptr<mib_file_t> mib_open_file(const std::string& path, const char* failure_format);

// Reads on until `unread` holds at least `count` bytes, which must be a few at most; false when
// the file ends first.
bool mib_read_more(mib_file_t& file, size_t count = 1);

// Logs `message` and `token_text`, which may be empty, with the current file and line. With the
// code MIB_TOKEN_EOF it names the end of the file instead of a token.
void mib_syntax_error(const char* message, const std::string& token_text, mib_token_t code);

// The same for what costs nothing, at the warning level.
void mib_syntax_warning(const char* message, const std::string& token_text, mib_token_t code);

// Logs a line about the MIB files, unless the tree is being built again and an earlier build has
// logged that line.
void mib_log(ov_loglevel_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// How often an error has happened in the life of the process.
uint32_t mib_error_count();
