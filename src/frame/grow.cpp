/*
 * Doubles from *cap, or from first when empty, until need fits: cap 0, first 8 and need 20 give
 * 32.
 */
#include "frame/grow.h"

#include <stdint.h>
#include <stdlib.h>

#include "frame/error.h"

bool grow_items(void **items, size_t *cap, size_t need, size_t size, size_t first) {
  if (need <= *cap) return true;
  size_t grown = *cap ? *cap : (first ? first : 1);
  while (grown < need && grown <= SIZE_MAX / 2) grown *= 2;
  // realloc is skipped when doubling stopped short of need or when grown * size would overflow.
  void *more = grown >= need && size && grown <= SIZE_MAX / size ? realloc(*items, grown * size)
                                                                 : nullptr;
  if (!more) {
    note_out_of_memory();
    return false;
  }
  *items = more;
  *cap = grown;
  return true;
}
