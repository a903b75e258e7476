/* Binary search over constant tables of rows that begin with a sorted 32-bit id; the
 * tables' tests check the order. Present in builds with and without trace output. */
#include "idtable.h"

#include <string.h>

int32_t id_table_search(const void* table, int32_t count, int32_t row_size, int32_t id) {
  const unsigned char* base = static_cast<const unsigned char*>(table);
  int32_t lo = 0, hi = count - 1;
  while (base && row_size >= static_cast<int32_t>(sizeof(int32_t)) && lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t key;
    memcpy(&key, base + static_cast<int64_t>(mid) * row_size, sizeof key);
    if (key == id) return mid;
    if (key < id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}
