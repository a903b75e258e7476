// The runtime's clock: the MSTIMEOFFSET shift of every time query (each setting in a fresh
// process, as the offset is read at the process start), calendar time and arithmetic.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "kvn/msgustdate.h"
#include "kvn/msos.h"
#include "kvn/mstime.h"
#include "rt_fixture.h"

namespace mstime_test {

constexpr int64_t kNano = 1000000000;

// Folds a time value into one nanosecond count so that each bound check is a single comparison.
// For example, {2, 5} gives 2000000005.
int64_t ns(const mstime_timeval& t) { return t.sec * kNano + t.nsec; }

// One MSTIMEOFFSET setting and the shifts it must cause. offset_sec is the whole-second part cut
// toward zero, as the table shows: "-1.5" gives -1 and "0.25" gives 0.
struct OffsetCase {
  const char* setting;  // nullptr: unset
  bool from_initfile;
  int64_t offset_ns;   // the shift the queries must show
  int64_t offset_sec;  // the shift of mstime_gettime (whole seconds)
};

// Runs in a child: starts with the setting and checks every offset query against the clock.
int check_offset(const OffsetCase& c) {
  kvntest::InstallDir dir;
  // The setting goes either into the init file or into the environment. A null setting writes
  // neither, so the runtime sees no offset at all.
  if (c.setting && c.from_initfile) dir.write_initfile(std::string("MSTIMEOFFSET=") + c.setting + "\n");
  if (c.setting && !c.from_initfile) setenv("MSTIMEOFFSET", c.setting, 1);
  // The offset is read when the runtime starts, so the setting must be in place before this call.
  if (msbasic_init_main(rttest::runtime_main) != 1) return 10;
  // Tolerance: the reads around the query are at most a few milliseconds apart.
  const int64_t slack = 50 * 1000000LL;
  mstime_timeval before, got, after;
  msos_get_timeval(&before);
  if (mstime_get_timeval(&got) != 0) return 11;
  msos_get_timeval(&after);
  // The query must fall between the two plain OS reads, each shifted by the offset, with slack
  // only above. For example, with "3600" the result must be at least before + 3600 * kNano
  // nanoseconds.
  if (ns(got) < ns(before) + c.offset_ns || ns(got) > ns(after) + c.offset_ns + slack) return 1;
  msos_get_local_timeval(&before);
  if (mstime_get_local_timeval(&got) != 0) return 12;
  msos_get_local_timeval(&after);
  // The same bounds apply to local time, taken against the OS's local reads.
  if (ns(got) < ns(before) + c.offset_ns || ns(got) > ns(after) + c.offset_ns + slack) return 2;
  int64_t t0 = msos_time(), stored = -1;
  int64_t t = mstime_gettime(&stored);
  int64_t t1 = msos_time();
  // The returned seconds must equal the stored ones and lie between the shifted msos_time reads,
  // so the shift is whole seconds.
  if (t != stored || t < t0 + c.offset_sec || t > t1 + c.offset_sec) return 3;
  // Without a place to store it, a later query still returns the time, and it must not go back.
  if (mstime_gettime(nullptr) < t) return 4;
  msbasic_end_main(rttest::runtime_main);
  return 0;
}

TEST(TimeOffset, ShiftsEveryQuery) {
  const OffsetCase cases[] = {
      {nullptr, false, 0, 0},
      {"", false, 0, 0},
      {"0", false, 0, 0},
      {"-1.5", false, -1500000000LL, -1},
      {"3600", false, 3600 * kNano, 3600},
      {"0.25", false, 250000000LL, 0},
      {"86400.5", true, 86400 * kNano + 500000000LL, 86400},
      {"-2", true, -2 * kNano, -2},
      {"0x10", false, 16 * kNano, 16},
  };
  for (const OffsetCase& c : cases) {
    // Each case needs its own child, because the offset is read only once per process start.
    auto r = kvntest::run_in_child([&c] { return check_offset(c); });
    EXPECT_EQ(r.exit_code, 0) << (c.setting ? c.setting : "(unset)") << (c.from_initfile ? " from the init file" : "")
                              << r.err;
  }
}

TEST(TimeOffset, EmptyEnvironmentValueHidesTheInitFile) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    dir.write_initfile("MSTIMEOFFSET=not a number\n");
    setenv("MSTIMEOFFSET", "", 1);
    // The start succeeds only if the empty environment value overrides the init file's unparsable
    // one. The NotANumber test shows that such a value makes the start return 0.
    int ok = msbasic_init_main(rttest::runtime_main);
    msbasic_end_main(rttest::runtime_main);
    return ok == 1 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(TimeOffset, NegativeOffsetNeverGoesBefore1970) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    setenv("MSTIMEOFFSET", "-1e12", 1);  // far before 1970
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    // Starting from {5, 5} proves that the query wrote the zero, rather than leaving the value
    // untouched.
    mstime_timeval tv = {5, 5};
    if (mstime_get_timeval(&tv) != 0 || tv.sec != 0 || tv.nsec != 0) return 2;
    if (mstime_gettime(nullptr) != 0) return 3;
    msbasic_end_main(rttest::runtime_main);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(TimeOffset, NotANumberIsABadValue) {
  for (const char* v : {"nan", "abc", "1.5.2", "--1"}) {
    auto r = kvntest::run_in_child([v] {
      kvntest::InstallDir dir;
      setenv("MSTIMEOFFSET", v, 1);
      // A bad value makes the start return 0, which becomes the child's exit code. The error stack
      // printed to stdout must name the value.
      int ok = msbasic_init_main(rttest::runtime_main);
      printf("%s", rttest::stack_text().c_str());
      msbasic_end_main(rttest::runtime_main);
      return ok;
    });
    EXPECT_EQ(r.exit_code, 0) << v;
    EXPECT_EQ(r.out, std::string("MS Variable 'MSTIMEOFFSET' is set to a bad value '") + v + "'") << v;
  }
}

TEST(Time, ArithmeticCarriesAndNeverGoesNegative) {
  struct Case {
    mstime_timeval a, b, sum, diff;
    int32_t cmp;
  } cases[] = {
      {{1, 500000000}, {2, 600000000}, {4, 100000000}, {0, 0}, -1},
      {{5, 0}, {2, 999999999}, {7, 999999999}, {2, 1}, 1},
      {{5, 10}, {5, 10}, {10, 20}, {0, 0}, 0},
      {{5, 20}, {5, 10}, {10, 30}, {0, 10}, 1},
      {{0, 999999999}, {0, 1}, {1, 0}, {0, 999999998}, 1},
  };
  for (const Case& c : cases) {
    mstime_timeval out;
    mstime_timeval_add(&out, &c.a, &c.b);
    EXPECT_EQ(out.sec, c.sum.sec);
    EXPECT_EQ(out.nsec, c.sum.nsec);
    mstime_timeval_sub(&out, &c.a, &c.b);
    EXPECT_EQ(out.sec, c.diff.sec);
    EXPECT_EQ(out.nsec, c.diff.nsec);
    EXPECT_EQ(mstime_timeval_cmp(&c.a, &c.b), c.cmp);
  }
  mstime_timeval t = {3, 250000000};
  EXPECT_DOUBLE_EQ(mstime_timeval_to_double(&t), 3.25);
  // 900000000 + 200000000 nanoseconds carries one second into INT64_MAX - 1 + 1. The seconds would
  // then pass INT64_MAX, so they stop there.
  mstime_timeval big = {INT64_MAX - 1, 900000000}, one = {1, 200000000}, out;
  mstime_timeval_add(&out, &big, &one);  // saturates instead of wrapping
  EXPECT_EQ(out.sec, INT64_MAX);
}

TEST(Time, LocalCalendarTime) {
  // Hour, minute and second start at -1, so the range check below also proves that they were
  // written.
  int32_t y = 0, mo = 0, d = 0, h = -1, mi = -1, s = -1;
  ASSERT_EQ(mstime_getlocal_time(&y, &mo, &d, &h, &mi, &s), 0);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  EXPECT_EQ(y, tm.tm_year + 1900);
  EXPECT_EQ(mo, tm.tm_mon + 1);
  EXPECT_TRUE(h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 61);
  // Null pointers for hour, minute and second are accepted. A null year passed to the yymmdd form
  // returns -1.
  EXPECT_EQ(mstime_getlocal_time(&y, &mo, &d, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(mstime_getlocal_yymmdd(&y, &mo, &d), 0);
  EXPECT_EQ(mstime_getlocal_yymmdd(nullptr, &mo, &d), -1);
}

TEST(Time, MonthAbbreviationsFollowTheCatalogue) {
  // The month names come from the message catalogue, so the runtime must be started first. Only
  // months 1 to 12 give a name.
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  EXPECT_STREQ(msgustdate_month_abbrev(1), "Jan");
  EXPECT_STREQ(msgustdate_month_abbrev(12), "Dec");
  EXPECT_EQ(msgustdate_month_abbrev(0), nullptr);
  EXPECT_EQ(msgustdate_month_abbrev(13), nullptr);
}

}  // namespace mstime_test
