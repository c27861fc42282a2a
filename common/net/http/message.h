// HTTP requests, responses and the parts of multipart bodies, as they are built to be sent or come
// from the parser. All of it is heap memory. A broken precondition is an assertion.
#pragma once

#include "common/net/http/header.h"

// Paths.

// A request path that several requests share.
struct ov_http_path_t {
  ov_string_ptr str;  // begins with "/"
  int32_t ref_count = 1;
};

// The caller holds the one reference.
ov_http_path_t* ov_http_path_new(ov_string_ptr str);
void ov_http_path_release(ov_http_path_t* path);

// Makes `holder`, which holds a reference or NULL, hold the path `str`, with a "/" in front if it
// lacks one; without a string, nothing. True when that changed it.
bool ov_http_set_path(ov_http_path_t** holder, ov_string_ptr str);

// Body buffers.

using ov_http_free_func_t = void (*)(void*);

struct ov_http_buffer_t {
  ov_dlist_link_t<ov_http_buffer_t> link{};
  const char* data = nullptr;
  uint32_t len = 0;                    // never 0 while linked
  void* owner = nullptr;               // what `free` is applied to; NULL means `data`
  ov_http_free_func_t free = nullptr;  // NULL when the bytes are someone else's
  size_t capacity = 0;                 // of a block that the parser made, else 0
};

// The buffer must be unlinked.
void ov_http_buffer_free(ov_http_buffer_t* buffer);

// Messages.

enum ov_http_message_type_t : int32_t {
  OV_HTTP_MESSAGE_REQUEST = 1,
  OV_HTTP_MESSAGE_RESPONSE = 2,
  OV_HTTP_MESSAGE_BODY_PART = 3,
};

struct ov_http_message_t;

// The message must be unlinked.
void ov_http_message_free(ov_http_message_t* message);

using ov_http_message_ptr = ov_handle_t<ov_http_message_t, ov_http_message_free>;

// A queue, which owns its messages.
using ov_http_messages_t = ov_http_list_t<ov_http_message_t, ov_http_message_free>;

struct ov_http_message_t {
  ov_dlist_link_t<ov_http_message_t> link{};
  ov_http_message_type_t type{};
  bool is_output = false;  // built to be sent, not parsed
  struct {
    const ov_string_t* method = nullptr;
    ov_http_path_t* path = nullptr;  // a reference; NULL: the path of the target's URL
  } request;
  struct {
    uint16_t code = 0;
    const ov_string_t* status = nullptr;
  } response;
  // Owns the method or status of a parsed message, unless that status is one that all share; other
  // messages borrow them.
  ov_string_ptr parsed_text;
  ov_http_headers_t headers;
  ov_http_list_t<ov_http_buffer_t, ov_http_buffer_free> body;  // parsed: at most one buffer
  ov_http_messages_t parts;
  void* opaque = nullptr;  // the caller's
  ov_string_ptr boundary;  // of a parsed multipart message, with "--" in front
  // Of a parsed message. The peer ends the connection after it: it said "Connection: close", or
  // spoke HTTP/1.0 without "keep-alive". A client sends nothing more on that connection.
  bool closes_connection = false;
  // Of a parsed message: its body, counted after decompression, was larger than the parser was
  // told to keep. The body and parts hold its start; the rest was read and dropped.
  bool is_cut = false;
};

// An empty message for the parser to fill.
ov_http_message_ptr ov_http_message_new(ov_http_message_type_t type);

// Messages to be sent. `method` and `status` must outlive the message. It shares `path` and the
// contents of `headers`; either may be NULL.
ov_http_message_ptr ov_http_message_new_request(const ov_string_t* method, ov_http_path_t* path,
                                                const ov_http_headers_t* headers);
ov_http_message_ptr ov_http_message_new_response(uint16_t code, const ov_string_t* status,
                                                 const ov_http_headers_t* headers);
ov_http_message_ptr ov_http_message_new_body_part(const ov_http_headers_t* headers);

bool ov_http_message_set_header(ov_http_message_t* message, ov_string_ptr name,
                                ov_string_ptr value);
void ov_http_message_append_body_part(ov_http_message_t* message, ov_http_message_ptr part);

// Appends bytes to the body. The message applies `free`, unless that is NULL, to `owner` (NULL: to
// `data`) when it is done with them; for a `len` of 0 that is at once.
void ov_http_message_append_buffer_ex(ov_http_message_t* message, const char* data, uint32_t len,
                                      void* owner, ov_http_free_func_t free);
// Bytes from malloc, which the message takes.
void ov_http_message_append_buffer(ov_http_message_t* message, char* data, uint32_t len);
// Bytes that outlive the message.
void ov_http_message_append_buffer_shared(ov_http_message_t* message, const char* data,
                                          uint32_t len);
// The message takes the string unless it is `shared`.
void ov_http_message_append_string(ov_http_message_t* message, ov_string_t* str, bool shared);

// Replaces the body buffers by bytes that outlive the message. A `len` of 0 removes the parts too.
void ov_http_message_set_body_shared(ov_http_message_t* message, const char* data, uint32_t len);
// Frees the body buffers and the parts.
void ov_http_message_clear_body(ov_http_message_t* message);

// Of a response.
int ov_http_message_get_code(const ov_http_message_t* message);
const ov_string_t* ov_http_message_get_status(const ov_http_message_t* message);
// Of a request. The path may be NULL.
const ov_string_t* ov_http_message_get_method(const ov_http_message_t* message);
const ov_string_t* ov_http_message_get_path(const ov_http_message_t* message);

ov_http_headers_t* ov_http_message_get_headers(ov_http_message_t* message);
// NULL when there is no such header.
const ov_string_t* ov_http_message_get_header_value(const ov_http_message_t* message,
                                                    std::string_view name);
// The part after `part` (NULL: the first), or NULL.
ov_http_message_t* ov_http_message_get_next_part(const ov_http_message_t* message,
                                                 const ov_http_message_t* part);

// The length of a parsed message's body. `data`, unless NULL, receives the bytes, which have no
// terminator (NULL without a body). They may lie in the connection's input: use them before it is
// read again or closed, or call ov_http_message_detach_buffers.
uint32_t ov_http_message_get_body(const ov_http_message_t* message, const char** data);

// Of a parsed message; see the fields of the same names.
bool ov_http_message_closes_connection(const ov_http_message_t* message);
bool ov_http_message_is_cut(const ov_http_message_t* message);

void ov_http_message_set_opaque(ov_http_message_t* message, void* opaque);
void* ov_http_message_get_opaque(const ov_http_message_t* message);

// Queues.

void ov_http_message_push(ov_http_messages_t* messages, ov_http_message_ptr message);
// The oldest message, or NULL.
ov_http_message_ptr ov_http_message_pop(ov_http_messages_t* messages);
void ov_http_messages_clear(ov_http_messages_t* messages);
