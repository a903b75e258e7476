/* Data source definitions in an odbc.ini file of the kit's own (named by MSODBCINIFILE,
 * found by the network client's file locator, else ./odbc.ini): reading one data source's
 * section, and the lookup order file first, then unixODBC's definitions. */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string.h>
#include <strings.h>

#include "dsn_config.h"
#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msos.h"
#include "kvn/mssio.h"
#include "netclient.h"
#include "records.h"

namespace {

/* 1 when something exists at path, 0 when nothing does, -1 when that cannot be told. */
int32_t exists_state(const char* path) {
  errno = 0;
  if (msos_getfileattributes(path) != MSOS_INVALID_FILE_ATTRIBUTES) return 1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

constexpr char kLocalIni[] = "odbc.ini";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* The name between '[' and ']' at line equals dsn, letter case aside, over its whole length. */
bool header_names(const char* line, const char* dsn) {
  const char* close = strchr(line + 1, ']');
  if (!close) return false;
  size_t n = static_cast<size_t>(close - (line + 1));
  return n == strlen(dsn) && strncasecmp(line + 1, dsn, n) == 0;
}

/* Reads the next line of at most MSDRV_INI_LINE_MAX bytes into line (its end removed).
 * A longer line is skipped whole: its pieces are never read as lines of their own; the
 * first such line's number goes into *long_line. *number counts the lines read.
 * 1 for a line, 0 at the end, -1 on a read failure. */
int32_t next_line(mssio_stream* s, char* line, int32_t size, int32_t* number, int32_t* long_line) {
  for (;;) {
    int32_t n = mssio_readline(s, line, size);
    if (n <= 0) return n < 0 ? -1 : 0;
    (*number)++;
    bool whole = line[n - 1] == '\n';
    if (!whole && n == size) {
      if (!*long_line) *long_line = *number;
      /* The rest of an over-long line, up to and including its LF. */
      do {
        n = mssio_readline(s, line, size);
        if (n < 0) return -1;
      } while (n == size && line[n - 1] != '\n');
      continue;
    }
    if (n < size) line[n] = 0;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
    line[n] = 0;
    if (n > MSDRV_INI_LINE_MAX) {
      if (!*long_line) *long_line = *number;
      continue;
    }
    return 1;
  }
}

/* The working directory's odbc.ini is read only when the user owns it and nobody else can
 * write it: another user's file there would take over the data source and so receive the
 * password. */
bool trusted_local_file(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

int32_t conn_attrs_locate_odbc_ini(msdrv_dbc* dbc, int32_t* refused) {
  if (refused) *refused = 0;
  if (!dbc) return 0;
  char* path = dbc->odbcini_path;
  if (!path[0]) {
    /* Not finding the file is an answer, not an error the caller would inherit. */
    int32_t top = 0, pool = 0;
    mserror_stack_save(&top, &pool);
    if (!cfgfile_locate("MSODBCINIFILE", path, sizeof dbc->odbcini_path)) {
      path[0] = 0;
      if (trusted_local_file(kLocalIni))
        memcpy(path, kLocalIni, sizeof kLocalIni);
      else if (refused && exists_state(kLocalIni) == 1)
        *refused = 1;
    }
    mserror_stack_restore(top, pool);
    return 1;
  }
  return exists_state(path) >= 0 ? 1 : 0;
}

int32_t conn_attrs_read_ini(const char* path, const char* dsn, msdrv_conn_attrs* set) {
  if (!path || !*path || !dsn || !*dsn || !set) return 0;
  conn_attrs_store(set, MSDRV_KEY_DSN, dsn, 1);
  int32_t top = 0, pool = 0;
  mserror_stack_save(&top, &pool);
  char type = 0;
  mssio_stream* s =
      msfio_stat(path, &type, nullptr, nullptr, nullptr, nullptr) && type == 'r' ? mssio_open(path, 'r') : nullptr;
  mserror_stack_restore(top, pool);
  if (!s) return 0;
  /* Room for the longest line, a CR and a LF: one more byte read marks a longer line. */
  char line[MSDRV_INI_LINE_MAX + 3];
  const int32_t size = MSDRV_INI_LINE_MAX + 2;
  bool in_section = false, found = false;
  int32_t number = 0;
  set->ini_long_line = 0;
  while (next_line(s, line, size, &number, &set->ini_long_line) > 0) {
    const char* p = line;
    while (is_space(*p)) p++;
    if (!*p || *p == '#' || *p == ':') continue;
    if (*p == '[') {
      if (in_section) break;
      if (header_names(p, dsn)) in_section = found = true;
      continue;
    }
    if (!in_section) continue;
    int32_t key_len = 0, value_len = 0;
    const char* value = nullptr;
    if (!conn_attrs_kv_extract(p, &key_len, &value, &value_len) || value_len < 1) continue;
    int32_t key = conn_attrs_find_key_n(p, key_len);
    if (key < 0) continue;
    char text[MSDRV_INI_LINE_MAX + 1];
    memcpy(text, value, static_cast<size_t>(value_len));
    text[value_len] = 0;
    conn_attrs_store_configured(set, key, text);
    explicit_bzero(text, sizeof text);
  }
  explicit_bzero(line, sizeof line);
  mssio_close(s);
  return found ? 1 : 0;
}

int32_t conn_attrs_load_dsn(const char* ini_path, const char* dsn, msdrv_conn_attrs* set) {
  if (conn_attrs_read_ini(ini_path, dsn, set)) return 1;
  return conn_attrs_read_installer(dsn, set);
}
