// Benchmark of the per-value conversion of fetched server texts into C types (not a test;
// CTest does not run it): N rows of five typical columns through msdrv_copy_data_to_user,
// as bound columns of a fetch take them. Prints nanoseconds per value for each column kind.
// Usage: kvn_convert_bench [rows]
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "statement/convert/convert_out.h"
#include "statement/types/svtype.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Column {
  const char* name;
  int svcode, ctype, buflen, scale;
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  if (rows < 1) rows = 1;
  Column cols[] = {
      {"integer -> SQL_C_LONG", SVTYPE_INTEGER, SQL_C_LONG, 4, 0, "1234567"},
      {"decimal -> SQL_C_DOUBLE", SVTYPE_DECIMAL, SQL_C_DOUBLE, 8, 2, "-12345.67"},
      {"decimal -> SQL_C_CHAR", SVTYPE_DECIMAL, SQL_C_CHAR, 32, 2, "-12345.67"},
      {"timestamp -> SQL_C_TYPE_TIMESTAMP", SVTYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 16, 6, "20240102123045123456"},
      {"varchar -> SQL_C_CHAR", 30, SQL_C_CHAR, 64, 0, "a text of some thirty-two bytes."},
      {"varchar -> SQL_C_WCHAR", 30, SQL_C_WCHAR, 128, 0, "a text of some thirty-two bytes."},
  };
  alignas(16) char buf[256];
  long sink = 0;
  for (const Column& c : cols) {
    int32_t len, used;
    msdrv_errindex idx;
    auto t0 = Clock::now();
    for (long r = 0; r < rows; r++) {
      msdrv_copy_data_to_user(nullptr, buf, c.ctype, c.buflen, &len, &used, &idx, c.text.data(),
                              static_cast<int32_t>(c.text.size()), c.svcode, c.scale, SQL_NO_TOTAL);
      sink += len + buf[0];
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(rows);
    std::printf("%-36s %8.1f ns/value\n", c.name, ns);
  }
  std::printf("(%ld rows; checksum %ld)\n", rows, sink);
  return 0;
}
