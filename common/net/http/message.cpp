/*
 * Builds HTTP messages, gives access to their contents and frees them with all they own. The
 * functions that add body bytes end in ov_http_message_append_buffer_ex, which records with each
 * buffer how its bytes are to be released. Messages travel in owning handles until a queue or a
 * parent's list of parts takes them over. Freeing a message drops its reference to the path and
 * lets the destructors of its lists free the buffers and parts. Paths are shared by a plain,
 * unlocked count, so threads must not change the count of one path at the same time.
 */
#include "common/net/http/message.h"

#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

// Releases the bytes but not the buffer's own struct, so it also serves a buffer that was never
// put on the heap. The cast is there because free functions take a plain void pointer.
void release_bytes(const ov_http_buffer_t& buffer) {
  if (buffer.free != nullptr) {
    buffer.free(buffer.owner != nullptr ? buffer.owner : const_cast<char*>(buffer.data));
  }
}

// Gives ov_string_free the signature of ov_http_free_func_t; calling it through a cast function
// pointer would be undefined behaviour.
void free_string(void* string) { ov_string_free(static_cast<ov_string_t*>(string)); }

ov_http_message_ptr new_output(ov_http_message_type_t type, const ov_http_headers_t* headers) {
  ov_http_message_ptr message = ov_http_message_new(type);
  // Bars the message from ov_http_message_get_body, which expects at most one buffer, while a
  // built message may have several.
  message->is_output = true;
  if (headers != nullptr) {
    ov_http_headers_copy_shared(&message->headers, headers, false);
  }
  return message;
}

}  // namespace

ov_http_path_t* ov_http_path_new(ov_string_ptr str) {
  OV_ASSERT(str != NULL);
  return new ov_http_path_t{std::move(str)};
}

// The caller's pointer must not be used afterwards. From a count of 2 the path lives on with 1;
// from 1 it is deleted together with its string.
void ov_http_path_release(ov_http_path_t* path) {
  OV_ASSERT(path != NULL && path->ref_count > 0);
  if (--path->ref_count == 0) {
    delete path;
  }
}

bool ov_http_set_path(ov_http_path_t** holder, ov_string_ptr str) {
  OV_ASSERT(holder != NULL);
  ov_http_path_t* path = nullptr;
  if (str != nullptr) {
    // The slash is added before the comparison, so that "a" counts as equal to a held "/a". The
    // result is then false, the holder keeps its path and the new string is freed with its handle.
    if (!ov_string_view(str.get()).starts_with('/')) {
      ov_string_add_front(str.get(), "/");
    }
    if (*holder != nullptr && ov_string_view((*holder)->str.get()) == ov_string_view(str.get())) {
      return false;
    }
    path = ov_http_path_new(std::move(str));
  }
  // A new path object replaces the old one, whose string is left alone, because messages that were
  // built with the old path still refer to it.
  ov_http_path_t* old = std::exchange(*holder, path);
  if (old == nullptr) {
    // Nothing was held before, so this is a change only if there is a path now.
    return path != nullptr;
  }
  ov_http_path_release(old);
  return true;
}

void ov_http_buffer_free(ov_http_buffer_t* buffer) {
  // Freeing a linked buffer would leave its neighbours pointing at freed memory.
  OV_ASSERT(buffer != NULL && ov_http_is_unlinked(buffer));
  release_bytes(*buffer);
  delete buffer;
}

ov_http_message_ptr ov_http_message_new(ov_http_message_type_t type) {
  ov_http_message_ptr message(new ov_http_message_t);
  message->type = type;
  return message;
}

ov_http_message_ptr ov_http_message_new_request(const ov_string_t* method, ov_http_path_t* path,
                                                const ov_http_headers_t* headers) {
  OV_ASSERT(method != NULL);
  ov_http_message_ptr message = new_output(OV_HTTP_MESSAGE_REQUEST, headers);
  message->request = {.method = method, .path = path};
  if (path != nullptr) {
    // The message has a reference of its own, which ov_http_message_free drops; the caller keeps
    // the one it had.
    ++path->ref_count;
  }
  return message;
}

ov_http_message_ptr ov_http_message_new_response(uint16_t code, const ov_string_t* status,
                                                 const ov_http_headers_t* headers) {
  OV_ASSERT(status != NULL);
  ov_http_message_ptr message = new_output(OV_HTTP_MESSAGE_RESPONSE, headers);
  message->response = {.code = code, .status = status};
  return message;
}

ov_http_message_ptr ov_http_message_new_body_part(const ov_http_headers_t* headers) {
  return new_output(OV_HTTP_MESSAGE_BODY_PART, headers);
}

void ov_http_message_free(ov_http_message_t* message) {
  OV_ASSERT(message != NULL && ov_http_is_unlinked(message));
  // `request` is a plain member and not part of a union, so the path can be tested whatever the
  // type; it is NULL unless one was set.
  if (message->request.path != nullptr) {
    ov_http_path_release(message->request.path);
  }
  // The destructor of `parts` calls this function for each part, so the recursion goes as deep as
  // the parts are nested.
  delete message;
}

bool ov_http_message_set_header(ov_http_message_t* message, ov_string_ptr name,
                                ov_string_ptr value) {
  return ov_http_set_header(ov_http_message_get_headers(message), std::move(name),
                            std::move(value));
}

void ov_http_message_append_body_part(ov_http_message_t* message, ov_http_message_ptr part) {
  OV_ASSERT(message != NULL && part != NULL && part->type == OV_HTTP_MESSAGE_BODY_PART);
  ov_http_message_push(&message->parts, std::move(part));
}

void ov_http_message_append_buffer_ex(ov_http_message_t* message, const char* data, uint32_t len,
                                      void* owner, ov_http_free_func_t free) {
  OV_ASSERT(message != NULL && (data != NULL || len == 0));
  // Made on the stack first, so that an empty buffer is released in the same way as a full one
  // without being linked or allocated.
  const ov_http_buffer_t buffer = {.data = data, .len = len, .owner = owner, .free = free};
  if (len > 0) {
    ov_dlist_append(message->body, new ov_http_buffer_t(buffer));
  } else {
    release_bytes(buffer);
  }
}

void ov_http_message_append_buffer(ov_http_message_t* message, char* data, uint32_t len) {
  ov_http_message_append_buffer_ex(message, data, len, data, ov_heap_free);
}

void ov_http_message_append_buffer_shared(ov_http_message_t* message, const char* data,
                                          uint32_t len) {
  ov_http_message_append_buffer_ex(message, data, len, nullptr, nullptr);
}

// The string itself is the owner, not its `buf`, so that the whole of it is freed. An empty string
// that is not shared is gone when this returns.
void ov_http_message_append_string(ov_http_message_t* message, ov_string_t* str, bool shared) {
  OV_ASSERT(str != NULL);
  ov_http_message_append_buffer_ex(message, str->buf, str->len, shared ? nullptr : str,
                                   shared ? nullptr : free_string);
}

void ov_http_message_set_body_shared(ov_http_message_t* message, const char* data, uint32_t len) {
  OV_ASSERT(message != NULL);
  if (len == 0) {
    ov_http_message_clear_body(message);
    return;
  }
  // The old buffers go before the new one is added, so `data` must not point into bytes that this
  // message owns. The parts stay.
  message->body.clear();
  ov_http_message_append_buffer_shared(message, data, len);
}

void ov_http_message_clear_body(ov_http_message_t* message) {
  OV_ASSERT(message != NULL);
  message->body.clear();
  message->parts.clear();
}

int ov_http_message_get_code(const ov_http_message_t* message) {
  // `response` exists in a message of any type and would give a code of 0 for a request, hence the
  // check.
  OV_ASSERT(message != NULL && message->type == OV_HTTP_MESSAGE_RESPONSE);
  return message->response.code;
}

const ov_string_t* ov_http_message_get_status(const ov_http_message_t* message) {
  OV_ASSERT(message != NULL && message->type == OV_HTTP_MESSAGE_RESPONSE);
  OV_ASSERT(message->response.status != NULL);
  return message->response.status;
}

const ov_string_t* ov_http_message_get_method(const ov_http_message_t* message) {
  OV_ASSERT(message != NULL && message->type == OV_HTTP_MESSAGE_REQUEST);
  OV_ASSERT(message->request.method != NULL);
  return message->request.method;
}

const ov_string_t* ov_http_message_get_path(const ov_http_message_t* message) {
  OV_ASSERT(message != NULL && message->type == OV_HTTP_MESSAGE_REQUEST);
  return message->request.path != nullptr ? message->request.path->str.get() : nullptr;
}

// The pointer leads into the message and ends with it.
ov_http_headers_t* ov_http_message_get_headers(ov_http_message_t* message) {
  OV_ASSERT(message != NULL);
  return &message->headers;
}

const ov_string_t* ov_http_message_get_header_value(const ov_http_message_t* message,
                                                    std::string_view name) {
  OV_ASSERT(message != NULL);
  return ov_http_headers_get_value(&message->headers, name);
}

ov_http_message_t* ov_http_message_get_next_part(const ov_http_message_t* message,
                                                 const ov_http_message_t* part) {
  OV_ASSERT(message != NULL);
  // To walk the parts, start with NULL and pass each result back in: with parts A and B this gives
  // A, B, NULL. A given `part` must belong to this message, which is not checked.
  return part != nullptr ? OV_DLIST_NEXT(part) : OV_DLIST_FIRST(&message->parts);
}

uint32_t ov_http_message_get_body(const ov_http_message_t* message, const char** data) {
  OV_ASSERT(message != NULL && !message->is_output);
  // Holds for no buffer, where both ends are NULL, and for a single one, so one pointer and one
  // length describe the whole body.
  OV_ASSERT(message->body.first == message->body.last);
  const ov_http_buffer_t* buffer = message->body.first;
  if (data != nullptr) {
    *data = buffer != nullptr ? buffer->data : nullptr;
  }
  return buffer != nullptr ? buffer->len : 0;
}

bool ov_http_message_closes_connection(const ov_http_message_t* message) {
  OV_ASSERT(message != NULL);
  return message->closes_connection;
}

bool ov_http_message_is_cut(const ov_http_message_t* message) {
  OV_ASSERT(message != NULL);
  return message->is_cut;
}

// The pointer is only stored; freeing the message does not free what it points to.
void ov_http_message_set_opaque(ov_http_message_t* message, void* opaque) {
  OV_ASSERT(message != NULL);
  message->opaque = opaque;
}

void* ov_http_message_get_opaque(const ov_http_message_t* message) {
  OV_ASSERT(message != NULL);
  return message->opaque;
}

void ov_http_message_push(ov_http_messages_t* messages, ov_http_message_ptr message) {
  OV_ASSERT(messages != NULL && message != NULL && ov_http_is_unlinked(message.get()));
  // The list owns the message from here on. The handle must let go of it, or it would be freed
  // twice.
  ov_dlist_append(*messages, message.release());
}

ov_http_message_ptr ov_http_message_pop(ov_http_messages_t* messages) {
  OV_ASSERT(messages != NULL);
  // An empty queue gives NULL, which becomes an empty handle.
  return ov_http_message_ptr(ov_dlist_pop(*messages));
}

void ov_http_messages_clear(ov_http_messages_t* messages) {
  OV_ASSERT(messages != NULL);
  messages->clear();
}
