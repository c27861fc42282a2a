// HTTP headers. Several lists can share one name and value, so that default headers are not copied
// into every request. Names compare without regard to case, values exactly.
#pragma once

#include <string_view>

#include "common/net/http/list.h"
#include "common/support/handles.h"
#include "host/config.h"

struct ov_http_header_shared_t {
  ov_string_ptr name;
  ov_string_ptr value;
  int32_t ref_count = 1;  // the nodes that point here
};

struct ov_http_header_t {
  ov_dlist_link_t<ov_http_header_t> link;
  ov_http_header_shared_t* shared;
};

// Frees an unlinked node, and its name and value unless another node shares them.
void ov_http_header_release(ov_http_header_t* header);

using ov_http_header_ptr = ov_handle_t<ov_http_header_t, ov_http_header_release>;

// In the order in which the headers were added, and are sent. The list owns its nodes.
using ov_http_headers_t = ov_http_list_t<ov_http_header_t, ov_http_header_release>;

ov_http_header_ptr ov_http_header_new(ov_string_ptr name, ov_string_ptr value);
ov_http_header_ptr ov_http_header_copy_shared(const ov_http_header_t* src);

// Both give NULL when there is no header of that name, which must not be empty.
ov_http_header_t* ov_http_get_header(const ov_http_headers_t* headers, std::string_view name,
                                     bool from_last);
const ov_string_t* ov_http_headers_get_value(const ov_http_headers_t* headers,
                                             std::string_view name);

// What is added or set here is sent as it is. Each setter throws, and changes nothing, for what
// ov_http_check_header refuses: a name that is no token, a value with a control byte but tab, and
// the headers that frame a message, Content-Length, Transfer-Encoding and Host, in any letter
// case, which are the writer's alone.

// Throws for the name of a header that frames a message.
void ov_http_refuse_framing_header(std::string_view name);

void ov_http_add_header(ov_http_headers_t* headers, ov_string_ptr name, ov_string_ptr value);
void ov_http_add_header_parsed(ov_http_headers_t* headers, const ov_http_parsed_header_t* parsed);

// Leaves exactly one header of that name. True when it was appended; false when one with that value
// was there, which keeps its place and takes the name's letter case, in every list that shares it.
bool ov_http_set_header(ov_http_headers_t* headers, ov_string_ptr name, ov_string_ptr value);
bool ov_http_set_header_parsed(ov_http_headers_t* headers, const ov_http_parsed_header_t* parsed);

// Removes every header of that name; true when there was one. `name` must not lie in one of them.
bool ov_http_delete_header(ov_http_headers_t* headers, std::string_view name);

// Both append the headers of `src` to another list. With `delete_first`, that list first loses its
// headers of the same names.
void ov_http_headers_copy_shared(ov_http_headers_t* dst, const ov_http_headers_t* src,
                                 bool delete_first);
void ov_http_headers_move_shared(ov_http_headers_t* dst, ov_http_headers_t* src, bool delete_first);

void ov_http_headers_clear(ov_http_headers_t* headers);

// Splits a header line, given without its CR LF; `parsed` points into it. Throws for a malformed
// line, with a message that does not quote it.
void ov_http_parse_header(std::string_view line, ov_http_parsed_header_t* parsed);

// Both throw for a byte that a header's name (an HTTP token) or value may not hold.
void ov_http_check_header_name(std::string_view name);
void ov_http_check_header_value(std::string_view value);
// What a header from a caller or its configuration must pass before it is set: throws unless the
// name is a token, and not that of a framing header, and the value holds no control byte but tab.
// The messages quote the name of a framing header only.
void ov_http_check_header(std::string_view name, std::string_view value);

inline std::string_view ov_http_parsed_name(const ov_http_parsed_header_t* parsed) {
  return {parsed->name, static_cast<size_t>(parsed->name_len)};
}

inline std::string_view ov_http_parsed_value(const ov_http_parsed_header_t* parsed) {
  return {parsed->value, static_cast<size_t>(parsed->value_len)};
}

// A parameter to look up in a header value such as `multipart/mixed; boundary="x"`.
struct ov_http_header_param_t {
  const char* name = nullptr;
  int32_t name_len = 0;  // above 0
  // A longer value is still reported, but other entries may claim it too. 0 or less: no maximum.
  int32_t max_len = 0;
  // The result, inside the header value: without its quotes, but with its escapes. NULL for an
  // empty value; left alone when the name does not occur.
  const char* value = nullptr;
  int32_t value_len = 0;
  int32_t value_count =
      0;  // how many parameters of the name had a value; counts on from the caller's
};

// Of parameters with one name the last counts. A negative `len` means up to the NUL.
void ov_http_parse_header_params(const char* value, int32_t len, ov_http_header_param_t* params,
                                 int32_t count);
