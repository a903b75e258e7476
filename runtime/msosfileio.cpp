/* Counters of the OS layer's file calls (msos_readfile, msos_writefile, msos_createfile).
 * Relaxed atomics: the counts need no ordering, but concurrent callers must not race. */
#include "kvn/msosfileio.h"

#include <atomic>

namespace {

std::atomic<uint32_t> g_reads, g_writes, g_bytes_read, g_bytes_written, g_creates;

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

extern "C" {

void msosfileio_count_read(uint32_t bytes) {
  g_reads.fetch_add(1, kRelaxed);
  g_bytes_read.fetch_add(bytes, kRelaxed);
}

void msosfileio_count_write(uint32_t bytes) {
  g_writes.fetch_add(1, kRelaxed);
  g_bytes_written.fetch_add(bytes, kRelaxed);
}

void msosfileio_count_create(void) { g_creates.fetch_add(1, kRelaxed); }

int32_t msosfileio_stat_get(msosfileio_stat* out) {
  if (!out) return -1;
  out->reads = g_reads.load(kRelaxed);
  out->writes = g_writes.load(kRelaxed);
  out->bytes_read = g_bytes_read.load(kRelaxed);
  out->bytes_written = g_bytes_written.load(kRelaxed);
  out->creates = g_creates.load(kRelaxed);
  return 0;
}

int32_t msosfileio_stat_reset(void) {
  g_reads.store(0, kRelaxed);
  g_writes.store(0, kRelaxed);
  g_bytes_read.store(0, kRelaxed);
  g_bytes_written.store(0, kRelaxed);
  g_creates.store(0, kRelaxed);
  return 0;
}

}  // extern "C"
