// Operations on the host's intrusive lists. A list does not own its elements.
#pragma once

#include <cstddef>
#include <type_traits>

#include "host/dlist.h"

// Links `element` behind `after`, or at the front when that is NULL.
template <class T>
void ov_dlist_insert_after(ov_dlist_t<T>& list, std::type_identity_t<T>* after,
                           std::type_identity_t<T>* element) {
  T*& slot = after != nullptr ? after->link.next : list.first;
  element->link = {.next = slot, .prev = after};
  (slot != nullptr ? slot->link.prev : list.last) = element;
  slot = element;
}

template <class T>
void ov_dlist_append(ov_dlist_t<T>& list, std::type_identity_t<T>* element) {
  ov_dlist_insert_after(list, list.last, element);
}

template <class T>
void ov_dlist_remove(ov_dlist_t<T>& list, std::type_identity_t<T>* element) {
  const auto [next, prev] = element->link;
  (list.first == element ? list.first : prev->link.next) = next;
  (list.last == element ? list.last : next->link.prev) = prev;
  element->link = {};
}

// Unlinks and gives the first element, or NULL.
template <class T>
T* ov_dlist_pop(ov_dlist_t<T>& list) {
  T* element = list.first;
  if (element != nullptr) {
    ov_dlist_remove(list, element);
  }
  return element;
}

template <class T>
class ov_dlist_iterator_t {
 public:
  explicit ov_dlist_iterator_t(T* element) { move_to(element); }

  T* operator*() const { return element_; }
  void operator++() { move_to(next_); }
  bool operator==(std::nullptr_t) const { return element_ == nullptr; }

 private:
  void move_to(T* element) {
    element_ = element;
    next_ = element != nullptr ? OV_DLIST_NEXT(element) : nullptr;
  }

  T* element_;
  T* next_;
};

// `for (T* element : list)`; the body may unlink and free the element that it was given.
template <class T>
ov_dlist_iterator_t<T> begin(const ov_dlist_t<T>& list) {
  return ov_dlist_iterator_t<T>(list.first);
}

template <class T>
std::nullptr_t end(const ov_dlist_t<T>& /*list*/) {
  return nullptr;
}

template <class T>
size_t ov_dlist_size(const ov_dlist_t<T>& list) {
  size_t size = 0;
  for ([[maybe_unused]] const T* element : list) {
    ++size;
  }
  return size;
}
