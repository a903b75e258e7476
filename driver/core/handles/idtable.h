/* The one search of the driver's constant tables whose rows begin with a 32-bit id and are
 * sorted by it (attribute tables and the like), in every build. */
#pragma once

#include <stdint.h>

/* The index of the row with id, or -1. */
int32_t id_table_search(const void* table, int32_t count, int32_t row_size, int32_t id);

/* For a static_assert beside each table: ids strictly rising (id names the leading field). */
template <typename Row, int32_t N>
constexpr bool id_table_sorted(const Row (&rows)[N], int32_t Row::*id) {
  for (int32_t i = 1; i < N; i++)
    if (rows[i - 1].*id >= rows[i].*id) return false;
  return true;
}

template <typename Row, int32_t N>
const Row* id_table_find(const Row (&rows)[N], int32_t id) {
  int32_t i = id_table_search(rows, N, static_cast<int32_t>(sizeof(Row)), id);
  return i < 0 ? nullptr : &rows[i];
}
