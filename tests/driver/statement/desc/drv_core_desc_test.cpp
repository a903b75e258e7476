// Descriptors and statement attributes on a connection marked connected (no server needed):
// the refusal matrix of the descriptor fields per descriptor type, the widths the value
// writers use, copies, explicit descriptor lifecycles, the services that fill and read
// records, and the statement attributes with their caps and interactions.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "bind.h"
#include "connattr.h"
#include "desc.h"
#include "drv_child.h"
#include "stmt.h"
#include "dsn_config.h"
#include "records.h"
#include "stmtattr.h"
#include "trace.h"
#include "stmt_state.h"

namespace drv_core_desc_test {

// Returns the SQLSTATE of one diagnostic record, or "" when SQLGetDiagRec does not succeed. When
// there is no record it returns SQL_NO_DATA, which also gives "", so the tables below use "" to
// mean success. The buffer holds five state characters and the NUL. The message buffer is null
// with length 0, so only the state is fetched.
std::string state_of(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec = 1) {
  SQLCHAR state[6] = {0};
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, rec, state, nullptr, nullptr, 0, &len))) return "";
  return reinterpret_cast<char*>(state);
}

// Each test gets a fresh environment and connection. The connection is given a non-null session so
// the driver's connected-only paths run without a server. Statements and descriptors are made
// through the ODBC calls and then cast to the driver's structs, so each test can check both the
// API result and the fields behind it.
class Descriptors : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    // The session points at the fixture object itself; nothing here reads through it. TearDown
    // clears it before the connection is freed, so the free sees no session.
    dbc()->session = reinterpret_cast<msdrv_request*>(this);  // stands for a server session
  }
  void TearDown() override {
    dbc()->session = nullptr;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  // Gives direct access to the connection's fields, such as the explicit descriptor list, the
  // trace file and the current catalog.
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(dbc_); }
  // Uses EXPECT rather than ASSERT because an ASSERT cannot return from a function that returns a
  // value. If the allocation fails, the test goes on with a null statement and fails at its first
  // use.
  msdrv_stmt* new_stmt() {
    SQLHANDLE s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    return static_cast<msdrv_stmt*>(s);
  }
  msdrv_desc* new_desc() {
    SQLHANDLE d = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &d), SQL_SUCCESS);
    return static_cast<msdrv_desc*>(d);
  }
  // Reads the descriptor handle a statement currently uses for one of the four descriptor
  // attributes. After an explicit descriptor is set, this is the explicit one.
  SQLHANDLE stmt_desc(msdrv_stmt* s, SQLINTEGER attr) {
    SQLHANDLE d = nullptr;
    EXPECT_EQ(SQLGetStmtAttr(s, attr, &d, 0, nullptr), SQL_SUCCESS);
    return d;
  }

  // Built before SetUp runs and destroyed after TearDown, so it lasts for the whole of each test.
  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr;
};

// A new statement must own four implicit descriptors, in the order ARD, APD, IRD, IPD. Each is
// auto-allocated, points back to its statement and starts with an array size of 1. The statement
// attributes must return those same handles.
TEST_F(Descriptors, StatementsCarryFourImplicitDescriptorsMadeInOrder) {
  msdrv_stmt* s = new_stmt();
  ASSERT_TRUE(s->ard && s->apd && s->ird && s->ipd);
  const std::pair<msdrv_desc*, int32_t> want[] = {
      {s->ard, MSDRV_DESC_ARD}, {s->apd, MSDRV_DESC_APD}, {s->ird, MSDRV_DESC_IRD}, {s->ipd, MSDRV_DESC_IPD}};
  for (auto [d, type] : want) {
    EXPECT_EQ(d->desc_desc_type, type);
    EXPECT_EQ(d->desc_alloc_type, SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(d->stmt, s);
    EXPECT_EQ(d->desc_array_size, 1u);
  }
  EXPECT_EQ(stmt_desc(s, SQL_ATTR_APP_ROW_DESC), s->ard);
  EXPECT_EQ(stmt_desc(s, SQL_ATTR_APP_PARAM_DESC), s->apd);
  EXPECT_EQ(stmt_desc(s, SQL_ATTR_IMP_ROW_DESC), s->ird);
  EXPECT_EQ(stmt_desc(s, SQL_ATTR_IMP_PARAM_DESC), s->ipd);
  // An implicit descriptor cannot be freed on its own; the refusal is HY017. The state is then
  // read from the same handle, which shows the descriptor is still alive and usable after the
  // refused free.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, s->ard), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_DESC, s->ard), "HY017");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// Each field read and set on a record of every descriptor type: "" is success.
TEST_F(Descriptors, RefusalMatrixPerDescriptorType) {
  // Every descriptor type needs a record 1 before fields can be read on it. The implementation
  // descriptors get one through msdrv_init_desc with a count of 1. The application descriptors get
  // one by setting SQL_DESC_COUNT to 1.
  msdrv_stmt* s = new_stmt();
  ASSERT_EQ(msdrv_init_desc(s, MSDRV_DESC_IRD, 0, 1), 0);
  ASSERT_EQ(msdrv_init_desc(s, MSDRV_DESC_IPD, 0, 1), 0);
  for (msdrv_desc* d : {s->ard, s->apd})
    ASSERT_EQ(SQLSetDescField(d, SQL_DESC_COUNT, SQL_DESC_COUNT, (SQLPOINTER)1, 0), SQL_SUCCESS);
  // This order (IRD, ARD, IPD, APD) is the column order of the get and set arrays in each case,
  // and desc_type_name(t + 1) labels the trace to match.
  msdrv_desc* descs[] = {s->ird, s->ard, s->ipd, s->apd};
  struct Case {
    SQLSMALLINT field;
    const char* get[4];  // IRD, ARD, IPD, APD
    const char* set[4];
    // Passed as the SQLPOINTER value to SQLSetDescField. Integer fields take it by value, and 0
    // clears a pointer field.
    intptr_t value;
  };
  const char* ok = "";
  // HY091 means the field does not exist on that descriptor type, and HY016 means an IRD record
  // cannot be changed. Among the header fields, only the status and rows-processed pointers are
  // settable on every type. The catalog name can be read on every type but set on none. Field 35
  // is refused with 07009 on every type, for both get and set.
  const Case cases[] = {
      {SQL_DESC_COUNT, {ok, ok, ok, ok}, {"HY091", ok, ok, ok}, 1},
      {SQL_DESC_ALLOC_TYPE, {ok, ok, ok, ok}, {"HY091", "HY091", "HY091", "HY091"}, 1},
      {SQL_DESC_ARRAY_SIZE, {"HY091", ok, "HY091", ok}, {"HY091", ok, "HY091", ok}, 3},
      {SQL_DESC_ARRAY_STATUS_PTR, {ok, ok, ok, ok}, {ok, ok, ok, ok}, 0},
      {SQL_DESC_BIND_OFFSET_PTR, {"HY091", ok, "HY091", ok}, {"HY091", ok, "HY091", ok}, 0},
      {SQL_DESC_BIND_TYPE, {ok, ok, ok, ok}, {"HY091", ok, "HY091", ok}, 0},
      {SQL_DESC_ROWS_PROCESSED_PTR, {ok, ok, ok, ok}, {ok, ok, ok, ok}, 0},
      {SQL_DESC_CONCISE_TYPE, {ok, ok, ok, ok}, {"HY016", ok, ok, ok}, SQL_C_LONG},
      {SQL_DESC_TYPE, {ok, ok, ok, ok}, {"HY016", ok, ok, ok}, SQL_C_LONG},
      {SQL_DESC_LENGTH, {ok, ok, ok, ok}, {"HY016", ok, ok, ok}, 10},
      {SQL_DESC_OCTET_LENGTH, {ok, ok, ok, ok}, {"HY016", ok, ok, ok}, 10},
      {SQL_DESC_PRECISION, {ok, ok, ok, ok}, {"HY016", ok, ok, ok}, 5},
      {SQL_DESC_DISPLAY_SIZE, {ok, "HY091", "HY091", "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 1},
      {SQL_DESC_NULLABLE, {ok, "HY091", ok, "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 1},
      {SQL_DESC_UNSIGNED, {ok, "HY091", ok, "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 1},
      {SQL_DESC_UPDATABLE, {ok, "HY091", "HY091", "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 1},
      {SQL_DESC_SEARCHABLE, {ok, "HY091", "HY091", "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 1},
      {SQL_DESC_PARAMETER_TYPE, {"HY091", "HY091", ok, "HY091"}, {"HY016", "HY091", ok, "HY091"}, SQL_PARAM_INPUT},
      {SQL_DESC_UNNAMED, {ok, "HY091", ok, "HY091"}, {"HY016", "HY091", ok, "HY091"}, SQL_UNNAMED},
      {SQL_DESC_DATA_PTR, {"HY091", ok, "HY091", ok}, {"HY016", ok, "HY091", ok}, 0},
      {SQL_DESC_INDICATOR_PTR, {"HY091", ok, "HY091", ok}, {"HY016", ok, "HY091", ok}, 0},
      {SQL_DESC_OCTET_LENGTH_PTR, {"HY091", ok, "HY091", ok}, {"HY016", ok, "HY091", ok}, 0},
      {SQL_DESC_TYPE_NAME, {ok, "HY091", ok, "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 0},
      {SQL_DESC_TABLE_NAME, {ok, "HY091", "HY091", "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 0},
      {SQL_DESC_SCHEMA_NAME, {ok, "HY091", "HY091", "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 0},
      {SQL_DESC_LITERAL_PREFIX, {ok, "HY091", "HY091", "HY091"}, {"HY016", "HY091", "HY091", "HY091"}, 0},
      {SQL_DESC_NAME, {ok, "HY091", ok, "HY091"}, {"HY016", "HY091", ok, "HY091"}, 0},
      {SQL_DESC_CATALOG_NAME, {ok, ok, ok, ok}, {"HY016", "HY091", "HY091", "HY091"}, 0},
      {35, {"07009", "07009", "07009", "07009"}, {"07009", "07009", "07009", "07009"}, 0},
  };
  // Both calls run on the same record 1 of each descriptor. A failed set leaves its state to be
  // read at once, before the next call replaces the diagnostics.
  for (const Case& c : cases) {
    for (int t = 0; t < 4; t++) {
      SCOPED_TRACE(testing::Message() << "field " << c.field << " on " << desc_type_name(t + 1));
      // 64 bytes holds the widest integer or pointer field and the short strings an IRD record
      // carries.
      char buf[64];
      SQLINTEGER len = 0;
      SQLRETURN rc = SQLGetDescField(descs[t], 1, c.field, buf, sizeof buf, &len);
      EXPECT_EQ(SQL_SUCCEEDED(rc) ? std::string() : state_of(SQL_HANDLE_DESC, descs[t]), c.get[t]);
      rc = SQLSetDescField(descs[t], 1, c.field, reinterpret_cast<SQLPOINTER>(c.value), 0);
      EXPECT_EQ(SQL_SUCCEEDED(rc) ? std::string() : state_of(SQL_HANDLE_DESC, descs[t]), c.set[t]);
    }
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// The width written follows the buffer length; SQLLEN fields default to their full width.
TEST_F(Descriptors, ValueWriterWidthsOnSentinelBuffers) {
  msdrv_stmt* s = new_stmt();
  SQLHANDLE ard = s->ard;
  // -2 is stored so that each narrower write can show whether the sign survives. At 2 or 4 bytes
  // it must still read back as -2.
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)(intptr_t)-2, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, (SQLPOINTER)7, 0), SQL_SUCCESS);
  // A length above 32 bits where SQLULEN has them.
  const int64_t big = sizeof(SQLULEN) > 4 ? static_cast<int64_t>(uintptr_t{1} << (sizeof(SQLULEN) * 4)) + 9 : 0x7654321;
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_LENGTH, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(big)), 0),
            SQL_SUCCESS);
  struct Case {
    SQLSMALLINT field;
    SQLINTEGER buflen;
    // Zero means the call must fail with HY090 and write nothing.
    int bytes;  // written; 0: refused with HY090
    int64_t value;
  };
  const int64_t kLenBytes = sizeof(SQLLEN);
  // A length field with buffer length 0 is written at the full SQLLEN width. Explicit widths of 8,
  // 4 and 2, and SQL_IS_INTEGER, are written at that width. Width 3 is refused. A SMALLINT field
  // such as precision defaults to 2 bytes, and 100 still writes 2, so a large buffer does not
  // widen the write. The array size is an SQLULEN field and defaults to its full width.
  const Case cases[] = {
      {SQL_DESC_OCTET_LENGTH, 0, static_cast<int>(kLenBytes), -2},
      {SQL_DESC_OCTET_LENGTH, 8, 8, -2},
      {SQL_DESC_OCTET_LENGTH, 4, 4, -2},
      {SQL_DESC_OCTET_LENGTH, SQL_IS_INTEGER, 4, -2},
      {SQL_DESC_OCTET_LENGTH, 2, 2, -2},
      {SQL_DESC_OCTET_LENGTH, 3, 0, 0},
      {SQL_DESC_LENGTH, SQL_IS_POINTER, static_cast<int>(kLenBytes), big},
      {SQL_DESC_PRECISION, 0, 2, 7},
      {SQL_DESC_PRECISION, SQL_IS_SMALLINT, 2, 7},
      {SQL_DESC_PRECISION, 4, 4, 7},
      {SQL_DESC_PRECISION, 8, 8, 7},
      {SQL_DESC_PRECISION, 100, 2, 7},
      {SQL_DESC_ARRAY_SIZE, 0, static_cast<int>(kLenBytes), 1},
      {SQL_DESC_COUNT, 0, 2, 1},
      {SQL_DESC_ALLOC_TYPE, SQL_IS_USMALLINT, 2, SQL_DESC_ALLOC_AUTO},
      {SQL_DESC_NUM_PREC_RADIX, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " buflen " << c.buflen);
    unsigned char buf[16];
    // The 0xAB sentinel shows exactly which bytes the driver wrote: the bytes past the reported
    // width must keep it.
    memset(buf, 0xAB, sizeof buf);
    // Starts at -77 so that a driver which skips writing the length cannot match any expected
    // width.
    SQLINTEGER len = -77;
    SQLRETURN rc = SQLGetDescField(ard, 1, c.field, buf, c.buflen, &len);
    if (!c.bytes) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state_of(SQL_HANDLE_DESC, ard), "HY090");
      EXPECT_EQ(buf[0], 0xAB) << "nothing written";
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(len, c.bytes);
    int64_t got = 0;
    // Each result is read back at the width the driver reported. For example, -2 written in 2
    // bytes reads as int16 -2, which proves sign extension was not needed to recover it.
    if (c.bytes == 2)
      got = *reinterpret_cast<int16_t*>(buf);
    else if (c.bytes == 4)
      got = *reinterpret_cast<int32_t*>(buf);
    else
      got = *reinterpret_cast<int64_t*>(buf);
    // The expected value is cut to the same width. The big length is only ever read at 8 bytes on
    // 64-bit builds, so it must come back whole, 4294967305.
    EXPECT_EQ(got, c.bytes == 4   ? static_cast<int32_t>(c.value)
                   : c.bytes == 2 ? static_cast<int16_t>(c.value)
                                  : c.value);
    // buf[c.bytes] is at most buf[8], inside the 16-byte buffer, and is the first byte past the
    // write.
    EXPECT_EQ(buf[c.bytes], 0xAB) << "no byte past the width";
  }
  // A buffer length of 8 is accepted for every SQLLEN field, and pointers are whole.
  SQLLEN ind = 0;
  // Buffer length 8 is accepted when setting a pointer field. Reading it back with SQL_IS_POINTER
  // must return the same address and report the full pointer size.
  ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &ind, 8), SQL_SUCCESS);
  void* p = nullptr;
  SQLINTEGER len = 0;
  ASSERT_EQ(SQLGetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &p, SQL_IS_POINTER, &len), SQL_SUCCESS);
  EXPECT_EQ(p, &ind);
  EXPECT_EQ(len, static_cast<SQLINTEGER>(sizeof(void*)));
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// Setting fields grows the record array, keeps the type pairs consistent, unbinds on later
// changes, and SQL_DESC_COUNT 0 drops all records.
TEST_F(Descriptors, FieldsSetAreStoredAndCountZeroUnbindsAll) {
  msdrv_stmt* s = new_stmt();
  SQLHANDLE ard = s->ard;
  char buf[32];
  SQLLEN len_ind = 0;
  // A record above the count is made and takes the value in the same call.
  ASSERT_EQ(SQLSetDescField(ard, 3, SQL_DESC_LENGTH, (SQLPOINTER)40, 0), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  // The count is a header field, so record 0 is passed. Record 3 was made directly, so the count
  // is 3, not 1.
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  SQLULEN length = 0;
  ASSERT_EQ(SQLGetDescField(ard, 3, SQL_DESC_LENGTH, &length, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 40u);
  // The type and its concise form follow each other; a datetime keeps its interval code.
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_TYPE_DATE, 0), SQL_SUCCESS);
  SQLSMALLINT type = 0, code = 0;
  // Return codes are not checked here. type and code start at 0, so a failed read shows up as a
  // mismatch below.
  SQLGetDescField(ard, 2, SQL_DESC_TYPE, &type, 0, nullptr);
  SQLGetDescField(ard, 2, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0, nullptr);
  EXPECT_EQ(type, SQL_DATETIME);
  EXPECT_EQ(code, SQL_CODE_DATE);
  // Setting SQL_DESC_TYPE to a non-datetime type makes the concise type follow it, the reverse of
  // the split above.
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_CHAR, 0), SQL_SUCCESS);
  SQLGetDescField(ard, 2, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr);
  EXPECT_EQ(type, SQL_C_CHAR);
  // The data pointer set last binds; a later change of another field unbinds the record.
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, buf, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, &len_ind, 0), SQL_SUCCESS);
  // desc_record is 0-based, so record 2 is at index 1.
  EXPECT_EQ(s->ard->desc_record[1].data_ptr, buf);
  EXPECT_EQ(s->ard->desc_record[1].indicator_ptr, &len_ind);
  ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)sizeof buf, 0), SQL_SUCCESS);
  EXPECT_EQ(s->ard->desc_record[1].data_ptr, nullptr);
  // SQLSetDescRec sets the lot and marks the descriptor modified.
  ASSERT_EQ(SQLSetDescRec(ard, 1, SQL_C_CHAR, 0, sizeof buf, 0, 0, buf, &len_ind, &len_ind), SQL_SUCCESS);
  EXPECT_EQ(s->ard->modified, 1);
  SQLLEN octets = 0;
  SQLCHAR name[8];
  SQLSMALLINT namelen = -1;
  // Record 4 is past the count of 3, so SQLGetDescRec answers SQL_NO_DATA rather than an error.
  ASSERT_EQ(SQLGetDescRec(ard, 1, name, sizeof name, &namelen, &type, nullptr, &octets, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_C_CHAR);
  EXPECT_EQ(octets, static_cast<SQLLEN>(sizeof buf));
  EXPECT_EQ(SQLGetDescRec(ard, 4, name, sizeof name, &namelen, &type, nullptr, &octets, nullptr, nullptr, nullptr),
            SQL_NO_DATA);
  // SQL_DESC_COUNT 0 unbinds every record.
  ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)0, 0), SQL_SUCCESS);
  EXPECT_EQ(s->ard->desc_count, 0);
  EXPECT_EQ(s->ard->desc_record, nullptr);
  EXPECT_EQ(SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, &octets, 0, nullptr), SQL_NO_DATA);
  // Shrinking and growing again gives fresh records.
  ASSERT_EQ(SQLSetDescRec(ard, 2, SQL_C_LONG, 0, 4, 0, 0, buf, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)1, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)2, 0), SQL_SUCCESS);
  EXPECT_EQ(s->ard->desc_record[1].data_ptr, nullptr);
  EXPECT_EQ(s->ard->desc_record[1].position, 2);
  // Record 0 has no record behind it.
  EXPECT_EQ(SQLSetDescRec(ard, 0, SQL_C_LONG, 0, 4, 0, 0, buf, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_DESC, ard), "07009");
  EXPECT_EQ(SQLSetDescRec(s->ird, 1, SQL_C_LONG, 0, 4, 0, 0, buf, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_DESC, s->ird), "HY016");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Descriptors, ArraySizeIsStoredAfterTheArraysGrowAndReadsBackAsSet) {
  msdrv_stmt* s = new_stmt();
  // The statement's row array size lands in the ARD's array size. It also grows the IRD's per-row
  // arrays to at least that many rows.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)10, 0), SQL_SUCCESS);
  SQLULEN size = 0;
  ASSERT_EQ(SQLGetDescField(s->ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_GE(s->ird->desc_array_alloc, 10u);
  // Lowering the size changes only the stored value. The IRD allocation stays at 10, so a later
  // growth back to 10 needs no reallocation.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)5, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(s->ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(s->ird->desc_array_alloc, 10u) << "the arrays never shrink";
  // Set on the descriptor, the statement follows.
  ASSERT_EQ(SQLSetDescField(s->ard, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)7, 0), SQL_SUCCESS);
  SQLULEN rows = 0;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rows, 7u);
  // Zero is refused with HY024, and the previous size of 7 stays in place.
  EXPECT_EQ(SQLSetDescField(s->ard, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)0, 0), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_DESC, s->ard), "HY024");
  ASSERT_EQ(SQLGetDescField(s->ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 7u);
  // A parameter set beyond the largest is cut to it (01S02), on the parameter descriptor and
  // the statement: nothing is made for sizes the driver cannot send.
  std::vector<SQLULEN> too_many = {SQLULEN{MSDRV_PARAMSET_MAX} + 1, SQLULEN{100000000}, SQLULEN{0x7FFFFFFF},
                                   SQLULEN{0xFFFFFFFFu}};
  // On 64-bit builds this also tries a value with only the top bit set, which reads as negative
  // when taken as signed. It must still be cut, not accepted.
  if (sizeof(SQLULEN) > 4) too_many.push_back(static_cast<SQLULEN>(uintptr_t{1} << (sizeof(uintptr_t) * 8 - 1)));
  for (const SQLULEN asked : too_many) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(SQLSetDescField(s->apd, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(asked), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state_of(SQL_HANDLE_DESC, s->apd), "01S02");
    ASSERT_EQ(SQLGetDescField(s->apd, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, SQLULEN{MSDRV_PARAMSET_MAX});
    // The same cap applies through the statement attribute, and it is checked directly on
    // attr.paramset_size.
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(asked), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "01S02");
    EXPECT_EQ(s->attr.paramset_size, MSDRV_PARAMSET_MAX);
  }
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  EXPECT_EQ(s->attr.paramset_size, 3);
  // Other integer attributes take only what a 32-bit field holds: the low half alone would
  // read as another value.
  if (sizeof(SQLULEN) > 4) {
    // high | 1 is 2^32 + 1 on 64-bit builds. Its low half alone reads as 1, a valid value for each
    // of these attributes, so the driver must refuse the whole value with HY024 and keep the old
    // setting.
    const uintptr_t high = uintptr_t{1} << (sizeof(uintptr_t) * 4);
    for (const SQLINTEGER attr :
         {SQL_ATTR_NOSCAN, SQL_ATTR_CURSOR_TYPE, SQL_ATTR_RETRIEVE_DATA, SQL_ATTR_ROW_BIND_TYPE}) {
      SCOPED_TRACE(attr);
      SQLULEN before = 99, after = 98;
      ASSERT_EQ(SQLGetStmtAttr(s, attr, &before, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(SQLSetStmtAttr(s, attr, reinterpret_cast<SQLPOINTER>(high | 1), 0), SQL_ERROR);
      EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "HY024");
      ASSERT_EQ(SQLGetStmtAttr(s, attr, &after, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(after, before);
    }
  }
  // A rowset beyond the largest is cut to it, on the descriptor as on the statement.
  for (const SQLULEN asked : {SQLULEN{MSDRV_ROWSET_MAX} + 1, SQLULEN{100000000}, SQLULEN{0xFFFFFFFFu}}) {
    EXPECT_EQ(SQLSetDescField(s->ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(asked), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state_of(SQL_HANDLE_DESC, s->ard), "01S02");
    ASSERT_EQ(SQLGetDescField(s->ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, SQLULEN{MSDRV_ROWSET_MAX});
    // The ARD is reset to 7 before the statement attributes are tried. This way the capped value
    // read back comes from the statement path's own cut, not from what the descriptor already
    // held.
    ASSERT_EQ(SQLSetDescField(s->ard, 0, SQL_DESC_ARRAY_SIZE, (SQLPOINTER)7, 0), SQL_SUCCESS);
    for (const SQLINTEGER attr : {SQL_ATTR_ROW_ARRAY_SIZE, SQL_ROWSET_SIZE}) {
      EXPECT_EQ(SQLSetStmtAttr(s, attr, reinterpret_cast<SQLPOINTER>(asked), 0), SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "01S02");
      ASSERT_EQ(SQLGetStmtAttr(s, attr, &rows, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(rows, SQLULEN{MSDRV_ROWSET_MAX});
    }
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Descriptors, CopyFromAnArdWithBoundColumnsToAnExplicitApd) {
  msdrv_stmt* s = new_stmt();
  SQLINTEGER col1 = 0;
  char col2[16];
  SQLLEN ind[2] = {0, 0};
  // Two ARD records are bound: a LONG with only an indicator, and a CHAR whose length and
  // indicator share ind[1].
  ASSERT_EQ(SQLSetDescRec(s->ard, 1, SQL_C_LONG, 0, 4, 0, 0, &col1, nullptr, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescRec(s->ard, 2, SQL_C_CHAR, 0, sizeof col2, 0, 0, col2, &ind[1], &ind[1]), SQL_SUCCESS);
  // A non-zero bind type selects row-wise binding with a 24-byte row. The value lives in the ARD
  // and must travel with the copy.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)24, 0), SQL_SUCCESS);
  msdrv_desc* apd = new_desc();
  msdrv_stmt* other = new_stmt();
  // Setting the explicit descriptor as another statement's APD gives it that statement, the APD
  // type and a link to that statement's IPD. These are the properties SQLCopyDesc must then leave
  // alone.
  ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_APP_PARAM_DESC, apd, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLCopyDesc(s->ard, apd), SQL_SUCCESS);
  ASSERT_EQ(apd->desc_count, 2);
  EXPECT_EQ(apd->desc_record[0].data_ptr, &col1);
  EXPECT_EQ(apd->desc_record[0].type, SQL_C_LONG);
  EXPECT_EQ(apd->desc_record[1].data_ptr, col2);
  EXPECT_EQ(apd->desc_record[1].indicator_ptr, &ind[1]);
  EXPECT_EQ(apd->desc_bind_type, 24);
  // The target keeps its own statement, type, allocation and links.
  EXPECT_EQ(apd->stmt, other);
  EXPECT_EQ(apd->desc_desc_type, MSDRV_DESC_APD);
  EXPECT_EQ(apd->desc_alloc_type, SQL_DESC_ALLOC_USER);
  EXPECT_EQ(apd->linked, other->ipd);
  EXPECT_EQ(apd->dbc, dbc());
  EXPECT_EQ(apd->modified, 1);
  // To an IRD, and from the IRD of a statement that is neither prepared nor executed: refused.
  EXPECT_EQ(SQLCopyDesc(s->ard, s->ird), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_DESC, s->ird), "HY016");
  EXPECT_EQ(SQLCopyDesc(s->ird, apd), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_DESC, apd), "HY007");
  // A statement handle as the target, or a null source, yields SQL_INVALID_HANDLE without any
  // diagnostic to read.
  EXPECT_EQ(SQLCopyDesc(s->ard, s), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLCopyDesc(nullptr, apd), SQL_INVALID_HANDLE);
  // Both statements are freed before the explicit descriptor, which detaches it first.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, apd), SQL_SUCCESS);
}

TEST_F(Descriptors, CopiedNamesAreTheTargetsOwn) {
  msdrv_stmt* s = new_stmt();
  // Two IRD records are described with the same table name. The driver keeps one shared copy of
  // equal names, as the next check shows.
  ASSERT_EQ(msdrv_init_desc(s, MSDRV_DESC_IRD, 0, 2), 0);
  ASSERT_EQ(msdrv_save_ird_field(s, 1, "id", "people", {6, 0, 0}, 0, 0), 0);
  ASSERT_EQ(msdrv_save_ird_field(s, 2, "name", "people", {30, 20, 0}, 0, 1), 0);
  EXPECT_EQ(s->ird->desc_record[0].table_name, s->ird->desc_record[1].table_name) << "equal names share one copy";
  // IRD copies need a prepared or executed statement (HY007 otherwise), so the state is set
  // directly. It is put back to none before the statement is freed.
  s->exec.state = msdrv_exec_state::prepared;
  msdrv_desc* target = new_desc();
  ASSERT_EQ(SQLCopyDesc(s->ird, target), SQL_SUCCESS);
  ASSERT_EQ(target->desc_count, 2);
  EXPECT_STREQ(target->desc_record[1].table_name, "people");
  // The target's table name must be a separate string, not the source's shared copy, so freeing
  // the source cannot leave the target pointing at released memory.
  EXPECT_NE(target->desc_record[1].table_name, s->ird->desc_record[1].table_name);
  s->exec.state = msdrv_exec_state::none;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  char buf[32];
  SQLINTEGER len = 0;
  // A table name can only be read on an IRD (see the matrix), so the target is typed as one to
  // read it after the source statement is gone.
  target->desc_desc_type = MSDRV_DESC_IRD;  // read as an IRD would be, after the source is gone
  ASSERT_EQ(SQLGetDescField(target, 2, SQL_DESC_TABLE_NAME, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_STREQ(buf, "people");
  // Restores the type a fresh explicit descriptor has (0) before it is freed.
  target->desc_desc_type = 0;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, target), SQL_SUCCESS);
}

TEST_F(Descriptors, ExplicitDescriptorLifecycles) {
  msdrv_stmt* a = new_stmt();
  msdrv_stmt* b = new_stmt();
  msdrv_desc* d = new_desc();
  // A freshly allocated explicit descriptor has no type and no statement until a statement takes
  // it.
  EXPECT_EQ(d->desc_desc_type, 0);
  EXPECT_EQ(d->stmt, nullptr);
  // Two statements share one; each uses it, and it follows the one still there.
  ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, d, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(b, SQL_ATTR_APP_ROW_DESC, d, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt_desc(a, SQL_ATTR_APP_ROW_DESC), d);
  EXPECT_EQ(d->desc_desc_type, MSDRV_DESC_ARD);
  EXPECT_EQ(d->stmt, b);
  // Freeing b moves d's statement back to a and re-links it to a's IRD.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
  EXPECT_EQ(d->stmt, a) << "no pointer to a dropped statement";
  EXPECT_EQ(d->linked, a->ird);
  // NULL and the statement's own descriptor revert to the implicit one.
  ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt_desc(a, SQL_ATTR_APP_ROW_DESC), a->ard);
  EXPECT_EQ(d->stmt, nullptr);
  ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, d, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, a->ard, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt_desc(a, SQL_ATTR_APP_ROW_DESC), a->ard);
  // Another statement's implicit descriptor, or anything that is no explicit descriptor of
  // this connection, is refused and changes nothing.
  msdrv_stmt* c = new_stmt();
  // The address of a local int, which is not a handle of any kind.
  int not_a_handle = 0x1004;
  for (void* bad : {static_cast<void*>(c->ard), static_cast<void*>(c->ird), static_cast<void*>(&not_a_handle)}) {
    // Each bad value is refused with HY017, and the statement's APD stays its own implicit one.
    EXPECT_EQ(SQLSetStmtAttr(a, SQL_ATTR_APP_PARAM_DESC, bad, 0), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, a), "HY017");
    EXPECT_EQ(stmt_desc(a, SQL_ATTR_APP_PARAM_DESC), a->apd);
  }
  // Freed while in use: every statement goes back to its own.
  ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_APP_PARAM_DESC, d, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(c, SQL_ATTR_APP_PARAM_DESC, d, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
  EXPECT_EQ(a->explicit_apd, nullptr);
  EXPECT_EQ(c->explicit_apd, nullptr);
  EXPECT_EQ(stmt_desc(c, SQL_ATTR_APP_PARAM_DESC), c->apd);
  EXPECT_EQ(dbc()->first_desc, nullptr);
  // Freed with the connection's explicit descriptors (the disconnect's step).
  msdrv_desc* e = new_desc();
  ASSERT_EQ(SQLSetStmtAttr(c, SQL_ATTR_APP_ROW_DESC, e, 0), SQL_SUCCESS);
  // This frees every explicit descriptor on the connection and detaches any statement using one,
  // so c's explicit ARD is cleared as well.
  msdrv_free_explicit_descs(dbc());
  EXPECT_EQ(c->explicit_ard, nullptr);
  EXPECT_EQ(dbc()->first_desc, nullptr);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, a), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, c), SQL_SUCCESS);
  // One left for the connection's release to free.
  new_desc();
}

TEST_F(Descriptors, ServerDescriptionsFillTheImplementationDescriptors) {
  msdrv_stmt* s = new_stmt();
  // The current catalog is copied into each IRD record's catalog name when the record is
  // described.
  strcpy(dbc()->current_catalog, "kvn");
  ASSERT_EQ(msdrv_init_desc(s, MSDRV_DESC_IRD, 0, 3), 0);
  const std::string long_name(60, 'c');
  // A 60-character name is stored cut to 39 characters. The code passed as 1001 reads back as 6.
  ASSERT_EQ(msdrv_save_ird_field(s, 1, long_name.c_str(), "t", {1001, 0, 0}, 0, 0), 0);
  ASSERT_EQ(msdrv_save_ird_field(s, 2, "blob", "t", {16, 0, 500}, 0, 1), 0);
  // A record past the count of 3, and a type code the driver's table lacks, each return -1 and
  // leave the records untouched.
  EXPECT_EQ(msdrv_save_ird_field(s, 4, "x", "t", {6, 0, 0}, 0, 0), -1) << "beyond the count";
  EXPECT_EQ(msdrv_save_ird_field(s, 3, "x", "t", {99, 0, 0}, 0, 0), -1) << "a type the table does not know";
  const msdrv_desc_rec* r = s->ird->desc_record;
  EXPECT_EQ(r[0].sv_code, 6u) << "extended codes are stored with their base code";
  EXPECT_EQ(std::string(r[0].name), long_name.substr(0, 39));
  EXPECT_EQ(r[0].type, SQL_INTEGER);
  EXPECT_EQ(r[0].is_unsigned, 0);
  EXPECT_EQ(r[1].is_unsigned, 1);
  EXPECT_STREQ(r[1].catalog_name, "kvn");
  char buf[8];
  SQLINTEGER len = 0;
  ASSERT_EQ(SQLGetDescField(s->ird, 2, SQL_DESC_LITERAL_PREFIX, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_STREQ(buf, "") << "binary data takes no quote";
  ASSERT_EQ(SQLGetDescField(s->ird, 2, SQL_DESC_TYPE_NAME, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_STREQ(buf, "bulk");
  // A 4-byte buffer holds "ccc" and the NUL, so the result is SQL_SUCCESS_WITH_INFO. The length
  // still reports the full 39 characters, so the caller knows how large a buffer to pass again.
  ASSERT_EQ(SQLGetDescField(s->ird, 1, SQL_DESC_NAME, buf, 4, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "ccc");
  EXPECT_EQ(len, 39);
  SQLWCHAR wide[8];
  // The wide call reports its length in bytes. The base table name "t" is one UTF-16 unit, so the
  // length is 2.
  ASSERT_EQ(SQLGetDescFieldW(s->ird, 2, SQL_DESC_BASE_TABLE_NAME, wide, sizeof wide, &len), SQL_SUCCESS);
  EXPECT_EQ(wide[0], u't');
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(len, 2) << "bytes";
  // Describe information.
  char name[64], table[8];
  int16_t namelen = 0, tablelen = 0, type = 0, scale = 0, nullable = 0, code = 0;
  SQLULEN size = 0;
  uint32_t svsize = 0;
  // The null arguments with length 0 skip the fields this check does not need. The call returns 0
  // on success.
  ASSERT_EQ(msdrv_get_descinfo(s->ird, 2, name, sizeof name, &namelen, nullptr, 0, nullptr, table, sizeof table,
                               &tablelen, &type, &size, &scale, &nullable, &code, &svsize),
            0);
  EXPECT_STREQ(name, "blob");
  EXPECT_EQ(size, 500u) << "long types report their length";
  EXPECT_EQ(nullable, 1);
  // Row status, bookmarks and rows processed.
  SQLUSMALLINT status[5];
  SQLULEN fetched = 99;
  // The array size is 5, so rows 1 to 5 are valid for the row status and bookmark services. Row 6
  // is refused with -1.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)5, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  // Clears every IRD row status first, so rows 3 to 5, which are never set, reach the user's array
  // as SQL_ROW_NOROW.
  msdrv_clear_ird_row_status(s);
  EXPECT_EQ(msdrv_set_ird_row_status(s, 1, MSDRV_ROW_SUCCESS), 0);
  EXPECT_EQ(msdrv_set_ird_row_status(s, 2, SQL_ROW_SUCCESS_WITH_INFO), 0);
  EXPECT_EQ(msdrv_set_ird_row_status(s, 6, MSDRV_ROW_SUCCESS), -1);
  // Copies the IRD statuses into the array set through SQL_ATTR_ROW_STATUS_PTR. Row 1's driver
  // status must come out as SQL_ROW_SUCCESS.
  msdrv_copy_ird_status_to_user(s);
  const SQLUSMALLINT want[] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO, SQL_ROW_NOROW, SQL_ROW_NOROW, SQL_ROW_NOROW};
  EXPECT_EQ(memcmp(status, want, sizeof want), 0);
  EXPECT_EQ(msdrv_set_bookmark(s, 5, 77), 0);
  uint32_t mark = 0;
  EXPECT_EQ(msdrv_get_bookmark(s, 5, &mark), 0);
  EXPECT_EQ(mark, 77u);
  EXPECT_EQ(msdrv_set_bookmark(s, 6, 1), -1);
  // Writes the row count to the SQL_ATTR_ROWS_FETCHED_PTR target, which replaces the initial 99.
  msdrv_set_row_processd_number(s, 2);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// Every writer of a descriptor's records or count gives it a stamp it never had (the column
// plan is kept only while the stamps it was made from are there): each writer in turn, and the
// stamp after it is new.
TEST_F(Descriptors, EveryWriterOfRecordsGivesANewStamp) {
  msdrv_stmt* s = new_stmt();
  msdrv_desc* own = new_desc();
  SQLINTEGER target = 0, first = 0;
  SQLLEN ind = 0;
  // Records made first: each writer below changes records that are there (no growth, which
  // stamps on its own).
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &first, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &first, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescRec(own, 2, SQL_C_SLONG, 0, 4, 0, 0, &first, &ind, &ind), SQL_SUCCESS);
  msdrv_desc* copy = new_desc();
  ASSERT_EQ(SQLCopyDesc(s->ard, copy), SQL_SUCCESS);
  // Compared with SQL_SUCCESS while other calls of msdrv_init_desc compare with 0. Both are zero.
  ASSERT_EQ(msdrv_init_desc(s, MSDRV_DESC_IRD, 0, 3), SQL_SUCCESS);
  // Each writer names the descriptor to watch and performs one write. The selector receives the
  // statement and the explicit descriptor; it returns null for SQLCopyDesc, whose target (copy)
  // the loop watches instead.
  const struct {
    const char* name;
    msdrv_desc* (*desc)(msdrv_stmt*, msdrv_desc*);
    std::function<void(msdrv_stmt*, msdrv_desc*)> write;
  } kWriters[] = {
      {"SQLBindCol", [](msdrv_stmt* st, msdrv_desc*) { return st->ard; },
       [&](msdrv_stmt* st, msdrv_desc*) { ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, &target, 0, &ind), SQL_SUCCESS); }},
      {"SQLFreeStmt(SQL_UNBIND)", [](msdrv_stmt* st, msdrv_desc*) { return st->ard; },
       [](msdrv_stmt* st, msdrv_desc*) { ASSERT_EQ(SQLFreeStmt(st, SQL_UNBIND), SQL_SUCCESS); }},
      {"SQLBindParameter", [](msdrv_stmt* st, msdrv_desc*) { return st->apd; },
       [&](msdrv_stmt* st, msdrv_desc*) {
         ASSERT_EQ(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &target, 0, &ind),
                   SQL_SUCCESS);
       }},
      {"SQLFreeStmt(SQL_RESET_PARAMS)", [](msdrv_stmt* st, msdrv_desc*) { return st->ipd; },
       [](msdrv_stmt* st, msdrv_desc*) { ASSERT_EQ(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS); }},
      {"SQLSetDescField", [](msdrv_stmt*, msdrv_desc* d) { return d; },
       [](msdrv_stmt*, msdrv_desc* d) {
         ASSERT_EQ(SQLSetDescField(d, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_SLONG, 0), SQL_SUCCESS);
       }},
      {"SQLSetDescRec", [](msdrv_stmt*, msdrv_desc* d) { return d; },
       [&](msdrv_stmt*, msdrv_desc* d) {
         ASSERT_EQ(SQLSetDescRec(d, 2, SQL_C_SLONG, 0, 4, 0, 0, &target, &ind, &ind), SQL_SUCCESS);
       }},
      {"SQLCopyDesc", [](msdrv_stmt*, msdrv_desc*) { return static_cast<msdrv_desc*>(nullptr); },
       [&](msdrv_stmt* st, msdrv_desc*) { ASSERT_EQ(SQLCopyDesc(st->ard, copy), SQL_SUCCESS); }},
      {"a result described (msdrv_init_desc)", [](msdrv_stmt* st, msdrv_desc*) { return st->ird; },
       [](msdrv_stmt* st, msdrv_desc*) { ASSERT_EQ(msdrv_init_desc(st, MSDRV_DESC_IRD, 0, 3), SQL_SUCCESS); }},
      {"a column described (save_desc_field)", [](msdrv_stmt* st, msdrv_desc*) { return st->ird; },
       [](msdrv_stmt* st, msdrv_desc*) {
         ASSERT_EQ(msdrv_save_ird_field(st, 1, "c", "t", {6, 0, 0}, 0, 0), 0);
       }},
      {"records grown (resize_desc_rec)", [](msdrv_stmt*, msdrv_desc* d) { return d; },
       [](msdrv_stmt*, msdrv_desc* d) { ASSERT_NE(resize_desc_rec(d, 5), nullptr); }},
      {"records freed (desc_free_records)", [](msdrv_stmt*, msdrv_desc* d) { return d; },
       [](msdrv_stmt*, msdrv_desc* d) { desc_free_records(d); }},
  };
  // The writers run in table order on the same statement and descriptors. Freeing own's records
  // comes last, so no earlier writer meets an empty array and has to grow it.
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.name);
    msdrv_desc* d = w.desc(s, own);
    if (!d) d = copy;
    const auto before = d->stamp;
    w.write(s, own);
    // The stamp is read just before and just after each write, so only that writer's change is
    // measured.
    EXPECT_NE(d->stamp, before) << "a writer that leaves the stamp lets a stale column plan read the records";
  }
  // A new descriptor's stamp is no other's.
  msdrv_desc* other = new_desc();
  // Stamps are not reused between descriptors, so a column plan built for one descriptor cannot
  // match another.
  EXPECT_NE(other->stamp, own->stamp);
}

TEST_F(Descriptors, WideNamesOfParameterRecords) {
  msdrv_stmt* s = new_stmt();
  const std::u16string name = u"naïve_漢";
  // The UTF-16 name has 7 units. It is stored narrow as UTF-8, where ï takes two bytes and 漢
  // three.
  ASSERT_EQ(SQLSetDescFieldW(s->ipd, 1, SQL_DESC_NAME, (SQLPOINTER)name.c_str(), SQL_NTS), SQL_SUCCESS);
  EXPECT_STREQ(s->ipd->desc_record[0].name, "na\xc3\xafve_\xe6\xbc\xa2");
  SQLWCHAR buf[16];
  SQLSMALLINT len = 0, type = 0;
  // SQLGetDescRecW counts its buffer and length in characters. A 16-character buffer holds the
  // whole name, and the length is 7.
  ASSERT_EQ(SQLGetDescRecW(s->ipd, 1, buf, 16, &len, &type, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(len, 7) << "characters";
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf)), name);
  // A 4-character buffer holds 3 characters and the NUL, so the result is SQL_SUCCESS_WITH_INFO.
  ASSERT_EQ(SQLGetDescRecW(s->ipd, 1, buf, 4, &len, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf)), u"naï");
  SQLINTEGER bytes = 0;
  // SQLGetDescFieldW reports bytes instead: 7 units times 2 bytes is 14.
  ASSERT_EQ(SQLGetDescFieldW(s->ipd, 1, SQL_DESC_NAME, buf, sizeof buf, &bytes), SQL_SUCCESS);
  EXPECT_EQ(bytes, 14);
  // An unnamed parameter, and the name of an application descriptor: refused.
  ASSERT_EQ(SQLSetDescFieldW(s->ipd, 1, SQL_DESC_NAME, nullptr, 0), SQL_SUCCESS);
  SQLSMALLINT unnamed = 0;
  ASSERT_EQ(SQLGetDescField(s->ipd, 1, SQL_DESC_UNNAMED, &unnamed, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(unnamed, SQL_UNNAMED);
  EXPECT_EQ(SQLSetDescFieldW(s->apd, 1, SQL_DESC_NAME, (SQLPOINTER)name.c_str(), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_DESC, s->apd), "HY091");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Descriptors, UnbindFreesTheRowDescriptorsRecords) {
  msdrv_stmt* s = new_stmt();
  SQLINTEGER v = 0;
  // Record 2 makes the count 2, and row-wise binding with an 8-byte row is set, so the unbind has
  // both records and a bind type to clear.
  ASSERT_EQ(SQLSetDescRec(s->ard, 2, SQL_C_LONG, 0, 4, 0, 0, &v, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)8, 0), SQL_SUCCESS);
  // SQL_UNBIND must drop the ARD's records and reset its bind type. The statement attribute reads
  // the ARD, so it reports 0 too.
  ASSERT_EQ(msdrv_freestmt(s, SQL_UNBIND, 0), SQL_SUCCESS);
  EXPECT_EQ(s->ard->desc_count, 0);
  EXPECT_EQ(s->ard->desc_bind_type, 0);
  SQLULEN bind_type = 9;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, &bind_type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(bind_type, 0u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Descriptors, TracedCallsWriteTheirLinesToTheConnectionsLog) {
  const std::string tmp = kvntest::make_temp_dir("desc_trace");
  const std::string name = tmp + "/t";
  // Trace level 3 is used. The file actually opened is read back from the connection rather than
  // built from the name passed.
  trace_set_file(dbc(), name.c_str(), 3);
  ASSERT_NE(dbc()->trace_file, nullptr);
  // The path is copied while tracing is on, because the log is read only after
  // trace_set_file(nullptr, 0) has turned tracing off.
  const std::string file = dbc()->trace_file;
  msdrv_stmt* s = new_stmt();
  SQLLEN offset = 5;
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescRec(s->ard, 1, SQL_C_LONG, 0, 4, 0, 0, &offset, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLCopyDesc(s->ard, s->apd), SQL_SUCCESS);
  ASSERT_EQ(msdrv_init_desc(s, MSDRV_DESC_IRD, 0, 1), 0);
  ASSERT_EQ(msdrv_save_ird_field(s, 1, "id", "t", {6, 0, 0}, 0, 0), 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  trace_set_file(dbc(), nullptr, 0);
  const std::string log = kvntest::read_file(file);
  // Each fragment must appear somewhere in the log. Tracing covers the attribute setter, the
  // descriptor record setter, the copy, the IRD describe and the free. The whole log is printed on
  // failure.
  for (const char* line :
       {"[msdrv_set_stmtattr]", "row_bind_offset_ptr=0x0000", "(5)", "SQL_ATTR_CURSOR_TYPE = 3", "[msdrv_set_descrec]",
        "[msdrv_copy_desc]", "desc_count=(1 0)", "[save_desc_field]", "POS=1 COL(id)BASE(t)", "[msdrv_freedesc]"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  kvntest::remove_tree(tmp);
}

// Parameters bound through descriptors: each row's own address and length.
TEST_F(Descriptors, ParameterRowsUseTheirOwnAddressesAndLengths) {
  msdrv_stmt* s = new_stmt();
  // The IPD gets two records: a VARCHAR of 10 and an INTEGER.
  ASSERT_EQ(msdrv_init_desc(s, MSDRV_DESC_IPD, 0, 2), 0);
  ASSERT_EQ(SQLSetDescRec(s->ipd, 1, SQL_VARCHAR, 0, 10, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescRec(s->ipd, 2, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // Binding is column-wise, the default, so row r of parameter 1 is at text[r], 8 bytes apart, and
  // row r of parameter 2 is at nums[r].
  char text[3][8] = {"abc", "de\0fg", "xyz"};
  // SQL_NTS means the length is taken from the string: "abc" gives 3. An explicit 5 keeps the
  // embedded NUL in "de\0fg". SQL_NULL_DATA comes back as -1.
  SQLLEN text_len[3] = {SQL_NTS, 5, SQL_NULL_DATA};
  SQLINTEGER nums[3] = {1, 2, 3};
  // SQL_LEN_DATA_AT_EXEC(10) is -110. It must come back as -2, the value of SQL_DATA_AT_EXEC.
  // Indicators of 0 on the fixed-size integer give a length of 0.
  SQLLEN num_ind[3] = {0, SQL_LEN_DATA_AT_EXEC(10), 0};
  ASSERT_EQ(SQLSetDescRec(s->apd, 1, SQL_C_CHAR, 0, 8, 0, 0, text, text_len, text_len), SQL_SUCCESS);
  // Record 2 has no length pointer, so the length comes only from the indicator array.
  ASSERT_EQ(SQLSetDescRec(s->apd, 2, SQL_C_LONG, 0, 4, 0, 0, nums, nullptr, num_ind), SQL_SUCCESS);
  struct Case {
    int param, row;
    void* data;
    SQLLEN length;
  };
  const Case cases[] = {{1, 0, text[0], 3},  {1, 1, text[1], 5},   {1, 2, text[2], -1},
                        {2, 0, &nums[0], 0}, {2, 1, &nums[1], -2}, {2, 2, &nums[2], 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "param " << c.param << " row " << c.row);
    int16_t ptype, ctype, sqltype, concise, code, prec, scale;
    SQLLEN length = 99;
    void* p = msdrv_desc_param_data(s->apd, s->ipd, c.param, c.row, &ptype, &ctype, &sqltype, &concise, &code, &prec,
                                    &scale, &length);
    EXPECT_EQ(p, c.data);
    EXPECT_EQ(length, c.length);
  }
  // Parameter 3 is past the count of 2. The function returns null, posts 07009 on the APD, and
  // accepts null output pointers.
  EXPECT_EQ(msdrv_desc_param_data(s->apd, s->ipd, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
            nullptr);
  EXPECT_EQ(state_of(SQL_HANDLE_DESC, s->apd), "07009");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// ------------------------------------------------------------------ statement attributes

TEST_F(Descriptors, IntegerAttributesAreWrittenAtTheWidthOfSqlulen) {
  msdrv_stmt* s = new_stmt();
  // Sets a non-default value on the statement, so at least one attribute read below is a value set
  // rather than a default.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)4, 0), SQL_SUCCESS);
  for (SQLINTEGER attr : {SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_MAX_ROWS, SQL_ATTR_QUERY_TIMEOUT, SQL_ATTR_CONCURRENCY,
                          SQL_ATTR_KEYSET_SIZE, SQL_ATTR_METADATA_ID}) {
    SCOPED_TRACE(attr);
    unsigned char buf[16];
    memset(buf, 0xAB, sizeof buf);
    SQLINTEGER len = 0;
    // Buffer length 0 makes each integer attribute a full SQLULEN write. The bytes from 4 up must
    // be zero, because these values are small. The first byte past the width must keep the
    // sentinel.
    ASSERT_EQ(SQLGetStmtAttr(s, attr, buf, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(len, static_cast<SQLINTEGER>(sizeof(SQLULEN)));
    // The loop runs only where SQLULEN is wider than 4 bytes.
    for (size_t i = 4; i < sizeof(SQLULEN); i++) EXPECT_EQ(buf[i], 0) << "high bytes written";
    EXPECT_EQ(buf[sizeof(SQLULEN)], 0xAB);
  }
  SQLUINTEGER narrow = 0;
  SQLINTEGER len = 0;
  // SQL_IS_UINTEGER narrows the write to 4 bytes for a caller that passes a 32-bit variable.
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, &narrow, SQL_IS_UINTEGER, &len), SQL_SUCCESS);
  EXPECT_EQ(narrow, 4u);
  EXPECT_EQ(len, 4);
  // An attribute number the driver does not know is refused with HY092.
  EXPECT_EQ(SQLGetStmtAttr(s, 12345, &narrow, 0, &len), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "HY092");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// Every attribute an application sets reads back as set: the array, offset and status
// pointers (the descriptor header fields they stand for), the parameter set size, bookmarks
// and cursor simulation; and what a fresh statement holds before any is set.
TEST_F(Descriptors, EveryAttributeAnApplicationSetsReadsBack) {
  SQLUSMALLINT statuses[4], operations[4];
  SQLULEN processed = 0;
  SQLLEN offset = 0;
  char bookmark[8] = {};
  // The cases run in order on one statement. Where an attribute appears twice, the second case's
  // initial value is what the first one set.
  struct Case {
    SQLINTEGER attr;
    uintptr_t initial;  // a fresh statement's value
    uintptr_t set;      // set, then read back
    uintptr_t read;
  };
  const auto p = [](const void* v) { return reinterpret_cast<uintptr_t>(v); };
  const Case cases[] = {
      {SQL_ATTR_PARAMSET_SIZE, 1, 3, 3},
      {SQL_ATTR_PARAMS_PROCESSED_PTR, 0, p(&processed), p(&processed)},
      {SQL_ATTR_PARAM_STATUS_PTR, 0, p(statuses), p(statuses)},
      {SQL_ATTR_PARAM_BIND_OFFSET_PTR, 0, p(&offset), p(&offset)},
      {SQL_ATTR_PARAM_OPERATION_PTR, 0, p(operations), p(operations)},
      {SQL_ATTR_ROW_STATUS_PTR, 0, p(statuses), p(statuses)},
      {SQL_ATTR_ROWS_FETCHED_PTR, 0, p(&processed), p(&processed)},
      {SQL_ATTR_ROW_BIND_OFFSET_PTR, 0, p(&offset), p(&offset)},
      {SQL_ATTR_ROW_OPERATION_PTR, 0, p(operations), p(operations)},
      {SQL_ATTR_FETCH_BOOKMARK_PTR, 0, p(bookmark), p(bookmark)},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, SQL_UB_VARIABLE, SQL_UB_VARIABLE},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_UB_ON, SQL_UB_ON},
      {SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, SQL_SC_TRY_UNIQUE, SQL_SC_TRY_UNIQUE},
      // Cleared again: a null pointer reads back as null.
      {SQL_ATTR_ROW_STATUS_PTR, p(statuses), 0, 0},
  };
  msdrv_stmt* s = new_stmt();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    // The sentinel means a read that writes nothing, or only part of the value, fails the initial
    // check.
    SQLULEN v = 0xABABABAB;
    SQLINTEGER len = 0;
    // Every read uses buffer length 0, so every value is reported at the full SQLULEN width,
    // pointers included.
    ASSERT_EQ(SQLGetStmtAttr(s, c.attr, &v, 0, &len), SQL_SUCCESS) << state_of(SQL_HANDLE_STMT, s);
    EXPECT_EQ(v, c.initial);
    EXPECT_EQ(len, static_cast<SQLINTEGER>(sizeof(SQLULEN)));
    ASSERT_EQ(SQLSetStmtAttr(s, c.attr, reinterpret_cast<SQLPOINTER>(c.set), 0), SQL_SUCCESS)
        << state_of(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLGetStmtAttr(s, c.attr, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, c.read);
  }
  // An explicit descriptor's header answers for the statement while it is set.
  SQLHANDLE ard = nullptr;
  // A fresh explicit ARD has no bind offset pointer. The statement's own ARD already holds &offset
  // from the cases above, so the two can be told apart.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc(), &ard), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
  SQLULEN v = 1;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_BIND_OFFSET_PTR, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 0u) << "the explicit descriptor's, not the statement's own";
  // While the explicit descriptor is set, the statement attribute writes to it, and its own header
  // field then holds the address.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, p(&offset));
  // An unknown simulate-cursor value is refused with HY024.
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_SIMULATE_CURSOR, reinterpret_cast<SQLPOINTER>(7), 0), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "HY024");
  // The statement is freed before the explicit descriptor it uses.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, ard), SQL_SUCCESS);
}

TEST_F(Descriptors, CursorAttributesMoveTogether) {
  struct Step {
    SQLINTEGER attr;
    intptr_t value;
    SQLRETURN rc;
    const char* state;
    // The four read-back values expected after each step, whether the step succeeded or not. A
    // refused step must leave all four as they were.
    int32_t cursor_type, concurrency, sensitivity, scrollable;  // after the step
  };
  // Reading the steps in order: a static cursor starts read-only and insensitive. Lock concurrency
  // makes it sensitive. Asking for sensitivity picks a type and concurrency to match.
  // Non-scrollable means forward-only, and scrollable moves it to keyset-driven. A dynamic cursor
  // becomes keyset-driven with 01S02. Forward-only clears scrollable.
  const Step steps[] = {
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, "", SQL_CURSOR_STATIC, 1, 1, 1},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS, "", SQL_CURSOR_STATIC, 2, 2, 1},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, "", SQL_CURSOR_STATIC, 2, 2, 1},
      {SQL_ATTR_CURSOR_TYPE, 4, SQL_ERROR, "01S02", SQL_CURSOR_STATIC, 2, 2, 1},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, SQL_SUCCESS, "", SQL_CURSOR_STATIC, 1, 1, 1},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, SQL_SUCCESS, "", SQL_CURSOR_KEYSET_DRIVEN, 2, 2, 1},
      {SQL_ATTR_CURSOR_SENSITIVITY, 7, SQL_ERROR, "HY024", SQL_CURSOR_KEYSET_DRIVEN, 2, 2, 1},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, SQL_SUCCESS, "", SQL_CURSOR_FORWARD_ONLY, 2, 2, 0},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_SUCCESS, "", SQL_CURSOR_KEYSET_DRIVEN, 2, 2, 1},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, SQL_SUCCESS, "", SQL_CURSOR_KEYSET_DRIVEN, 1, 1, 1},
      {SQL_ATTR_CONCURRENCY, 5, SQL_ERROR, "HY024", SQL_CURSOR_KEYSET_DRIVEN, 1, 1, 1},
      // No dynamic cursor: a keyset cursor stands in, said with 01S02.
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CURSOR_KEYSET_DRIVEN, 1, 1, 1},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, SQL_SUCCESS, "", SQL_CURSOR_FORWARD_ONLY, 1, 1, 0},
  };
  msdrv_stmt* s = new_stmt();
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << "attr " << st.attr << " = " << st.value);
    EXPECT_EQ(SQLSetStmtAttr(s, st.attr, reinterpret_cast<SQLPOINTER>(st.value), 0), st.rc);
    // The state is checked only for steps that do not return SQL_SUCCESS, so a refusal or a
    // substitution has to post the expected state.
    if (st.rc != SQL_SUCCESS) EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), st.state);
    // The return codes of the four reads are not checked. Zeroing v means a failed read shows up
    // as a mismatch.
    SQLULEN v[4] = {};
    SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &v[0], 0, nullptr);
    SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &v[1], 0, nullptr);
    SQLGetStmtAttr(s, SQL_ATTR_CURSOR_SENSITIVITY, &v[2], 0, nullptr);
    SQLGetStmtAttr(s, SQL_ATTR_CURSOR_SCROLLABLE, &v[3], 0, nullptr);
    EXPECT_EQ(v[0], static_cast<SQLULEN>(st.cursor_type));
    EXPECT_EQ(v[1], static_cast<SQLULEN>(st.concurrency));
    EXPECT_EQ(v[2], static_cast<SQLULEN>(st.sensitivity));
    EXPECT_EQ(v[3], static_cast<SQLULEN>(st.scrollable));
  }
  // With a cursor open, neither the type nor the concurrency changes.
  s->cursor.state = MSDRV_CURSOR_SERVER;
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "24000");
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0), SQL_ERROR);
  s->cursor.state = MSDRV_CURSOR_CLOSED;
  // Bookmarks: accepted before a prepare, refused after.
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_ON, 0), SQL_SUCCESS);
  EXPECT_EQ(s->attr.use_bookmarks, 2);
  // Once the statement is prepared, bookmarks can no longer be switched: the refusal is HY011. The
  // state is put back to none afterward.
  s->exec.state = msdrv_exec_state::prepared;
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_OFF, 0), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "HY011");
  s->exec.state = msdrv_exec_state::none;
  // The row number needs a fetch of a select.
  SQLLEN row = 0;
  // SQL_ATTR_ROW_NUMBER without a query gives HY010. With a query but no fetched row it gives
  // 24000.
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "HY010");
  s->exec.last_action = msdrv_result_kind::query;
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "24000");
  s->exec.last_action = msdrv_result_kind::none;
  // Need-data pending refuses every attribute.
  s->dae.need_data = 1;
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_NOSCAN, (SQLPOINTER)1, 0), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "HY010");
  s->dae.need_data = 0;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Descriptors, AttributesSetTheDescriptorFields) {
  msdrv_stmt* s = new_stmt();
  SQLUSMALLINT ops[2], status[2];
  SQLLEN offset = 0;
  SQLULEN processed = 0;
  struct Case {
    SQLINTEGER attr;
    void* value;
    msdrv_desc* desc;
    SQLSMALLINT field;
  };
  // Each statement attribute is the header field of one descriptor. Row operations go to the ARD's
  // status array, row status to the IRD's, parameter operations to the APD's and parameter status
  // to the IPD's. Rows fetched and parameters processed fill the rows-processed field of the IRD
  // and the IPD. The parameter set size is the APD's array size.
  const Case cases[] = {
      {SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<void*>(16), s->ard, SQL_DESC_BIND_TYPE},
      {SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, s->ard, SQL_DESC_BIND_OFFSET_PTR},
      {SQL_ATTR_ROW_OPERATION_PTR, ops, s->ard, SQL_DESC_ARRAY_STATUS_PTR},
      {SQL_ATTR_ROW_STATUS_PTR, status, s->ird, SQL_DESC_ARRAY_STATUS_PTR},
      {SQL_ATTR_ROWS_FETCHED_PTR, &processed, s->ird, SQL_DESC_ROWS_PROCESSED_PTR},
      {SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<void*>(12), s->apd, SQL_DESC_BIND_TYPE},
      {SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, s->apd, SQL_DESC_BIND_OFFSET_PTR},
      {SQL_ATTR_PARAM_OPERATION_PTR, ops, s->apd, SQL_DESC_ARRAY_STATUS_PTR},
      {SQL_ATTR_PARAM_STATUS_PTR, status, s->ipd, SQL_DESC_ARRAY_STATUS_PTR},
      {SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, s->ipd, SQL_DESC_ROWS_PROCESSED_PTR},
      {SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<void*>(3), s->apd, SQL_DESC_ARRAY_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    ASSERT_EQ(SQLSetStmtAttr(s, c.attr, c.value, 0), SQL_SUCCESS);
    void* got = nullptr;
    // SQL_IS_POINTER reads each field at pointer width, so integer fields such as bind types and
    // the set size compare whole against the value set.
    ASSERT_EQ(SQLGetDescField(c.desc, 0, c.field, &got, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, c.value);
  }
  // With an explicit ARD set, the attributes reach it.
  msdrv_desc* d = new_desc();
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, d, 0), SQL_SUCCESS);
  // With the explicit ARD in place, the row array size is written to that descriptor, not to the
  // statement's implicit one.
  ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)6, 0), SQL_SUCCESS);
  EXPECT_EQ(d->desc_array_size, 6u);
  // Freeing the statement detaches the explicit descriptor, which then has to be freed on its own.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  EXPECT_EQ(d->stmt, nullptr);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

TEST_F(Descriptors, DataSourceLimitsCapMaxRowsAndQueryTimeout) {
  // The limits are stored before the statement is allocated, so the new statement starts at them:
  // 100 rows and 30 seconds.
  conn_attrs_set(conn_attrs_of(dbc()), MSDRV_KEY_MAX_ROWS, "100");
  conn_attrs_set(conn_attrs_of(dbc()), MSDRV_KEY_QUERY_TIMEOUT, "30");
  msdrv_stmt* s = new_stmt();
  struct Case {
    SQLINTEGER attr;
    intptr_t value;
    SQLRETURN rc;
    SQLULEN after;
  };
  // A value of -1 only reads the current value without setting it. Values above a limit are cut to
  // it with 01S02. A timeout of 0 is kept as 0, not raised to 30. A keyset size of 0x80000000 is
  // cut to INT32_MAX.
  const Case cases[] = {
      {SQL_ATTR_MAX_ROWS, -1, SQL_SUCCESS, 100},  // the default is the limit
      {SQL_ATTR_MAX_ROWS, 500, SQL_SUCCESS_WITH_INFO, 100},
      {SQL_ATTR_MAX_ROWS, 50, SQL_SUCCESS, 50},
      {SQL_ATTR_QUERY_TIMEOUT, -1, SQL_SUCCESS, 30},
      {SQL_ATTR_QUERY_TIMEOUT, 31, SQL_SUCCESS_WITH_INFO, 30},
      {SQL_ATTR_QUERY_TIMEOUT, 0, SQL_SUCCESS, 0},
      {SQL_ATTR_KEYSET_SIZE, static_cast<intptr_t>(uintptr_t{0x80000000u}), SQL_SUCCESS_WITH_INFO, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attr << " = " << c.value);
    if (c.value != -1) {
      EXPECT_EQ(SQLSetStmtAttr(s, c.attr, reinterpret_cast<SQLPOINTER>(c.value), 0), c.rc);
      if (c.rc == SQL_SUCCESS_WITH_INFO) EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "01S02");
    }
    SQLULEN v = 0;
    ASSERT_EQ(SQLGetStmtAttr(s, c.attr, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, c.after);
  }
  // A limit of "0" lifts the cap. A statement allocated after that accepts 5000 without any info.
  conn_attrs_set(conn_attrs_of(dbc()), MSDRV_KEY_MAX_ROWS, "0");
  msdrv_stmt* free_one = new_stmt();
  EXPECT_EQ(SQLSetStmtAttr(free_one, SQL_ATTR_MAX_ROWS, (SQLPOINTER)5000, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, free_one), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Descriptors, Odbc2ConnectionOptionsReachEveryStatement) {
  // The ODBC 2 version is set before any statement exists, so the connection serves statement
  // options as ODBC 2 connection options.
  ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0), SQL_SUCCESS);
  msdrv_stmt* a = new_stmt();
  msdrv_stmt* b = new_stmt();
  // A statement option set on the connection reaches every statement already allocated on it.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_KEYSET_SIZE, (SQLPOINTER)77, 0), SQL_SUCCESS);
  EXPECT_EQ(a->attr.keyset_size, 77);
  EXPECT_EQ(b->attr.keyset_size, 77);
  // Only b's copy is changed, so the read shows which statement answers for the connection.
  b->attr.keyset_size = 78;  // the newest statement heads the list
  SQLULEN v = 0;             // 64-bit ODBC reads statement options as SQLULEN
  // The second argument selects the ODBC 2 read. It returns b's 78, the value of the first
  // statement in the list.
  ASSERT_EQ(msdrv_get_conattr(dbc(), 1, SQL_ATTR_KEYSET_SIZE, &v, 0, nullptr, 0), SQL_SUCCESS)
      << "the ODBC 2 read of a connection option";
  EXPECT_EQ(v, 78u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, a), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
}

}  // namespace drv_core_desc_test
