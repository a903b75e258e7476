/* The one search of the driver's constant tables whose rows begin with a 32-bit id and are
 * sorted by it (attribute tables and the like), in every build. */
#pragma once

#include <stdint.h>

/* The index of the row with id, or -1. */
int32_t id_table_search(const void* table, int32_t count, int32_t row_size, int32_t id);

template <typename Row, int32_t N>
const Row* id_table_find(const Row (&rows)[N], int32_t id) {
  int32_t i = id_table_search(rows, N, static_cast<int32_t>(sizeof(Row)), id);
  return i < 0 ? nullptr : &rows[i];
}
