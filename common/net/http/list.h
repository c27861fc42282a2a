#pragma once

#include "common/support/dlist.h"

// An intrusive list that owns its elements: those still linked at its end go to `Free`.
template <class T, void (*Free)(T*)>
struct ov_http_list_t : ov_dlist_t<T> {
  ov_http_list_t() : ov_dlist_t<T>{} {}
  ov_http_list_t(const ov_http_list_t&) = delete;
  ov_http_list_t& operator=(const ov_http_list_t&) = delete;
  ~ov_http_list_t() { clear(); }

  void clear() {
    while (T* element = ov_dlist_pop(*this)) {
      Free(element);
    }
  }
};

// The only element of a list passes too: its links are empty.
template <class T>
bool ov_http_is_unlinked(const T* element) {
  return element->link.next == nullptr && element->link.prev == nullptr;
}
