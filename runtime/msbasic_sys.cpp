/* Atomic flags, the OS version test and the program name of the runtime. The version test
 * keeps the codes that callers written for Windows ask about; this system reports itself
 * as a current NT platform, so that "is NT" holds and every test of an old release fails. */
#include "kvn/msbasic_sys.h"

#include <string.h>

#include "kvn/mssio.h"
#include "kvn/mssp.h"

namespace {

enum platform { kWin32s = 0, kWin9x = 1, kNT = 2 };

struct os_version {
  int32_t platform, major, minor;
};
constexpr os_version kThisSystem = {kNT, 10, 0};

/* One row per code: the platform, and the major and minor versions it needs (-1: any). */
struct os_test {
  int32_t code;
  int32_t platform; /* -1: any platform */
  int32_t major, minor;
};
constexpr os_test kTests[] = {
    {1, -1, -1, -1},      {2, kWin9x, -1, -1}, {3, kNT, -1, -1},   {4, kNT, 5, -1},
    {5, kWin32s, -1, -1}, {6, kWin9x, 4, 0},   {7, kWin9x, 4, 10}, {8, kWin9x, 4, 90},
    {9, kNT, 3, -1},      {10, kNT, 4, -1},    {11, kNT, 5, 0},    {12, kNT, 5, 1},
};

}  // namespace

extern "C" {

int32_t msbasic_tset(uint32_t* flag) { return __atomic_exchange_n(flag, 1u, __ATOMIC_ACQ_REL) == 0 ? 1 : 0; }

int32_t msbasic_tset_unset(uint32_t* flag) {
  __atomic_store_n(flag, 0u, __ATOMIC_RELEASE);
  return 0;
}

int32_t msbasic_sysinfo_os_is(int32_t code) {
  const os_version& v = kThisSystem;
  for (const os_test& t : kTests) {
    if (t.code != code) continue;
    return (t.platform < 0 || t.platform == v.platform) && (t.major < 0 || t.major == v.major) &&
           (t.minor < 0 || t.minor == v.minor);
  }
  return 0;
}

int32_t msbasic_set_progname(const char* name) {
  mssio_task_streams* rec = mssio_task_streams_get();
  if (!rec) return 0;
  char* copy = nullptr;
  if (name) {
    size_t n = strlen(name) + 1;
    copy = static_cast<char*>(mssp_get(static_cast<int64_t>(n)));
    if (!copy) return 0;
    memcpy(copy, name, n);
  }
  /* The stream layer frees the record's copy when the task's streams close. */
  mssp_free(rec->progname);
  rec->progname = copy;
  return 1;
}

const char* msbasic_get_progname(void) {
  mssio_task_streams* rec = mssio_task_streams_get();
  return rec ? rec->progname : nullptr;
}

}  // extern "C"
