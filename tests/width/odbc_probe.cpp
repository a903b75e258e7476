// kvn_odbc_probe: an ODBC application that runs a fixed table of cases through the Driver
// Manager and prints what it got back as one transcript line per result. Built for each
// width; the cross-width test runs both and compares the transcripts, so a case added here
// is compared across widths without more test code. Nothing width- or address-dependent may
// be printed as such: lengths equal to a pointer's size print as "ptr".
//   kvn_odbc_probe DSN USER PASSWORD [CASE...]   (no CASE: all; "--list" names them)
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// State shared by every case. main fills the three credentials from the command line and sets name
// before each case runs, so every line out prints carries that case's prefix.
struct Ctx {
  std::string dsn, user, password;
  const char* name = "";  // the running case, the prefix of its lines
};

// Every transcript line passes through here in the form "case: text"; the cross-width comparison
// relies on this one format.
void out(const Ctx& c, const std::string& text) { std::printf("%s: %s\n", c.name, text.c_str()); }

std::string num(int64_t v) { return std::to_string(v); }

// Return codes are printed by name so both transcripts read alike; any other value prints as "rc
// N".
std::string rc_text(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS:
      return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
      return "SQL_SUCCESS_WITH_INFO";
    case SQL_ERROR:
      return "SQL_ERROR";
    case SQL_INVALID_HANDLE:
      return "SQL_INVALID_HANDLE";
    case SQL_NO_DATA:
      return "SQL_NO_DATA";
    case SQL_NEED_DATA:
      return "SQL_NEED_DATA";
    case SQL_STILL_EXECUTING:
      return "SQL_STILL_EXECUTING";
    default:
      return "rc " + num(rc);
  }
}

// A length output: its size in words where a pointer's size is meant, else the number.
std::string len_text(int64_t len) {
  // A correct pointer-sized length is 4 on a 32-bit build and 8 on a 64-bit one; printing both as
  // "ptr" lets the transcripts match.
  if (len == static_cast<int64_t>(sizeof(void*))) return "ptr";
  return num(len);
}

// Output variables start filled with this byte so that a short write shows as garbage.
constexpr unsigned char kFill = 0xA5;
// Fills every byte with kFill. A SQLINTEGER left untouched prints as 0xA5A5A5A5, which is
// -1515870811, and a SQLSMALLINT prints as -23131, so an unwritten output is easy to spot.
template <typename T>
T filled() {
  T v;
  std::memset(&v, kFill, sizeof v);
  return v;
}

// Each char is widened on its own, so only ASCII text gives the intended UTF-16.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const SQLWCHAR* w, size_t n) {
  std::string s;
  // Stops at n units or at the first 0 unit. Units of 0x80 and above print as '?', so the
  // transcript stays ASCII whatever the driver returns.
  for (size_t i = 0; i < n && w[i]; i++) s += w[i] < 0x80 ? static_cast<char>(w[i]) : '?';
  return s;
}

// Every diagnostic record of a handle, through SQLGetDiagRec.
void diag_records(const Ctx& c, const char* what, SQLSMALLINT type, SQLHANDLE h) {
  // Reads records 1 to 9. It stops at SQL_NO_DATA and prints how many came before: if record 1
  // already gives SQL_NO_DATA, it prints "diag records 0". On any failure it prints that code and
  // stops.
  for (SQLSMALLINT i = 1; i < 10; i++) {
    // Zeroed so they are terminated strings even when the call writes less; state holds the
    // five-character SQLSTATE plus the 0.
    SQLCHAR state[6] = {0}, text[1024] = {0};
    SQLINTEGER native = filled<SQLINTEGER>();
    SQLSMALLINT len = filled<SQLSMALLINT>();
    SQLRETURN rc = SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len);
    if (rc == SQL_NO_DATA) {
      out(c, std::string(what) + " diag records " + num(i - 1));
      return;
    }
    if (!SQL_SUCCEEDED(rc)) {
      out(c, std::string(what) + " diag " + num(i) + " " + rc_text(rc));
      return;
    }
    // native and len are printed as returned, so fill values show if the call did not set them.
    out(c, std::string(what) + " diag " + num(i) + " " + reinterpret_cast<char*>(state) + " native " + num(native) +
               " len " + num(len) + " " + reinterpret_cast<char*>(text));
  }
}

// Releases in the order ODBC needs: disconnect only when connected is set, then the connection,
// then the environment. A case that disconnects on its own clears connected so the destructor does
// not disconnect a second time.
struct Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  ~Handles() {
    if (connected) SQLDisconnect(dbc);
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// An environment of the ODBC version given and a connection on it.
bool alloc(const Ctx& c, Handles& h, SQLINTEGER version = SQL_OV_ODBC3) {
  // On failure dbc stays null, so the destructor frees only the environment.
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env);
  if (!SQL_SUCCEEDED(rc)) {
    out(c, "alloc env " + rc_text(rc));
    return false;
  }
  // The version has to be set before the connection handle is allocated, or the Driver Manager
  // refuses the allocation. The integer travels in the pointer argument, as ODBC passes integer
  // attributes. Its return code is not checked.
  SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0);
  rc = SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc);
  if (!SQL_SUCCEEDED(rc)) {
    out(c, "alloc dbc " + rc_text(rc));
    return false;
  }
  return true;
}

// The return code is always printed. Diagnostics are listed for anything but SQL_SUCCESS, so
// SQL_SUCCESS_WITH_INFO shows its records too, and connected tells the destructor whether to
// disconnect.
bool connect(const Ctx& c, Handles& h, const std::string& password) {
  SQLRETURN rc = SQLConnect(h.dbc, (SQLCHAR*)c.dsn.c_str(), SQL_NTS, (SQLCHAR*)c.user.c_str(), SQL_NTS,
                            (SQLCHAR*)password.c_str(), SQL_NTS);
  out(c, "SQLConnect " + rc_text(rc));
  h.connected = SQL_SUCCEEDED(rc);
  if (rc != SQL_SUCCESS) diag_records(c, "connect", SQL_HANDLE_DBC, h.dbc);
  return h.connected;
}

// Reads an integer connection attribute as an application declares it: SQLUINTEGER, or
// SQLULEN for the attributes ODBC types so. The variable starts filled: a write of the
// wrong width shows in the value, and a write past it shows as such.
enum class Width { U32, ULen };
// Prints the return code and, on success, the value read at the declared width; diagnostics are
// listed only on failure.
void get_int_attr(const Ctx& c, SQLHDBC dbc, const char* name, SQLINTEGER attr, Width w = Width::U32) {
  // 16 bytes leave fill after either width (4, or 8 for SQLULEN on a 64-bit build), so a write
  // past the declared size changes bytes the loop below checks.
  unsigned char buf[16];
  std::memset(buf, kFill, sizeof buf);
  // SQLULEN is 8 bytes on a 64-bit build and 4 on a 32-bit one, so ULen attributes differ by width
  // while U32 ones do not.
  const size_t size = w == Width::U32 ? sizeof(SQLUINTEGER) : sizeof(SQLULEN);
  SQLINTEGER len = filled<SQLINTEGER>();
  SQLRETURN rc = SQLGetConnectAttr(dbc, attr, buf, static_cast<SQLINTEGER>(size), &len);
  std::string line = std::string("get ") + name + " " + rc_text(rc);
  if (SQL_SUCCEEDED(rc)) {
    uint64_t v = 0;
    // Only the declared width is read. If a driver writes 4 bytes of 1 into an 8-byte SQLULEN, the
    // value prints as 0xA5A5A5A500000001 on a little-endian machine.
    if (w == Width::U32) {
      SQLUINTEGER u;
      std::memcpy(&u, buf, sizeof u);
      v = u;
    } else {
      SQLULEN u;
      std::memcpy(&u, buf, sizeof u);
      v = u;
    }
    line += " value " + std::to_string(v);
    // Bytes from the declared size to 16 must still hold kFill.
    for (size_t i = size; i < sizeof buf; i++)
      if (buf[i] != kFill) {
        line += " wrote past the variable";
        break;
      }
  }
  out(c, line);
  if (!SQL_SUCCEEDED(rc)) diag_records(c, name, SQL_HANDLE_DBC, dbc);
}

// The value goes in the pointer argument, marked SQL_IS_UINTEGER, and is echoed in the line so a
// refused value can be read from the transcript.
void set_int_attr(const Ctx& c, SQLHDBC dbc, const char* name, SQLINTEGER attr, intptr_t value) {
  SQLRETURN rc = SQLSetConnectAttr(dbc, attr, reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER);
  out(c, std::string("set ") + name + " " + num(value) + " " + rc_text(rc));
  if (rc != SQL_SUCCESS) diag_records(c, name, SQL_HANDLE_DBC, dbc);
}

void get_text_attr(const Ctx& c, SQLHDBC dbc, const char* name, SQLINTEGER attr, SQLINTEGER size) {
  // Allocates at least one byte so data() points somewhere even for a size of 0 or less; size
  // itself is passed unchanged, so attribute_errors can send -3.
  std::vector<SQLCHAR> buf(static_cast<size_t>(size > 0 ? size : 1), kFill);
  SQLINTEGER len = filled<SQLINTEGER>();
  SQLRETURN rc = SQLGetConnectAttr(dbc, attr, buf.data(), size, &len);
  // len is printed even on failure, so a length the call never set shows as the fill value.
  std::string line = std::string("get ") + name + " size " + num(size) + " " + rc_text(rc) + " len " + num(len);
  // strnlen is bounded by the buffer, so output without a terminator never reads past it.
  if (SQL_SUCCEEDED(rc) && size > 0) {
    const char* text = reinterpret_cast<const char*>(buf.data());
    line += " \"" + std::string(text, strnlen(text, buf.size())) + "\"";
  }
  out(c, line);
  if (rc != SQL_SUCCESS) diag_records(c, name, SQL_HANDLE_DBC, dbc);
}

// --- the cases ---

void env_attributes(Ctx& c) {
  // Works on a bare environment without a connection, so it owns the handle itself instead of
  // using Handles and frees it at the end.
  SQLHENV env = SQL_NULL_HENV;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  out(c, "alloc env " + rc_text(rc));
  if (!SQL_SUCCEEDED(rc)) return;
  const struct {
    const char* name;
    SQLINTEGER attr;
    intptr_t value;
  } sets[] = {{"SQL_ATTR_ODBC_VERSION", SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3},
              {"SQL_ATTR_OUTPUT_NTS", SQL_ATTR_OUTPUT_NTS, SQL_TRUE},
              {"SQL_ATTR_ODBC_VERSION bad", SQL_ATTR_ODBC_VERSION, 7}};
  for (const auto& s : sets) {
    rc = SQLSetEnvAttr(env, s.attr, reinterpret_cast<SQLPOINTER>(s.value), 0);
    out(c, std::string("set ") + s.name + " " + rc_text(rc));
    if (rc != SQL_SUCCESS) diag_records(c, s.name, SQL_HANDLE_ENV, env);
  }
  const struct {
    const char* name;
    SQLINTEGER attr;
  } gets[] = {{"SQL_ATTR_ODBC_VERSION", SQL_ATTR_ODBC_VERSION}, {"SQL_ATTR_OUTPUT_NTS", SQL_ATTR_OUTPUT_NTS}};
  for (const auto& g : gets) {
    SQLINTEGER v = filled<SQLINTEGER>();
    SQLINTEGER len = filled<SQLINTEGER>();
    // Each attribute is read into a filled SQLINTEGER, so a value the call did not write shows as
    // the fill.
    rc = SQLGetEnvAttr(env, g.attr, &v, sizeof v, &len);
    out(c, std::string("get ") + g.name + " " + rc_text(rc) + (SQL_SUCCEEDED(rc) ? " value " + num(v) : ""));
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void connect_narrow(Ctx& c) {
  Handles h;
  // Handles frees whatever was allocated if either step fails.
  if (!alloc(c, h) || !connect(c, h, c.password)) return;
  get_int_attr(c, h.dbc, "SQL_ATTR_CONNECTION_DEAD", SQL_ATTR_CONNECTION_DEAD);
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT);
  out(c, "SQLEndTran commit " + rc_text(rc));
  rc = SQLDisconnect(h.dbc);
  out(c, "SQLDisconnect " + rc_text(rc));
  // The connection is already closed, so the destructor must not disconnect again.
  h.connected = false;
  // A second disconnect finds no connection.
  rc = SQLDisconnect(h.dbc);
  out(c, "SQLDisconnect again " + rc_text(rc));
  if (rc != SQL_SUCCESS) diag_records(c, "disconnect", SQL_HANDLE_DBC, h.dbc);
}

void connect_wide(Ctx& c) {
  Handles h;
  if (!alloc(c, h)) return;
  // The UTF-16 strings are passed as SQLWCHAR through a cast; SQL_NTS relies on the 0 terminator
  // that c_str supplies.
  std::u16string d = wide(c.dsn), u = wide(c.user), p = wide(c.password);
  SQLRETURN rc =
      SQLConnectW(h.dbc, (SQLWCHAR*)d.c_str(), SQL_NTS, (SQLWCHAR*)u.c_str(), SQL_NTS, (SQLWCHAR*)p.c_str(), SQL_NTS);
  out(c, "SQLConnectW " + rc_text(rc));
  h.connected = SQL_SUCCEEDED(rc);
  if (!h.connected) {
    diag_records(c, "connect", SQL_HANDLE_DBC, h.dbc);
    return;
  }
  SQLWCHAR cat[64];
  std::memset(cat, kFill, sizeof cat);
  SQLINTEGER len = filled<SQLINTEGER>();
  // The wide call takes its buffer length in bytes, so sizeof cat is passed. narrow reads at most
  // 64 units and stops at the first 0 unit.
  rc = SQLGetConnectAttrW(h.dbc, SQL_ATTR_CURRENT_CATALOG, cat, sizeof cat, &len);
  out(c, "get SQL_ATTR_CURRENT_CATALOG wide " + rc_text(rc) + " len " + num(len) + " \"" +
             narrow(cat, sizeof cat / sizeof cat[0]) + "\"");
}

// Reads defaults and sets attributes before the connect, then reads them all afterwards, so the
// effect of setting them before connecting shows. 17 is an unusual timeout that is easy to
// recognise when read back.
void connection_attributes(Ctx& c) {
  Handles h;
  if (!alloc(c, h)) return;
  // Before the connect: what the connection starts with.
  get_int_attr(c, h.dbc, "SQL_ATTR_AUTOCOMMIT", SQL_ATTR_AUTOCOMMIT);
  get_int_attr(c, h.dbc, "SQL_ATTR_LOGIN_TIMEOUT", SQL_ATTR_LOGIN_TIMEOUT);
  set_int_attr(c, h.dbc, "SQL_ATTR_LOGIN_TIMEOUT", SQL_ATTR_LOGIN_TIMEOUT, 17);
  get_int_attr(c, h.dbc, "SQL_ATTR_LOGIN_TIMEOUT", SQL_ATTR_LOGIN_TIMEOUT);
  set_int_attr(c, h.dbc, "SQL_ATTR_PACKET_SIZE", SQL_ATTR_PACKET_SIZE, 8192);
  if (!connect(c, h, c.password)) return;
  const struct {
    const char* name;
    SQLINTEGER attr;
    Width width;
  } ints[] = {
      {"SQL_ATTR_ACCESS_MODE", SQL_ATTR_ACCESS_MODE, Width::U32},
      {"SQL_ATTR_AUTOCOMMIT", SQL_ATTR_AUTOCOMMIT, Width::U32},
      {"SQL_ATTR_CONNECTION_TIMEOUT", SQL_ATTR_CONNECTION_TIMEOUT, Width::U32},
      {"SQL_ATTR_CONNECTION_DEAD", SQL_ATTR_CONNECTION_DEAD, Width::U32},
      {"SQL_ATTR_LOGIN_TIMEOUT", SQL_ATTR_LOGIN_TIMEOUT, Width::U32},
      {"SQL_ATTR_PACKET_SIZE", SQL_ATTR_PACKET_SIZE, Width::U32},
      {"SQL_ATTR_TXN_ISOLATION", SQL_ATTR_TXN_ISOLATION, Width::U32},
      {"SQL_ATTR_ODBC_CURSORS", SQL_ATTR_ODBC_CURSORS, Width::ULen},
      {"SQL_ATTR_TRACE", SQL_ATTR_TRACE, Width::U32},
      {"SQL_ATTR_TRANSLATE_OPTION", SQL_ATTR_TRANSLATE_OPTION, Width::U32},
      {"SQL_ATTR_ASYNC_ENABLE", SQL_ATTR_ASYNC_ENABLE, Width::ULen},
      {"SQL_ATTR_METADATA_ID", SQL_ATTR_METADATA_ID, Width::U32},
      {"SQL_ATTR_AUTO_IPD", SQL_ATTR_AUTO_IPD, Width::U32},
  };
  // Each attribute is read at the width its table row gives.
  for (const auto& a : ints) get_int_attr(c, h.dbc, a.name, a.attr, a.width);
  get_text_attr(c, h.dbc, "SQL_ATTR_CURRENT_CATALOG", SQL_ATTR_CURRENT_CATALOG, 64);
  get_text_attr(c, h.dbc, "SQL_ATTR_CURRENT_CATALOG", SQL_ATTR_CURRENT_CATALOG, 2);  // cut: 01004

  // Autocommit off, a rollback, then on again; the rollback is made while the connection is in
  // manual-commit mode.
  set_int_attr(c, h.dbc, "SQL_ATTR_AUTOCOMMIT", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  get_int_attr(c, h.dbc, "SQL_ATTR_AUTOCOMMIT", SQL_ATTR_AUTOCOMMIT);
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK);
  out(c, "SQLEndTran rollback " + rc_text(rc));
  set_int_attr(c, h.dbc, "SQL_ATTR_AUTOCOMMIT", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  set_int_attr(c, h.dbc, "SQL_ATTR_ACCESS_MODE", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY);
  get_int_attr(c, h.dbc, "SQL_ATTR_ACCESS_MODE", SQL_ATTR_ACCESS_MODE);

  // The catalog switch goes to the server and back.
  rc = SQLSetConnectAttr(h.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "sales", SQL_NTS);
  out(c, "set SQL_ATTR_CURRENT_CATALOG sales " + rc_text(rc));
  if (rc != SQL_SUCCESS) diag_records(c, "catalog", SQL_HANDLE_DBC, h.dbc);
  get_text_attr(c, h.dbc, "SQL_ATTR_CURRENT_CATALOG", SQL_ATTR_CURRENT_CATALOG, 64);

  // A pointer-sized attribute: the whole pointer goes in and comes back, with its size.
  void* window = reinterpret_cast<void*>(static_cast<uintptr_t>(0x12345678u));
  // 0x12345678 fits in a 32-bit pointer, so both widths store the same value. Only equality is
  // printed, never the address itself.
  rc = SQLSetConnectAttr(h.dbc, SQL_ATTR_QUIET_MODE, window, SQL_IS_POINTER);
  out(c, "set SQL_ATTR_QUIET_MODE " + rc_text(rc));
  void* back = filled<void*>();
  SQLINTEGER len = filled<SQLINTEGER>();
  rc = SQLGetConnectAttr(h.dbc, SQL_ATTR_QUIET_MODE, &back, sizeof back, &len);
  out(c, "get SQL_ATTR_QUIET_MODE " + rc_text(rc) + " len " + len_text(len) +
             (back == window ? " same pointer" : " other pointer"));
}

// Each call sends an attribute ID or value the connection should refuse; the negative text size
// reaches SQLGetConnectAttr unchanged.
void attribute_errors(Ctx& c) {
  Handles h;
  if (!alloc(c, h) || !connect(c, h, c.password)) return;
  set_int_attr(c, h.dbc, "unknown 9999", 9999, 1);
  set_int_attr(c, h.dbc, "SQL_ATTR_AUTOCOMMIT", SQL_ATTR_AUTOCOMMIT, 5);
  set_int_attr(c, h.dbc, "SQL_ATTR_TXN_ISOLATION", SQL_ATTR_TXN_ISOLATION, 0x40);
  set_int_attr(c, h.dbc, "SQL_ATTR_CONNECTION_DEAD", SQL_ATTR_CONNECTION_DEAD, 0);
  get_int_attr(c, h.dbc, "unknown 9999", 9999);
  get_text_attr(c, h.dbc, "SQL_ATTR_CURRENT_CATALOG", SQL_ATTR_CURRENT_CATALOG, -3);
}

void login_refused(Ctx& c) {
  Handles h;
  if (!alloc(c, h)) return;
  // A changed password gives a refused login, whose diagnostics connect prints.
  connect(c, h, c.password + "-wrong");
}

void unknown_data_source(Ctx& c) {
  Handles h;
  if (!alloc(c, h)) return;
  SQLRETURN rc = SQLConnect(h.dbc, (SQLCHAR*)"kvn_no_such_dsn", SQL_NTS, (SQLCHAR*)c.user.c_str(), SQL_NTS,
                            (SQLCHAR*)c.password.c_str(), SQL_NTS);
  out(c, "SQLConnect " + rc_text(rc));
  // Diagnostics are printed whatever the return code.
  diag_records(c, "connect", SQL_HANDLE_DBC, h.dbc);
}

// The diagnostic fields of a refused login, one by one; the SQLLEN ones read into filled
// buffers so that a write of the wrong width shows.
void diag_fields(Ctx& c) {
  Handles h;
  if (!alloc(c, h)) return;
  // The return code is not printed; only the diagnostic fields that follow are examined.
  SQLConnect(h.dbc, (SQLCHAR*)c.dsn.c_str(), SQL_NTS, (SQLCHAR*)c.user.c_str(), SQL_NTS, (SQLCHAR*)"wrong", SQL_NTS);
  SQLINTEGER count = filled<SQLINTEGER>();
  // Record 0 holds the header fields, where the count and the return code are kept.
  SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_DBC, h.dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
  out(c, "SQL_DIAG_NUMBER " + rc_text(rc) + " " + num(count));
  SQLRETURN ret = filled<SQLRETURN>();
  rc = SQLGetDiagField(SQL_HANDLE_DBC, h.dbc, 0, SQL_DIAG_RETURNCODE, &ret, 0, nullptr);
  out(c, "SQL_DIAG_RETURNCODE " + rc_text(rc) + " " + num(ret));
  const struct {
    const char* name;
    SQLSMALLINT id;
  } texts[] = {{"SQL_DIAG_SQLSTATE", SQL_DIAG_SQLSTATE},
               {"SQL_DIAG_MESSAGE_TEXT", SQL_DIAG_MESSAGE_TEXT},
               {"SQL_DIAG_CLASS_ORIGIN", SQL_DIAG_CLASS_ORIGIN},
               {"SQL_DIAG_SUBCLASS_ORIGIN", SQL_DIAG_SUBCLASS_ORIGIN},
               {"SQL_DIAG_CONNECTION_NAME", SQL_DIAG_CONNECTION_NAME},
               {"SQL_DIAG_SERVER_NAME", SQL_DIAG_SERVER_NAME}};
  for (const auto& t : texts) {
    SQLCHAR buf[512];
    // Zeroed rather than filled, so the buffer prints as a terminated string even if nothing is
    // written.
    std::memset(buf, 0, sizeof buf);
    SQLSMALLINT len = filled<SQLSMALLINT>();
    rc = SQLGetDiagField(SQL_HANDLE_DBC, h.dbc, 1, t.id, buf, sizeof buf, &len);
    out(c, std::string(t.name) + " " + rc_text(rc) + " len " + num(len) + " \"" + reinterpret_cast<char*>(buf) + "\"");
  }
  SQLINTEGER native = filled<SQLINTEGER>();
  rc = SQLGetDiagField(SQL_HANDLE_DBC, h.dbc, 1, SQL_DIAG_NATIVE, &native, 0, nullptr);
  out(c, "SQL_DIAG_NATIVE " + rc_text(rc) + " " + num(native));
  // A null buffer only asks whether a second record exists.
  rc = SQLGetDiagField(SQL_HANDLE_DBC, h.dbc, 2, SQL_DIAG_SQLSTATE, nullptr, 0, nullptr);
  out(c, "record 2 " + rc_text(rc));
}

// A statement on a connection: its SQLLEN diagnostic header fields.
void statement_diag_fields(Ctx& c) {
  Handles h;
  if (!alloc(c, h) || !connect(c, h, c.password)) return;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &stmt);
  out(c, "alloc stmt " + rc_text(rc));
  if (!SQL_SUCCEEDED(rc)) {
    diag_records(c, "alloc stmt", SQL_HANDLE_DBC, h.dbc);
    return;
  }
  const struct {
    const char* name;
    SQLSMALLINT id;
  } lens[] = {{"SQL_DIAG_ROW_COUNT", SQL_DIAG_ROW_COUNT}, {"SQL_DIAG_CURSOR_ROW_COUNT", SQL_DIAG_CURSOR_ROW_COUNT}};
  for (const auto& l : lens) {
    SQLLEN v = filled<SQLLEN>();
    SQLSMALLINT len = filled<SQLSMALLINT>();
    // Record 0 of a statement that has not run; the fields are read into filled buffers.
    rc = SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, l.id, &v, sizeof v, &len);
    // Printed as a full 64-bit value: a 32-bit write into a 64-bit SQLLEN leaves fill bytes.
    out(c, std::string(l.name) + " " + rc_text(rc) + " " + num(static_cast<int64_t>(v)) + " len " + len_text(len));
  }
  // The statement is freed before Handles releases the connection.
  rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  out(c, "free stmt " + rc_text(rc));
}

void odbc2_application(Ctx& c) {
  Handles h;
  // The environment is set to ODBC 2, then a refused login runs, so its diagnostics appear under
  // that version.
  if (!alloc(c, h, SQL_OV_ODBC2)) return;
  connect(c, h, c.password + "-wrong");
}

struct Case {
  const char* name;
  void (*run)(Ctx&);
};

// Cases run in this order; these names are what the command line selects and what --list prints.
constexpr Case kCases[] = {
    {"env_attributes", env_attributes},
    {"connect", connect_narrow},
    {"connect_wide", connect_wide},
    {"connection_attributes", connection_attributes},
    {"attribute_errors", attribute_errors},
    {"login_refused", login_refused},
    {"unknown_data_source", unknown_data_source},
    {"diag_fields", diag_fields},
    {"statement_diag_fields", statement_diag_fields},
    {"odbc2_application", odbc2_application},
};

}  // namespace

int main(int argc, char** argv) {
  // --list works only as the sole argument and needs no data source.
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Case& k : kCases) std::printf("%s\n", k.name);
    return 0;
  }
  // Fewer than three arguments gives the usage text and exit code 2.
  if (argc < 4) {
    std::fprintf(stderr, "usage: kvn_odbc_probe DSN USER PASSWORD [CASE...] | --list\n");
    return 2;
  }
  // Aggregate order: dsn, user, password; name stays "" until a case starts.
  Ctx c{argv[1], argv[2], argv[3]};
  int ran = 0;
  for (const Case& k : kCases) {
    // With no case names every case runs; otherwise a case runs if any argument matches its name,
    // and an argument that matches none is ignored.
    bool wanted = argc == 4;
    for (int i = 4; i < argc; i++) wanted = wanted || std::strcmp(argv[i], k.name) == 0;
    if (!wanted) continue;
    c.name = k.name;
    out(c, "begin");
    k.run(c);
    out(c, "end");
    // Flushing after each case puts the lines of every finished case in stdout, even if a later
    // case ends the process.
    std::fflush(stdout);
    ran++;
  }
  // Exits with 2 when nothing ran, for example when every name given was unknown.
  return ran > 0 ? 0 : 2;
}
