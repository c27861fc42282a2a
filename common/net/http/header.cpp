#include "common/net/http/header.h"

#include "common/support/ascii.h"
#include "common/support/error.h"
#include "common/support/log.h"
#include "common/support/string.h"

namespace {

constexpr auto LOG_CATEGORY = OV_LOGMODULE_CORE;

std::string_view name_of(const ov_http_header_t* header) {
  return ov_string_view(header->shared->name.get());
}

void remove_header(ov_http_headers_t* headers, ov_http_header_t* header) {
  ov_dlist_remove(*headers, header);
  ov_http_header_release(header);
}

void prepare_to_receive(ov_http_headers_t* dst, const ov_http_headers_t* src, bool delete_first) {
  OV_ASSERT(dst != NULL && src != NULL && dst != src);
  if (delete_first) {
    for (const ov_http_header_t* header : *src) {
      ov_http_delete_header(dst, name_of(header));
    }
  }
}

}  // namespace

ov_http_header_ptr ov_http_header_new(ov_string_ptr name, ov_string_ptr value) {
  OV_ASSERT(name != NULL && value != NULL);
  return ov_http_header_ptr(new ov_http_header_t{
      .link = {}, .shared = new ov_http_header_shared_t{std::move(name), std::move(value)}});
}

ov_http_header_ptr ov_http_header_copy_shared(const ov_http_header_t* src) {
  OV_ASSERT(src != NULL);
  ov_http_header_ptr header(new ov_http_header_t{.link = {}, .shared = src->shared});
  ++src->shared->ref_count;
  return header;
}

void ov_http_header_release(ov_http_header_t* header) {
  OV_ASSERT(header != NULL && ov_http_is_unlinked(header));
  OV_ASSERT(header->shared->ref_count > 0);
  if (--header->shared->ref_count == 0) {
    delete header->shared;
  }
  delete header;
}

ov_http_header_t* ov_http_get_header(const ov_http_headers_t* headers, std::string_view name,
                                     bool from_last) {
  OV_ASSERT(headers != NULL && !name.empty());
  ov_http_header_t* header = from_last ? headers->last : headers->first;
  while (header != nullptr && !ov_iequals(name_of(header), name)) {
    header = from_last ? header->link.prev : header->link.next;
  }
  return header;
}

const ov_string_t* ov_http_headers_get_value(const ov_http_headers_t* headers,
                                             std::string_view name) {
  const ov_http_header_t* header = ov_http_get_header(headers, name, false);
  return header != nullptr ? header->shared->value.get() : nullptr;
}

void ov_http_refuse_framing_header(std::string_view name) {
  // A second length, or a coding, would make readers split the stream in different places.
  for (const std::string_view framing : {"Content-Length", "Transfer-Encoding", "Host"}) {
    if (ov_iequals(name, framing)) {
      OV_THROW("HTTP header '%.*s' cannot be set: the writer alone writes it", OV_FMT_VIEW(name));
    }
  }
}

void ov_http_add_header(ov_http_headers_t* headers, ov_string_ptr name, ov_string_ptr value) {
  OV_ASSERT(headers != NULL && name != NULL);
  ov_http_check_header(ov_string_view(name.get()), ov_string_view(value.get()));
  ov_dlist_append(*headers, ov_http_header_new(std::move(name), std::move(value)).release());
}

void ov_http_add_header_parsed(ov_http_headers_t* headers, const ov_http_parsed_header_t* parsed) {
  OV_ASSERT(parsed != NULL);
  ov_http_add_header(headers, ov_string_make(ov_http_parsed_name(parsed)),
                     ov_string_make(ov_http_parsed_value(parsed)));
}

bool ov_http_set_header(ov_http_headers_t* headers, ov_string_ptr name, ov_string_ptr value) {
  OV_ASSERT(headers != NULL && name != NULL && value != NULL);
  ov_http_check_header(ov_string_view(name.get()), ov_string_view(value.get()));
  ov_http_header_t* retained = nullptr;
  for (ov_http_header_t* header : *headers) {
    if (!ov_iequals(name_of(header), ov_string_view(name.get()))) {
      continue;
    }
    if (retained == nullptr &&
        ov_string_view(header->shared->value.get()) == ov_string_view(value.get())) {
      retained = header;
    } else {
      remove_header(headers, header);
    }
  }
  if (retained != nullptr) {
    retained->shared->name = std::move(name);
    return false;
  }
  ov_http_add_header(headers, std::move(name), std::move(value));
  return true;
}

bool ov_http_set_header_parsed(ov_http_headers_t* headers, const ov_http_parsed_header_t* parsed) {
  OV_ASSERT(parsed != NULL);
  return ov_http_set_header(headers, ov_string_make(ov_http_parsed_name(parsed)),
                            ov_string_make(ov_http_parsed_value(parsed)));
}

bool ov_http_delete_header(ov_http_headers_t* headers, std::string_view name) {
  OV_ASSERT(headers != NULL);
  bool removed = false;
  for (ov_http_header_t* header : *headers) {
    if (ov_iequals(name_of(header), name)) {
      remove_header(headers, header);
      removed = true;
    }
  }
  return removed;
}

void ov_http_headers_copy_shared(ov_http_headers_t* dst, const ov_http_headers_t* src,
                                 bool delete_first) {
  prepare_to_receive(dst, src, delete_first);
  for (const ov_http_header_t* header : *src) {
    ov_dlist_append(*dst, ov_http_header_copy_shared(header).release());
  }
}

void ov_http_headers_move_shared(ov_http_headers_t* dst, ov_http_headers_t* src,
                                 bool delete_first) {
  prepare_to_receive(dst, src, delete_first);
  while (ov_http_header_t* header = ov_dlist_pop(*src)) {
    ov_dlist_append(*dst, header);
  }
}

void ov_http_headers_clear(ov_http_headers_t* headers) {
  OV_ASSERT(headers != NULL);
  headers->clear();
}
