/* OS calls with numbered errors: the msos_ call, and on failure the OS cause (16151)
 * followed by the call's own message. Used by the file layer, the tool-support layer and
 * anything that wants an explained failure instead of a bare errno. */
#define _FILE_OFFSET_BITS 64
#include "kvn/mseos.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kvn/mserror.h"
#include "kvn/msos.h"

namespace {

/* The OS cause from errno taken right after the failing call, then the message. */
void os_fail(int err, int32_t id) {
  // A zero errno is replaced by EIO so that a non-zero cause is always recorded. mserror_seterr_os
  // resets the stack before it pushes that cause, so the message pushed next sits directly above a
  // fresh cause.
  mserror_seterr_os(err ? err : EIO);
  mserror_seterr(id, 0);
}

// Works like os_fail, except that the message takes one string argument; a null arg is recorded as
// an empty text.
void os_fail_str(int err, int32_t id, const char* arg) {
  mserror_seterr_os(err ? err : EIO);
  mserror_seterr_1arg_str(id, arg ? arg : "");
}

/* bigmem blocks carry their mapping length in a header page before the address. */
size_t page_size() {
  // sysconf can return -1, and 4096 is used in that case so that the header page and the rounding
  // still have a positive unit.
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<size_t>(p) : 4096;
}

// Written at the start of each mapping; length covers the whole mapping, header page included,
// because munmap needs exactly that length back.
struct bigmem_head {
  uint64_t magic;
  size_t length;
};
constexpr uint64_t kBigmemMagic = 0x6B766E6269676D65ull;

}  // namespace

extern "C" {

void* mseos_malloc(size_t size) {
  void* p = msos_malloc(size);
  // A null result for size 0 is not treated as a failure; ENOMEM is passed instead of errno, since
  // the allocator need not set errno.
  if (!p && size) os_fail(ENOMEM, 16497);
  return p;
}

void* mseos_realloc(void* block, size_t size) {
  void* p = msos_realloc(block, size);
  // As in mseos_malloc, only a null result for a non-zero size is reported.
  if (!p && size) os_fail(ENOMEM, 16154);
  return p;
}

void* mseos_bigmem_alloc(size_t size) {
  size_t page = page_size();
  // The bound leaves room to round size up to whole pages and add the header page without wrapping
  // around.
  if (size == 0 || size > SIZE_MAX - 2 * page) {
    os_fail(EINVAL, 16500);
    return nullptr;
  }
  // One header page plus size rounded up to whole pages: with 4096-byte pages and size 5000, (5000
  // + 4095) / 4096 = 2 pages, so length is 4096 + 8192 = 12288.
  size_t length = page + (size + page - 1) / page * page;
  void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    os_fail(errno, 16500);
    return nullptr;
  }
  *static_cast<bigmem_head*>(m) = bigmem_head{kBigmemMagic, length};
  // The caller gets the page after the header, so the address is page-aligned, which
  // mseos_bigmem_free checks.
  return static_cast<char*>(m) + page;
}

int32_t mseos_bigmem_free(void* address) {
  size_t page = page_size();
  // Only a non-null, page-aligned address can be one that mseos_bigmem_alloc returned.
  if (!address || reinterpret_cast<uintptr_t>(address) % page != 0) {
    os_fail(EINVAL, 16511);
    return 0;
  }
  bigmem_head* h = reinterpret_cast<bigmem_head*>(static_cast<char*>(address) - page);
  // An address whose preceding page lacks the magic value is refused, because the mapping length
  // stored there could not be relied on.
  if (h->magic != kBigmemMagic) {
    os_fail(EINVAL, 16511);
    return 0;
  }
  h->magic = 0;
  if (munmap(h, h->length) != 0) {
    os_fail(errno, 16511);
    return 0;
  }
  return 1;
}

int32_t mseos_mkdir(const char* path) {
  int32_t r = msos_mkdir(path);
  if (r == -1) os_fail_str(errno, 16489, path);
  return r;
}

int32_t mseos_rmdir(const char* path) {
  int32_t r = msos_rmdir(path);
  if (r == -1) os_fail_str(errno, 16490, path);
  return r;
}

int32_t mseos_unlink(const char* path) {
  int32_t r = msos_unlink(path);
  if (r == -1) os_fail_str(errno, 16477, path);
  return r;
}

int32_t mseos_rename(const char* from, const char* to) {
  int32_t r = msos_rename(from, to);
  if (r == -1) {
    mserror_seterr_os(errno ? errno : EIO);
    mserror_seterr_2arg_str(16475, from ? from : "", to ? to : "");
  }
  return r;
}

int64_t mseos_createfile(const char* path, uint32_t access, uint32_t disposition, uint32_t flags, uint32_t mode) {
  int64_t h = msos_createfile(path, access, disposition, flags, mode);
  if (h == MSOS_INVALID_HANDLE) {
    // Creating and opening report different messages: 16470 for the two create dispositions, 16473
    // for all others.
    bool create = disposition == MSOS_CREATE_NEW || disposition == MSOS_CREATE_ALWAYS;
    os_fail_str(errno, create ? 16470 : 16473, path);
  }
  return h;
}

int32_t mseos_readfile(int64_t handle, void* buffer, uint32_t n, uint32_t* done) {
  int32_t r = msos_readfile(handle, buffer, n, done);
  // A failed read resets the stack and records only 16516, with no OS cause below it.
  if (!r) mserror_reset_seterr(16516, 0);
  return r;
}

int32_t mseos_writefile(int64_t handle, const void* buffer, uint32_t n, uint32_t* done) {
  int32_t r = msos_writefile(handle, buffer, n, done);
  if (!r) os_fail(errno, 16478);
  return r;
}

int64_t mseos_setfilepointer(int64_t handle, int64_t offset, int32_t method) {
  int64_t r = msos_setfilepointer(handle, offset, method);
  if (r < 0) os_fail(errno, 16472);
  return r;
}

int32_t mseos_setendoffile(int64_t handle) {
  int32_t r = msos_setendoffile(handle);
  if (!r) os_fail(errno, 16536);
  return r;
}

int32_t mseos_closehandle(int64_t handle) {
  int32_t r = msos_closehandle(handle);
  if (!r) os_fail(errno, 16469);
  // Any non-zero result of msos_closehandle is returned as 1.
  return r ? 1 : 0;
}

int32_t mseos_set_handleinformation(int64_t handle, uint32_t mask, uint32_t flags) {
  int32_t r = msos_sethandleinformation(handle, mask, flags);
  if (!r) {
    int err = errno;
    // EBADF selects 16493, which msfio_inherit_set accepts as a handle that cannot be passed on;
    // every other errno selects 16492.
    os_fail(err, err == EBADF ? 16493 : 16492);
  }
  return r;
}

int64_t mseos_getstdhandle(uint32_t which) {
  int64_t h = msos_getstdhandle(which);
  if (h < 0) {
    // Only the OS cause is recorded, with EBADF when errno is zero, and every negative handle is
    // returned as -1.
    mserror_seterr_os(errno ? errno : EBADF);
    return -1;
  }
  return h;
}

int32_t mseos_setstdhandle(uint32_t which, int64_t handle) {
  int32_t r = msos_setstdhandle(which, handle);
  if (!r) mserror_seterr_os(errno ? errno : EBADF);
  return r;
}

int32_t mseos_spawnvp_ex(const char* program, char* const* argv, int32_t wait, const int64_t* handles, int32_t show,
                         int32_t quote) {
  int32_t r = msos_spawnvp_ex(program, argv, wait, handles, show, quote);
  if (r == -1) os_fail_str(errno, 16463, program);
  return r;
}

int32_t mseos_spawnvp_io(const char* program, char* const* argv, int32_t wait, const int64_t* handles) {
  // The io, wait and nowait forms all pass show 0 and quote 1, and differ only in wait and
  // handles.
  return mseos_spawnvp_ex(program, argv, wait, handles, 0, 1);
}

int32_t mseos_spawnvp_wait(const char* program, char* const* argv) {
  return mseos_spawnvp_ex(program, argv, 1, nullptr, 0, 1);
}

int32_t mseos_spawnvp_nowait(const char* program, char* const* argv) {
  return mseos_spawnvp_ex(program, argv, 0, nullptr, 0, 1);
}

int32_t mseos_kill(int32_t process, int32_t signal) {
  // No signal is sent: the stack is reset, 16468 is recorded with the signal and the process as
  // its two arguments, and -1 is returned for every input.
  mserror_reset();
  mserror_seterr_2arg(16468, signal, process);
  return -1;
}

}  // extern "C"
