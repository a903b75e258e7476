/* Counters of the OS layer's file calls: reads, writes, creates and the bytes moved.
 * Kept process-wide for kvnabout-style reports; 32-bit counters that wrap. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

typedef struct msosfileio_stat {
  uint32_t reads;
  uint32_t writes;
  uint32_t bytes_read;
  uint32_t bytes_written;
  uint32_t creates;
} msosfileio_stat;

/* Copies the counters; 0, or -1 for a NULL record. */
KVN_API int32_t msosfileio_stat_get(msosfileio_stat* out);
/* Zeroes all five; 0. */
KVN_API int32_t msosfileio_stat_reset(void);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: the OS layer counts each call and, on success, the bytes. */
void msosfileio_count_read(uint32_t bytes);
void msosfileio_count_write(uint32_t bytes);
void msosfileio_count_create(void);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
