/* The accounted heap: a thin layer over the C library's heap that counts bytes and blocks,
 * keeps high-water marks and refuses growth near the MSSPACELIMIT space limit.
 * Every kit allocation and free goes through here so the end-of-process counts are true. */
#include "kvn/mssp.h"

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kvn/mscv.h"
#include "kvn/msfmt.h"
#include "kvn/msthread.h"
#include "kvn/mserror_post.h"

namespace {

/* Statically initialised so that blocks can be counted even before the first start. */
msthread_mutex g_mu = MSTHREAD_MUTEX_INITIALIZER;
mssp_spstat g_stat;
int32_t g_started;
int32_t g_memuse, g_memchk;
int32_t g_leak_warning = 1;
int32_t g_os_spstat;

constexpr int64_t kMinLimit = 4194304;  // settings up to this are raised to 4 MiB

int64_t os_size(const void* p) { return p ? static_cast<int64_t>(malloc_usable_size(const_cast<void*>(p))) : 0; }

void update_marks_locked(int64_t request) {
  if (g_stat.cur_bytes > g_stat.hwm_bytes) g_stat.hwm_bytes = g_stat.cur_bytes;
  if (g_stat.cur_blocks > g_stat.hwm_blocks) g_stat.hwm_blocks = g_stat.cur_blocks;
  if (request > g_stat.max_request) g_stat.max_request = request;
}

bool over_limit_locked(int64_t would_be) {
  return g_stat.limit > 0 && static_cast<double>(would_be) > 0.9 * static_cast<double>(g_stat.limit);
}

/* MSSPACELIMIT through the runtime's integer conversion; unparsable or negative means no
 * limit. Read straight from the environment: at the heap's start no variable file is loaded
 * yet. 64 bits, because the heap counts 64-bit sizes. A failed conversion's frames are
 * dropped: an odd setting is not an error of whatever runs next. */
int64_t read_limit() {
  const char* v = getenv("MSSPACELIMIT");
  if (!v || !*v) return 0;
  int64_t n = 0;
  int32_t old_floor = mserror_cleanup_save();
  int32_t ok = mscv_ai64(&n, v);
  mserror_cleanup_restore(old_floor);
  if (!ok || n < 0) return 0;
  return n < kMinLimit ? kMinLimit : n;
}

void write_stderr(const char* text, int32_t len) {
  while (len > 0) {
    ssize_t n = write(2, text, static_cast<size_t>(len));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= static_cast<int32_t>(n);
  }
}

msfmt_arg iarg(int64_t v) {
  msfmt_arg a{};
  a.kind = MSFMT_ARG_INT;
  a.i = v;
  return a;
}

}  // namespace

extern "C" {

int32_t mssp_start(void) {
  int64_t limit = read_limit();  // outside the mutex: a conversion error may allocate
  msthread_mutex_lock_raw(&g_mu);
  memset(&g_stat, 0, sizeof g_stat);
  g_stat.limit = limit;
  g_started = 1;
  msthread_mutex_unlock_raw(&g_mu);
  return 1;
}

void* mssp_get_ex(int64_t size, int32_t check_limit) {
  if (size == 0) return nullptr;
  if (size < 0) {
    mserror_reset_seterr_1arg(16004, size);
    return nullptr;
  }
  msthread_mutex_lock_raw(&g_mu);
  if (check_limit && over_limit_locked(g_stat.cur_bytes + size)) {
    msthread_mutex_unlock_raw(&g_mu);
    mserror_reset_seterr(16007, 0);
    return nullptr;
  }
  void* p = malloc(static_cast<size_t>(size));
  if (!p) {
    int e = errno ? errno : ENOMEM;
    msthread_mutex_unlock_raw(&g_mu);
    mserror_seterr_os(e);
    mserror_seterr(16002, 0);
    return nullptr;
  }
  g_stat.cur_bytes += os_size(p);
  g_stat.cur_blocks += 1;
  update_marks_locked(size);
  msthread_mutex_unlock_raw(&g_mu);
  return p;
}

void* mssp_reget_ex(void* block, int64_t size, int32_t check_limit) {
  if (!block) return mssp_get_ex(size, check_limit);
  if (size < 0) {
    mserror_reset_seterr_1arg(16004, size);
    return nullptr;
  }
  if (size == 0) {
    mssp_free_rv(block);
    return nullptr;
  }
  int64_t old = os_size(block);
  /* Shrinking by less than 1 KiB keeps the block: no OS call, no locking. */
  if (old > size && old - size < 1024) return block;
  msthread_mutex_lock_raw(&g_mu);
  if (check_limit && size > old && over_limit_locked(g_stat.cur_bytes - old + size)) {
    msthread_mutex_unlock_raw(&g_mu);
    mserror_reset_seterr(16007, 0);
    mssp_free_rv(block);
    return nullptr;
  }
  void* p = realloc(block, static_cast<size_t>(size));
  if (!p) {
    int e = errno ? errno : ENOMEM;
    msthread_mutex_unlock_raw(&g_mu);
    mserror_seterr_os(e);
    mserror_seterr(16002, 0);
    /* The old block goes, through the same accounting as any free. */
    mssp_free_rv(block);
    return nullptr;
  }
  g_stat.cur_bytes += os_size(p) - old;
  update_marks_locked(size);
  msthread_mutex_unlock_raw(&g_mu);
  return p;
}

int32_t mssp_free_rv(void* block) {
  if (!block) return 1;
  int64_t sz = os_size(block);
  msthread_mutex_lock_raw(&g_mu);
  g_stat.cur_bytes -= sz;
  g_stat.cur_blocks -= 1;
  msthread_mutex_unlock_raw(&g_mu);
  *static_cast<unsigned char*>(block) = 0xAA;
  free(block);
  return 1;
}

int64_t mssp_size(const void* block) { return os_size(block); }

int32_t mssp_check(void) { return 1; }

int64_t mssp_get_spstat(int32_t k) {
  msthread_mutex_lock_raw(&g_mu);
  int64_t v;
  switch (k) {
    case 0:
      v = g_stat.hwm_blocks;
      break;
    case 1:
      v = g_stat.max_request;
      break;
    case 2:
      v = g_stat.hwm_bytes;
      break;
    case 3:
      v = g_stat.cur_blocks;
      break;
    case 4:
      v = g_stat.cur_bytes;
      break;
    default:
      v = 0xFFFFFFFFll;
      break;
  }
  msthread_mutex_unlock_raw(&g_mu);
  return v;
}

void mssp_reset_spstat_hwm(int32_t k) {
  msthread_mutex_lock_raw(&g_mu);
  if (k == 0)
    g_stat.hwm_blocks = g_stat.cur_blocks;
  else if (k == 1)
    g_stat.max_request = 0;
  else if (k == 2)
    g_stat.hwm_bytes = g_stat.cur_bytes;
  msthread_mutex_unlock_raw(&g_mu);
}

char* mssp_stat_fmt_report_for_svr(char* buf, int32_t len) {
  if (!buf || len < 1) return nullptr;
  msthread_mutex_lock_raw(&g_mu);
  mssp_spstat s = g_stat;
  msthread_mutex_unlock_raw(&g_mu);
  const msfmt_arg args[] = {iarg(getpid()),     iarg(s.cur_bytes),  iarg(s.hwm_bytes),
                            iarg(s.cur_blocks), iarg(s.hwm_blocks), iarg(s.max_request)};
  msfmt_format_args(buf, len,
                    "svpid (%d) alloc mem(HWM) %lld(%lld) bytes, alloc spaces(HWM) %lld(%lld) units, "
                    "max single alloc %lld bytes\n",
                    args, 6);
  return buf;
}

void mssp_end_ngot_set(int32_t on) { g_leak_warning = on; }
void mssp_enable_os_spstat(int32_t on) { g_os_spstat = on; }

void mssp_arm_reports(int32_t memuse, int32_t memchk) {
  g_memuse = memuse;
  g_memchk = memchk;
}

void mssp_end_reports(void) {
  char buf[512];
  msthread_mutex_lock_raw(&g_mu);
  mssp_spstat s = g_stat;
  msthread_mutex_unlock_raw(&g_mu);
  if (g_memuse) {
    g_memuse = 0;
    const msfmt_arg args[] = {iarg(getpid()),     iarg(s.cur_bytes),  iarg(s.hwm_bytes),
                              iarg(s.cur_blocks), iarg(s.hwm_blocks), iarg(s.max_request)};
    int32_t n = msfmt_format_args(buf, sizeof buf,
                                  "\nPID: %d\nKorvane internal Memory Allocation Accounting: [HWM = High Water "
                                  "Mark]\nMemory Allocated (HWM): %lld bytes (%lld bytes)\nNumber of Memory space "
                                  "(HWM): %lld units (%lld units)\nBiggest Single Allocation: %lld bytes\n",
                                  args, 6);
    if (n > 0) write_stderr(buf, n);
  }
  if (g_memchk) {
    g_memchk = 0;
    if (g_leak_warning && s.cur_blocks > 0) {
      const msfmt_arg args[] = {iarg(s.cur_blocks), iarg(getpid())};
      int32_t n =
          msfmt_format_args(buf, sizeof buf, "\n*** Warning: %lld space(s) still allocated (pid=%d)\n", args, 2);
      if (n > 0) write_stderr(buf, n);
    }
  }
}

}  // extern "C"
