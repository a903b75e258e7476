/* An ordinary ODBC application in C, linked against unixODBC's libodbc, running the scenario the
 * application suite checks (dm_apps_*_test.cpp drives it). Built twice: narrow (SQL...A entries
 * through the plain names) and, with APPS_WIDE, through the SQL...W entries with UTF-16 text.
 * Usage: apps_client DSN-STRING DRIVER-STRING DSN UID PWD; prints one line per result. */
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SQLHENV env;
static SQLHDBC dbc;
static SQLHSTMT st;
static int failures;

#ifdef APPS_WIDE
/* UTF-8 to UTF-16 (the Driver Manager's SQLWCHAR) and back; enough for the scenario's texts. */
static SQLWCHAR* W(const char* s) {
  static SQLWCHAR ring[8][1024];
  static int next;
  SQLWCHAR* out = ring[next++ & 7];
  const unsigned char* p = (const unsigned char*)s;
  int n = 0;
  while (*p && n < 1020) {
    unsigned cp;
    if (*p < 0x80)
      cp = *p++;
    else if ((*p & 0xE0) == 0xC0) {
      cp = (*p++ & 0x1Fu) << 6;
      cp |= *p++ & 0x3Fu;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = (*p++ & 0x0Fu) << 12;
      cp |= (*p++ & 0x3Fu) << 6;
      cp |= *p++ & 0x3Fu;
    } else {
      cp = (*p++ & 0x07u) << 18;
      cp |= (*p++ & 0x3Fu) << 12;
      cp |= (*p++ & 0x3Fu) << 6;
      cp |= *p++ & 0x3Fu;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[n++] = (SQLWCHAR)(0xD800 + (cp >> 10));
      out[n++] = (SQLWCHAR)(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = (SQLWCHAR)cp;
    }
  }
  out[n] = 0;
  return out;
}
static void utf8(const SQLWCHAR* w, size_t units, char* out, size_t cap) {
  size_t o = 0;
  for (size_t i = 0; i < units && o + 5 < cap; i++) {
    unsigned cp = w[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) cp = 0x10000 + ((cp - 0xD800) << 10) + (w[++i] - 0xDC00);
    if (cp < 0x80)
      out[o++] = (char)cp;
    else if (cp < 0x800) {
      out[o++] = (char)(0xC0 | cp >> 6);
      out[o++] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[o++] = (char)(0xE0 | cp >> 12);
      out[o++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = (char)(0x80 | (cp & 0x3F));
    } else {
      out[o++] = (char)(0xF0 | cp >> 18);
      out[o++] = (char)(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = (char)(0x80 | (cp & 0x3F));
    }
  }
  out[o] = 0;
}
#define T(s) W(s)
#define EXEC(h, s) SQLExecDirectW(h, W(s), SQL_NTS)
#define PREPARE(h, s) SQLPrepareW(h, W(s), SQL_NTS)
#else
#define T(s) ((SQLCHAR*)(s))
#define EXEC(h, s) SQLExecDirect(h, (SQLCHAR*)(s), SQL_NTS)
#define PREPARE(h, s) SQLPrepare(h, (SQLCHAR*)(s), SQL_NTS)
#endif

/* The first diagnostic record of a handle as "STATE|text". */
static void first_diag(SQLSMALLINT type, SQLHANDLE h, char* out, size_t cap) {
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
#ifdef APPS_WIDE
  SQLWCHAR state[6] = {0}, text[1024] = {0};
  char s8[16], t8[2048];
  if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, 1, state, &native, text, 1024, &len))) {
    snprintf(out, cap, "-|-");
    return;
  }
  utf8(state, 5, s8, sizeof s8);
  utf8(text, (size_t)len, t8, sizeof t8);
  snprintf(out, cap, "%s|%s", s8, t8);
#else
  SQLCHAR state[6] = {0}, text[1024] = {0};
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) {
    snprintf(out, cap, "-|-");
    return;
  }
  snprintf(out, cap, "%s|%s", (char*)state, (char*)text);
#endif
}

static int check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return 1;
  char d[2100];
  first_diag(type, h, d, sizeof d);
  printf("FAIL %s: rc %d %s\n", what, (int)rc, d);
  failures++;
  return 0;
}
#define OK(call, what) check((call), SQL_HANDLE_STMT, st, what)
#define DOK(call, what) check((call), SQL_HANDLE_DBC, dbc, what)

static int driver_connect(const char* text) {
  SQLSMALLINT outlen = 0;
#ifdef APPS_WIDE
  SQLWCHAR out[1024];
  return DOK(SQLDriverConnectW(dbc, NULL, W(text), SQL_NTS, out, 1024, &outlen, SQL_DRIVER_NOPROMPT), "driver connect");
#else
  SQLCHAR out[1024];
  return DOK(SQLDriverConnect(dbc, NULL, (SQLCHAR*)text, SQL_NTS, out, sizeof out, &outlen, SQL_DRIVER_NOPROMPT),
             "driver connect");
#endif
}

/* Column n of the current row as text ("~" for NULL), read with SQLGetData in one or more pieces. */
static void get_text(SQLUSMALLINT n, char* out, size_t cap) {
  SQLLEN ind = 0;
  SQLRETURN rc;
  size_t used = 0;
  out[0] = 0;
#ifdef APPS_WIDE
  /* Pieces big enough for any date or number, small enough that the long text comes in parts. */
  SQLWCHAR piece[24];
  for (;;) {
    rc = SQLGetData(st, n, SQL_C_WCHAR, piece, sizeof piece, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!OK(rc, "get data")) return;
    if (ind == SQL_NULL_DATA) {
      snprintf(out, cap, "~");
      return;
    }
    size_t units = (ind == SQL_NO_TOTAL || (size_t)ind >= sizeof piece) ? sizeof piece / sizeof piece[0] - 1
                                                                        : (size_t)ind / sizeof(SQLWCHAR);
    char part[128];
    utf8(piece, units, part, sizeof part);
    size_t pl = strlen(part);
    if (used + pl + 1 < cap) {
      memcpy(out + used, part, pl + 1);
      used += pl;
    }
    if (rc == SQL_SUCCESS) break;
  }
#else
  char piece[24];
  for (;;) {
    rc = SQLGetData(st, n, SQL_C_CHAR, piece, sizeof piece, &ind);
    if (rc == SQL_NO_DATA) break;
    if (!OK(rc, "get data")) return;
    if (ind == SQL_NULL_DATA) {
      snprintf(out, cap, "~");
      return;
    }
    size_t pl = strlen(piece);
    if (used + pl + 1 < cap) {
      memcpy(out + used, piece, pl + 1);
      used += pl;
    }
    if (rc == SQL_SUCCESS) break;
  }
#endif
}

/* Every row of the current result, each column through get_text, as "<tag>: a|b|c". */
static int print_rows(const char* tag) {
  SQLSMALLINT cols = 0;
  int rows = 0;
  if (!OK(SQLNumResultCols(st, &cols), "num result cols")) return 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
    if (!OK(rc, "fetch")) break;
    printf("%s: ", tag);
    for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)cols; c++) {
      char v[512];
      get_text(c, v, sizeof v);
      printf("%s%s", c > 1 ? "|" : "", v);
    }
    printf("\n");
    rows++;
  }
  SQLCloseCursor(st);
  return rows;
}

/* Binds the six parameters of the table's insert and runs it once per row. */
static void insert_rows(void) {
  SQLINTEGER id;
  SQLBIGINT big;
  double dbl;
  SQL_DATE_STRUCT d;
  SQL_TIMESTAMP_STRUCT ts;
  SQLLEN id_ind = 0, big_ind = 0, dbl_ind = 0, txt_ind = SQL_NTS, d_ind = 0, ts_ind = 0;
#ifdef APPS_WIDE
  SQLWCHAR txt[128];
#else
  char txt[128];
#endif
  if (!OK(PREPARE(st, "INSERT INTO apps (id, big, dbl, txt, d, ts) VALUES (?, ?, ?, ?, ?, ?)"), "prepare insert"))
    return;
  OK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &id_ind), "bind 1");
  OK(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &big, 0, &big_ind), "bind 2");
  OK(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &dbl, 0, &dbl_ind), "bind 3");
#ifdef APPS_WIDE
  OK(SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, txt, sizeof txt, &txt_ind), "bind 4");
#else
  OK(SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, txt, sizeof txt, &txt_ind), "bind 4");
#endif
  OK(SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, &d_ind), "bind 5");
  OK(SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, 0, &ts_ind),
     "bind 6");
  int inserted = 0;
  for (int row = 1; row <= 3; row++) {
    id = row;
    big = row == 1 ? 10000000000LL : -5;
    dbl = row == 1 ? 1.5 : -0.25;
#ifdef APPS_WIDE
    memcpy(txt, T(row == 1 ? "日本語のテキスト、漢字とかなのデータを含む長めの値です" : "plain"), sizeof txt);
#else
    strcpy(txt, row == 1 ? "日本語のテキスト、漢字とかなのデータを含む長めの値です" : "plain");
#endif
    memset(&d, 0, sizeof d);
    memset(&ts, 0, sizeof ts);
    d.year = 2024, d.month = 1, d.day = 2;
    ts.year = 2024, ts.month = 1, ts.day = 2, ts.hour = 3, ts.minute = 4, ts.second = 5;
    big_ind = dbl_ind = 0;
    txt_ind = SQL_NTS;
    d_ind = ts_ind = row == 1 ? 0 : SQL_NULL_DATA;
    if (row == 3) big_ind = dbl_ind = txt_ind = SQL_NULL_DATA;
    SQLLEN count = -1;
    if (OK(SQLExecute(st), "execute insert") && OK(SQLRowCount(st, &count), "row count")) inserted += (int)count;
  }
  SQLFreeStmt(st, SQL_RESET_PARAMS);
  printf("insert: %d\n", inserted);
}

#ifndef APPS_WIDE
/* The first select through bound columns of their natural C types. */
static void bound_select(void) {
  SQLINTEGER id;
  SQLBIGINT big;
  double dbl;
  char txt[128];
  SQL_DATE_STRUCT d;
  SQL_TIMESTAMP_STRUCT ts;
  SQLLEN ind[6];
  if (!OK(EXEC(st, "SELECT id, big, dbl, txt, d, ts FROM apps ORDER BY id"), "select")) return;
  OK(SQLBindCol(st, 1, SQL_C_LONG, &id, 0, &ind[0]), "bind col 1");
  OK(SQLBindCol(st, 2, SQL_C_SBIGINT, &big, 0, &ind[1]), "bind col 2");
  OK(SQLBindCol(st, 3, SQL_C_DOUBLE, &dbl, 0, &ind[2]), "bind col 3");
  OK(SQLBindCol(st, 4, SQL_C_CHAR, txt, sizeof txt, &ind[3]), "bind col 4");
  OK(SQLBindCol(st, 5, SQL_C_TYPE_DATE, &d, 0, &ind[4]), "bind col 5");
  OK(SQLBindCol(st, 6, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind[5]), "bind col 6");
  SQLRETURN rc;
  while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
    if (!OK(rc, "fetch bound")) break;
    printf("row: %d|", (int)id);
    if (ind[1] == SQL_NULL_DATA)
      printf("~|");
    else
      printf("%lld|", (long long)big);
    if (ind[2] == SQL_NULL_DATA)
      printf("~|");
    else
      printf("%.17g|", dbl);
    printf("%s|", ind[3] == SQL_NULL_DATA ? "~" : txt);
    if (ind[4] == SQL_NULL_DATA)
      printf("~|");
    else
      printf("%04d-%02d-%02d|", d.year, d.month, d.day);
    if (ind[5] == SQL_NULL_DATA)
      printf("~\n");
    else
      printf("%04d-%02d-%02d %02d:%02d:%02d\n", ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
  }
  SQLCloseCursor(st);
  SQLFreeStmt(st, SQL_UNBIND);
}
#endif

/* A parameter array of three inserts whose last row collides with a key: the call, each
 * row's status and the rows processed. */
static void array_insert(void) {
  SQLINTEGER ids[3] = {1, 2, 1};
  SQLUSMALLINT status[3] = {9, 9, 9};
  SQLULEN processed = 0;
  if (!OK(EXEC(st, "CREATE TABLE apps_arr (id INTEGER PRIMARY KEY)"), "array table")) return;
  OK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), "paramset size");
  OK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0), "param status");
  OK(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), "params processed");
  OK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, ids, 0, NULL), "bind array");
  SQLRETURN rc = EXEC(st, "INSERT INTO apps_arr VALUES (?)");
  SQLLEN row = 0;
  SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_ROW_NUMBER, &row, 0, NULL);
  printf("array insert: %d|%d,%d,%d|%lu|%ld\n", (int)rc, status[0], status[1], status[2], (unsigned long)processed,
         (long)row);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, NULL, 0);
  SQLFreeStmt(st, SQL_RESET_PARAMS);
}

/* A 200-character long text bound with room for 50: the call and the length it reports. */
static void long_cut(void) {
  char body[51];
  SQLLEN ind = 0;
  if (!OK(EXEC(st, "CREATE TABLE apps_long (body TEXT)"), "long table")) return;
  char sql[300] = "INSERT INTO apps_long VALUES ('";
  for (int i = 0; i < 200; i++) strcat(sql, "x");
  strcat(sql, "')");
  if (!OK(EXEC(st, sql), "long insert")) return;
  if (!OK(EXEC(st, "SELECT body FROM apps_long"), "long select")) return;
  OK(SQLBindCol(st, 1, SQL_C_CHAR, body, sizeof body, &ind), "bind long");
  SQLRETURN rc = SQLFetch(st);
  char d[2100];
  first_diag(SQL_HANDLE_STMT, st, d, sizeof d);
  d[5] = 0;
  printf("long cut: %d|%s|%ld|%d\n", (int)rc, rc == SQL_SUCCESS_WITH_INFO ? d : "-", (long)ind, (int)strlen(body));
  SQLCloseCursor(st);
  SQLFreeStmt(st, SQL_UNBIND);
}

static void direct_count(const char* sql, const char* tag) {
  SQLLEN count = -1;
  if (OK(EXEC(st, sql), tag) && OK(SQLRowCount(st, &count), "row count")) printf("%s: %ld\n", tag, (long)count);
}

static void info_text(SQLUSMALLINT id, const char* tag) {
  SQLSMALLINT len = 0;
#ifdef APPS_WIDE
  SQLWCHAR buf[128];
  char v[256];
  if (!DOK(SQLGetInfoW(dbc, id, buf, sizeof buf, &len), tag)) return;
  utf8(buf, (size_t)len / sizeof(SQLWCHAR), v, sizeof v);
#else
  char v[256];
  if (!DOK(SQLGetInfo(dbc, id, v, sizeof v, &len), tag)) return;
#endif
  printf("%s: %s\n", tag, v);
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: apps_client DSN-STRING DRIVER-STRING DSN UID PWD\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);

  /* Three ways in: the data source by name, a DSN string, a string naming only the driver. */
#ifdef APPS_WIDE
  if (DOK(SQLConnectW(dbc, W(argv[3]), SQL_NTS, W(argv[4]), SQL_NTS, W(argv[5]), SQL_NTS), "connect")) {
#else
  if (DOK(SQLConnect(dbc, (SQLCHAR*)argv[3], SQL_NTS, (SQLCHAR*)argv[4], SQL_NTS, (SQLCHAR*)argv[5], SQL_NTS),
          "connect")) {
#endif
    printf("connect name: ok\n");
    SQLDisconnect(dbc);
  }
  if (driver_connect(argv[1])) {
    printf("connect dsn: ok\n");
    SQLDisconnect(dbc);
  }
  if (!driver_connect(argv[2])) return 1;
  printf("connect driver: ok\n");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);

  if (OK(EXEC(st,
              "CREATE TABLE apps (id INTEGER PRIMARY KEY, big BIGINT, dbl DOUBLE, txt NVARCHAR(40), d DATE, "
              "ts TIMESTAMP)"),
         "create"))
    printf("create: ok\n");
  insert_rows();

#ifdef APPS_WIDE
  if (OK(EXEC(st, "SELECT id, big, dbl, txt, d, ts FROM apps ORDER BY id"), "select")) print_rows("row");
#else
  bound_select();
#endif

  /* A parameter in the query: the rows whose text matches. */
  {
#ifdef APPS_WIDE
    SQLWCHAR key[16];
    memcpy(key, T("plain"), sizeof key);
    SQLLEN key_ind = SQL_NTS;
    OK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, key, sizeof key, &key_ind),
       "bind key");
#else
    char key[16] = "plain";
    SQLLEN key_ind = SQL_NTS;
    OK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, key, sizeof key, &key_ind), "bind key");
#endif
    if (OK(EXEC(st, "SELECT id, txt FROM apps WHERE txt = ? ORDER BY id"), "select with parameter")) print_rows("prow");
    SQLFreeStmt(st, SQL_RESET_PARAMS);
  }

  direct_count("UPDATE apps SET dbl = dbl * 2 WHERE id <= 2", "update");
  direct_count("DELETE FROM apps WHERE id = 3", "delete");

  /* One transaction rolled back, one committed. */
  if (DOK(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), "autocommit off")) {
    if (OK(EXEC(st, "INSERT INTO apps (id, txt) VALUES (10, 'rolled back')"), "insert 10") &&
        DOK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), "rollback"))
      printf("rollback: ok\n");
    if (OK(EXEC(st, "INSERT INTO apps (id, txt) VALUES (11, 'committed')"), "insert 11") &&
        DOK(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), "commit"))
      printf("commit: ok\n");
    DOK(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), "autocommit on");
  }

  /* The catalog: the table, its columns (name and SQL type), its primary key. */
#ifdef APPS_WIDE
  if (OK(SQLTablesW(st, NULL, 0, NULL, 0, T("apps"), SQL_NTS, NULL, 0), "tables")) {
#else
  if (OK(SQLTables(st, NULL, 0, NULL, 0, T("apps"), SQL_NTS, NULL, 0), "tables")) {
#endif
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) != SQL_NO_DATA && OK(rc, "fetch tables")) {
      char name[256], type[64];
      get_text(3, name, sizeof name);
      get_text(4, type, sizeof type);
      printf("table: %s|%s\n", name, type);
    }
    SQLCloseCursor(st);
  }
#ifdef APPS_WIDE
  if (OK(SQLColumnsW(st, NULL, 0, NULL, 0, T("apps"), SQL_NTS, NULL, 0), "columns")) {
#else
  if (OK(SQLColumns(st, NULL, 0, NULL, 0, T("apps"), SQL_NTS, NULL, 0), "columns")) {
#endif
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) != SQL_NO_DATA && OK(rc, "fetch columns")) {
      char name[256];
      SQLSMALLINT type = 0;
      SQLLEN ind = 0;
      get_text(4, name, sizeof name);
      OK(SQLGetData(st, 5, SQL_C_SSHORT, &type, 0, &ind), "column type");
      printf("column: %s|%d\n", name, (int)type);
    }
    SQLCloseCursor(st);
  }
#ifdef APPS_WIDE
  if (OK(SQLPrimaryKeysW(st, NULL, 0, NULL, 0, T("apps"), SQL_NTS), "primary keys")) {
#else
  if (OK(SQLPrimaryKeys(st, NULL, 0, NULL, 0, T("apps"), SQL_NTS), "primary keys")) {
#endif
    SQLRETURN rc;
    while ((rc = SQLFetch(st)) != SQL_NO_DATA && OK(rc, "fetch primary keys")) {
      char name[256], seq[16];
      get_text(4, name, sizeof name);
      get_text(5, seq, sizeof seq);
      printf("pk: %s|%s\n", name, seq);
    }
    SQLCloseCursor(st);
  }

  info_text(SQL_DBMS_NAME, "info dbms");
  info_text(SQL_DRIVER_ODBC_VER, "info odbcver");
  info_text(SQL_IDENTIFIER_QUOTE_CHAR, "info quote");

  /* Bad SQL: an error with the server's text, and the connection goes on. */
  {
    SQLRETURN rc = EXEC(st, "SELECT * FROM no_such_table");
    char d[2100];
    first_diag(SQL_HANDLE_STMT, st, d, sizeof d);
    printf("error: %d|%s\n", (int)rc, d);
    if (OK(EXEC(st, "SELECT count(*) FROM apps"), "count after error")) print_rows("after error");
  }

  if (OK(EXEC(st, "SELECT id, big, dbl, txt, d, ts FROM apps ORDER BY id"), "final select")) print_rows("final");
  array_insert();
  long_cut();

  SQLFreeHandle(SQL_HANDLE_STMT, st);
  DOK(SQLDisconnect(dbc), "disconnect");
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  printf("done: %d\n", failures);
  return failures ? 1 : 0;
}
