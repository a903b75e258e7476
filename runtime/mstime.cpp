/* Time of the runtime: the system clock shifted by MSTIMEOFFSET, read once at the process
 * start (so tests and installations can run "in the future" or "in the past"), and the
 * small arithmetic on time values that the network time-outs and traces use. */
#include "kvn/mstime.h"

#include <math.h>

#include "kvn/msbasic_start.h"
#include "kvn/mscv.h"
#include "kvn/mserror.h"
#include "kvn/msos.h"
#include "kvn/msvars.h"

namespace {

constexpr int32_t kNano = 1000000000;

/* The offset: sign 0 (none), 1 or -1, with the absolute value's whole seconds and
 * nanoseconds. Written only by the process start, under the init/end lock. */
struct offset_rec {
  int32_t sign;
  int64_t sec;
  int32_t nsec;
};
offset_rec g_off = {0, 0, 0};

void add_saturating(mstime_timeval* tv, int64_t sec, int32_t nsec) {
  tv->nsec += nsec;
  if (tv->nsec >= kNano) {
    tv->nsec -= kNano;
    sec++;
  }
  tv->sec = tv->sec > INT64_MAX - sec ? INT64_MAX : tv->sec + sec;
}

void apply_offset(mstime_timeval* tv) {
  if (g_off.sign > 0) {
    add_saturating(tv, g_off.sec, g_off.nsec);
  } else if (g_off.sign < 0) {
    mstime_timeval o = {g_off.sec, g_off.nsec};
    mstime_timeval r;
    mstime_timeval_sub(&r, tv, &o);
    *tv = r;
  }
}

}  // namespace

extern "C" {

/* The offset in seconds a value gives (0 for none); 0 with the error for a value the
 * start refuses. */
static int32_t parse_offset(const char* v, double* out) {
  *out = 0;
  if (!v || !*v) return 1;
  double d = 0;
  if (!mscv_flt_af(&d, v) || isnan(d)) {
    mserror_reset_seterr_1arg_str(16540, v);
    return 0;
  }
  int64_t now = msos_time();
  if (now < 0) now = 0;
  int64_t left = INT64_MAX - now;
  if (fabs(d) > static_cast<double>(left)) {
    mserror_reset_seterr_1arg(16541, left);
    return 0;
  }
  *out = d;
  return 1;
}

int32_t mstime_check_offset(const char* value) {
  double d = 0;
  return parse_offset(value, &d);
}

int32_t mstime_init(void) {
  g_off = {0, 0, 0};
  double d = 0;
  if (!parse_offset(msbasic_initfile_getvar_env("MSTIMEOFFSET"), &d)) {
    /* A start that repairs settings runs on the clock as it is. */
    if (!msbasic_repair_start()) return 0;
    mserror_reset();
    return 1;
  }
  if (d == 0) return 1;
  double a = fabs(d);
  /* a is at most a little below 2^63 here, so the conversion is exact in range. */
  int64_t whole = static_cast<int64_t>(a);
  int32_t nsec = static_cast<int32_t>((a - static_cast<double>(whole)) * kNano);
  if (nsec >= kNano) nsec = kNano - 1;
  g_off = {d > 0 ? 1 : -1, whole, nsec < 0 ? 0 : nsec};
  return 1;
}

int32_t mstime_step_init(int32_t) { return mstime_init(); }

int32_t mstime_get_timeval(mstime_timeval* tv) {
  if (!tv || msos_get_timeval(tv) != 0) return -1;
  apply_offset(tv);
  return 0;
}

int32_t mstime_get_local_timeval(mstime_timeval* tv) {
  if (!tv || msos_get_local_timeval(tv) != 0) return -1;
  apply_offset(tv);
  return 0;
}

int64_t mstime_gettime(int64_t* t) {
  int64_t now = msos_time();
  if (now < 0) return -1;
  if (g_off.sign > 0)
    now = now > INT64_MAX - g_off.sec ? INT64_MAX : now + g_off.sec;
  else if (g_off.sign < 0)
    now = now > g_off.sec ? now - g_off.sec : 0;
  if (t) *t = now;
  return now;
}

int32_t mstime_getlocal_time(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                             int32_t* second) {
  if (!year || !month || !day) return -1;
  int64_t now = msos_time();
  msos_tm tm;
  if (now < 0 || !msos_localtime_r(&now, &tm)) return -1;
  *year = tm.tm_year + 1900;
  *month = tm.tm_mon + 1;
  *day = tm.tm_mday;
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  if (second) *second = tm.tm_sec;
  return 0;
}

int32_t mstime_getlocal_yymmdd(int32_t* year, int32_t* month, int32_t* day) {
  return mstime_getlocal_time(year, month, day, nullptr, nullptr, nullptr);
}

void mstime_timeval_add(mstime_timeval* out, const mstime_timeval* a, const mstime_timeval* b) {
  mstime_timeval r = *a;
  add_saturating(&r, b->sec, b->nsec);
  *out = r;
}

void mstime_timeval_sub(mstime_timeval* out, const mstime_timeval* a, const mstime_timeval* b) {
  if (mstime_timeval_cmp(a, b) <= 0) {
    *out = {0, 0};
    return;
  }
  int64_t sec = a->sec - b->sec;
  int32_t nsec = a->nsec - b->nsec;
  if (nsec < 0) {
    nsec += kNano;
    sec--;
  }
  *out = {sec, nsec};
}

int32_t mstime_timeval_cmp(const mstime_timeval* a, const mstime_timeval* b) {
  if (a->sec != b->sec) return a->sec < b->sec ? -1 : 1;
  if (a->nsec != b->nsec) return a->nsec < b->nsec ? -1 : 1;
  return 0;
}

double mstime_timeval_to_double(const mstime_timeval* tv) {
  return static_cast<double>(tv->sec) + static_cast<double>(tv->nsec) / 1e9;
}

}  // extern "C"
