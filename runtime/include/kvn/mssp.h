/* The accounted heap: every block of the runtime, the driver and the tools comes from here,
 * counted in bytes and blocks, under the optional space limit MSSPACELIMIT. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

typedef struct mssp_spstat {
  int64_t cur_bytes;
  int64_t hwm_bytes;
  int64_t cur_blocks;
  int64_t hwm_blocks;
  int64_t max_request;
  int64_t limit;
} mssp_spstat;

KVN_API void* mssp_get_ex(int64_t size, int32_t check_limit);
KVN_API void* mssp_reget_ex(void* block, int64_t size, int32_t check_limit);
KVN_API int32_t mssp_free_rv(void* block);
KVN_API int64_t mssp_size(const void* block);
KVN_API int32_t mssp_check(void);
KVN_API int64_t mssp_get_spstat(int32_t k);
KVN_API void mssp_reset_spstat_hwm(int32_t k);
KVN_API char* mssp_stat_fmt_report_for_svr(char* buf, int32_t len);
KVN_API void mssp_end_ngot_set(int32_t on);
KVN_API void mssp_enable_os_spstat(int32_t on);

/* Shorthands every caller uses (the limit always applies). */
static inline void* mssp_get(int64_t size) { return mssp_get_ex(size, 1); }
static inline void* mssp_reget(void* block, int64_t size) { return mssp_reget_ex(block, size, 1); }
static inline void mssp_free(void* block) { (void)mssp_free_rv(block); }

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: start at the first level-1 thread block, end-of-process reports,
 * and the report switches armed by the runtime's end. */
int32_t mssp_start(void);
void mssp_end_reports(void);
void mssp_arm_reports(int32_t memuse, int32_t memchk);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
