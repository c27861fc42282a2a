// Intrusive doubly linked lists. An element has a member `link`; all-zero is an empty list and an
// unlinked element. The operations that change a list are in common/support/dlist.h.
#pragma once

template <class T>
struct ov_dlist_link_t {
  T* next;
  T* prev;
};

template <class T>
struct ov_dlist_t {
  T* first;
  T* last;
};

#define OV_DLIST_FIRST(list) ((list)->first)
#define OV_DLIST_NEXT(element) ((element)->link.next)
