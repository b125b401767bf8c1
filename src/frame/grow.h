// The library's one growable array: room for more items in a block that
// doubles, the out-of-memory count noted when it cannot.
#pragma once

#include <stddef.h>

// Makes room for need items of size bytes in *items, which holds *cap:
// doubling from first (or *cap) until need fits. true, or false when
// memory ran out or the size would overflow (noted in the out-of-memory
// count; *items and *cap are then as they were, the items kept).
bool grow_items(void **items, size_t *cap, size_t need, size_t size, size_t first);

template <typename T>
bool grow_array(T **items, size_t *cap, size_t need, size_t first = 8) {
  void *block = *items;
  const bool ok = grow_items(&block, cap, need, sizeof **items, first);
  *items = static_cast<T *>(block);
  return ok;
}
