/* The data source attribute set itself: creation with the defaults, reads with the number
 * and text rules, stores (heap copies, wiped when replaced: passwords live here), stores by
 * name, and the settings the server sends. */
#include <string.h>

#include "dsn_config.h"
#include "kvn/mscv.h"
#include "kvn/mserror.h"
#include "kvn/mssp.h"
#include "kvn/msvars.h"
#include "records.h"
#include "userkey.h"
#include "version.h"

namespace {

// Every value leaves the set through here: its bytes are wiped before the free, because passwords
// are stored like any other value. A null value is only reset.
void drop_value(msdrv_conn_attr* e) {
  if (e->value) {
    kvnkey_wipe(e->value, static_cast<uint32_t>(strlen(e->value)));
    mssp_free(e->value);
  }
  e->value = nullptr;
}

// Keys index entries directly, so only 0 to MSDRV_KEY_COUNT-1 are accepted.
bool valid_key(int32_t key) { return key >= 0 && key < MSDRV_KEY_COUNT; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* Leading decimal digits of text as a positive number, or -1. */
int64_t parse_positive(const char* text) {
  // Blanks and tabs may surround the digits, nothing else: " 42 " gives 42; "0", "12a" and "" give
  // -1. Once the value passes INT32_MAX and another digit follows, INT32_MAX is returned.
  if (!text) return -1;
  while (*text == ' ' || *text == '\t') text++;
  int64_t v = 0;
  int32_t digits = 0;
  for (; *text >= '0' && *text <= '9'; text++, digits++) {
    if (v > INT32_MAX) return INT32_MAX;
    v = v * 10 + (*text - '0');
  }
  while (*text == ' ' || *text == '\t') text++;
  if (!digits || *text || v < 1) return -1;
  return v;
}

/* A limit key, 0 when unset; never negative. */
int32_t limit_of(const msdrv_conn_attrs* set, int32_t key) {
  // A negative or unset value becomes 0 and a huge one INT32_MAX, so the mirrored limits stay
  // within 0..INT32_MAX.
  int64_t n = conn_attrs_get_number(set, key);
  if (n < 0) return 0;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

/* Keeps the connection's copy of a statement default current after key changed. */
void mirror_key(msdrv_conn_attrs* set, int32_t key) {
  // Only the three keys below are mirrored. cache_size takes parse_positive's result, so it is -1
  // when the value is not a positive number.
  msdrv_stmt_defaults* d = set->mirror;
  // A set has no mirror until conn_attrs_of attaches the connection's defaults.
  if (!d) return;
  if (key == MSDRV_KEY_MAX_ROWS)
    d->max_rows = limit_of(set, key);
  else if (key == MSDRV_KEY_QUERY_TIMEOUT)
    d->query_timeout = limit_of(set, key);
  else if (key == MSDRV_KEY_CACHE_SIZE)
    d->cache_size = parse_positive(conn_attrs_get_value(set, key));
}

}  // namespace

msdrv_conn_attrs* conn_attrs_create(void) {
  int32_t count = 0;
  conn_attrs_key_table(&count);
  // Entries are indexed by key-table row, so a table of any other length yields no set.
  if (count != MSDRV_KEY_COUNT) return nullptr;
  msdrv_conn_attrs* set = static_cast<msdrv_conn_attrs*>(mssp_get(sizeof(msdrv_conn_attrs)));
  if (!set) return nullptr;
  // Zeroing leaves every value null, so the first stores in conn_attrs_set_defaults drop nothing.
  memset(set, 0, sizeof *set);
  conn_attrs_set_defaults(set);
#if KVN_DRIVER_TRACE
  /* The trace pair of the environment (or the environment file) applies only together. */
  const char* file = msvars_getenv("KVNODRV_TRACEFILE");
  // Stored with given 1, so dconn_trace_named counts an environment trace as named.
  const char* level = msvars_getenv("KVNODRV_TRACELEVEL");
  if (file && level) {
    conn_attrs_store(set, MSDRV_KEY_TRACEFILE, file, 1);
    conn_attrs_store(set, MSDRV_KEY_TRACELEVEL, level, 1);
  }
#endif
  return set;
}

void conn_attrs_free(msdrv_conn_attrs* set) {
  if (!set) return;
  // The connection's statement defaults go back to value-initialised, so no limit outlives the set
  // it came from.
  if (set->mirror) *set->mirror = msdrv_stmt_defaults{};
  for (msdrv_conn_attr& e : set->entries) drop_value(&e);
  mssp_free(set);
}

void conn_attrs_set_defaults(msdrv_conn_attrs* set) {
  if (!set) return;
  // A password-open failure recorded by conn_attrs_store_configured is forgotten along with the
  // values.
  set->default_pwd_status = 0;
  const msdrv_key_row* keys = conn_attrs_key_table(nullptr);
  for (int32_t i = 0; i < MSDRV_KEY_COUNT; i++) {
    memcpy(set->entries[i].name, keys[i].name, strlen(keys[i].name) + 1);
    conn_attrs_store(set, i, keys[i].default_value, 0);
  }
  // These stores follow the key-table loop and replace its defaults for the language, code set,
  // driver version and file cache; all are stored as not given.
  const char* lang = msnlsmsg_lang();
  conn_attrs_store(set, MSDRV_KEY_LANGUAGE, lang ? lang : "", 0);
  conn_attrs_store(set, MSDRV_KEY_CODESET, "UTF8", 0);
  char version[24];
  conn_attrs_store(set, MSDRV_KEY_DRIVER_VERSION, msdrv_verstr(version, 1), 0);
  conn_attrs_store(set, MSDRV_KEY_FILE_CACHE, "1", 0);
}

void conn_attrs_reset(msdrv_conn_attrs* set) { conn_attrs_set_defaults(set); }

const char* conn_attrs_get_value(const msdrv_conn_attrs* set, int32_t key) {
  if (!set || !valid_key(key)) return nullptr;
  return set->entries[key].value;
}

// The value is cut to size-1 bytes: with size 4, "UTF8" reads "UTF". An empty number key reads
// "0". The result is 0 only for a missing buffer, set or key, and the buffer is emptied whenever
// it is usable.
int32_t conn_attrs_get_ex(const msdrv_conn_attrs* set, int32_t key, char* buf, int32_t size, uint32_t* given) {
  if (given) *given = 0;
  if (!buf || size < 1) return 0;
  buf[0] = 0;
  if (!set || !valid_key(key)) return 0;
  const char* v = set->entries[key].value;
  if (given) *given = set->entries[key].given;
  if (v && *v) {
    size_t n = strnlen(v, static_cast<size_t>(size - 1));
    memcpy(buf, v, n);
    buf[n] = 0;
  } else if (conn_attrs_key_table(nullptr)[key].kind == MSDRV_KEYKIND_NUMBER && size > 1) {
    buf[0] = '0';
    buf[1] = 0;
  }
  return 1;
}

int32_t conn_attrs_get(const msdrv_conn_attrs* set, int32_t key, char* buf, int32_t size) {
  return conn_attrs_get_ex(set, key, buf, size, nullptr);
}

int64_t conn_attrs_get_number(const msdrv_conn_attrs* set, int32_t key) {
  const char* v = conn_attrs_get_value(set, key);
  if (!v || !*v) return 0;
  /* A text that is no number is a plain 0 here, not an error the caller would inherit. */
  int32_t top = 0, pool = 0;
  // The conversion's errors are unwound here, so a failed read posts nothing.
  mserror_stack_save(&top, &pool);
  int64_t n = 0;
  if (!mscv_ai64(&n, v)) n = 0;
  mserror_stack_restore(top, pool);
  return n;
}

int32_t conn_attrs_get_int32(const msdrv_conn_attrs* set, int32_t key) {
  const int64_t n = conn_attrs_get_number(set, key);
  return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
}

uint32_t conn_attrs_given(const msdrv_conn_attrs* set, int32_t key) {
  return set && valid_key(key) ? set->entries[key].given : 0;
}

// len below 0 means the whole string, else at most len bytes. The copy is made before the old
// value is dropped, so a failed allocation returns 0 with the old value intact. A null value
// leaves the key unset.
int32_t conn_attrs_store_n(msdrv_conn_attrs* set, int32_t key, const char* value, int32_t len, uint32_t given) {
  if (!set || !valid_key(key)) return 0;
  char* copy = nullptr;
  if (value) {
    size_t n = len < 0 ? strlen(value) : strnlen(value, static_cast<size_t>(len));
    copy = static_cast<char*>(mssp_get(static_cast<int64_t>(n) + 1));
    if (!copy) return 0;
    memcpy(copy, value, n);
    copy[n] = 0;
  }
  msdrv_conn_attr* e = &set->entries[key];
  drop_value(e);
  // Storing the default password clears any open failure noted for it.
  if (key == MSDRV_KEY_DEFAULTPWD) set->default_pwd_status = 0;
  e->value = copy;
  e->given = given ? 1 : 0;
  mirror_key(set, key);
  return 1;
}

int32_t conn_attrs_store(msdrv_conn_attrs* set, int32_t key, const char* value, uint32_t given) {
  return conn_attrs_store_n(set, key, value, -1, given);
}

int32_t conn_attrs_set(msdrv_conn_attrs* set, int32_t key, const char* value) {
  return conn_attrs_store(set, key, value, 1);
}

int32_t conn_attrs_set_named(msdrv_conn_attrs* set, const char* name, const char* value, uint32_t given) {
  int32_t key = conn_attrs_find_key(name);
  return key < 0 ? 0 : conn_attrs_store(set, key, value, given);
}

int32_t conn_attrs_set_by_name(msdrv_conn_attrs* set, const char* name, const char* value) {
  return conn_attrs_set_named(set, name, value, 1);
}

// The passwords are cleared but keep their given flag, so a later conn_attrs_given still reports a
// password as supplied.
void conn_attrs_forget_passwords(msdrv_conn_attrs* set) {
  if (!set) return;
  for (int32_t key : {MSDRV_KEY_PWD, MSDRV_KEY_DEFAULTPWD})
    conn_attrs_store(set, key, nullptr, conn_attrs_given(set, key));
}

int32_t conn_attrs_store_configured(msdrv_conn_attrs* set, int32_t key, const char* value) {
  // Only a marked default password is opened; every other store is an ordinary given store.
  if (key != MSDRV_KEY_DEFAULTPWD || !kvnkey_is_marked(value)) return conn_attrs_store(set, key, value, 1);
  char clear[KVNKEY_MAX_CLEAR + 1];
  int32_t ok = 0;
  /* A value that does not open is no value: never the marked text as a password. Why it
   * did not is kept for the connect that would have used it. */
  const int32_t status = kvnkey_open(value, clear, sizeof clear, nullptr);
  // On success the clear text is stored and the status reset at the store. On failure only the
  // status is recorded for the connect.
  if (status == KVNKEY_OK)
    ok = conn_attrs_store(set, key, clear, 1);
  else if (set)
    set->default_pwd_status = status;
  // The clear text is wiped from the stack whatever the outcome.
  kvnkey_wipe(clear, sizeof clear);
  return ok;
}

msdrv_conn_attrs* conn_attrs_of(msdrv_dbc* dbc) {
  if (!dbc) return nullptr;
  // The set is created lazily; null is returned when creation fails.
  if (!dbc->attrs) {
    dbc->attrs = conn_attrs_create();
    if (dbc->attrs) {
      /* From now on the set keeps the connection's copy of the statement defaults. */
      dbc->attrs->mirror = &dbc->stmt_defaults;
      for (int32_t key : {MSDRV_KEY_MAX_ROWS, MSDRV_KEY_QUERY_TIMEOUT, MSDRV_KEY_CACHE_SIZE})
        mirror_key(dbc->attrs, key);
    }
  }
  return dbc->attrs;
}

void msdrv_conn_ext_release(msdrv_dbc* dbc) {
  if (!dbc) return;
  conn_attrs_free(dbc->attrs);
  // Nulled so a later conn_attrs_of builds a new set instead of using the freed one.
  dbc->attrs = nullptr;
}

int32_t conn_attrs_apply_line(void* handle, const char* line) {
  // Only a connection handle and a line are accepted.
  if (msdrv_tag(handle) != MSDRV_TAG_DBC || !line) return 0;
  msdrv_dbc* dbc = static_cast<msdrv_dbc*>(handle);
  while (is_blank(*line)) line++;
  int32_t key_len = 0, value_len = 0;
  const char* value = nullptr;
  // A key with an empty value is ignored.
  if (!conn_attrs_kv_extract(line, &key_len, &value, &value_len) || value_len < 1) return 0;
  int32_t key = conn_attrs_find_key_n(line, key_len);
  /* The server names no file of this machine and hands out no credential. */
  if (key < 0 || !conn_attrs_key_table(nullptr)[key].server_may_set) return 0;
  // Stored as not given and only value_len bytes long, so server settings never count as named by
  // the application. A connection without a set stores nothing.
  return conn_attrs_store_n(dbc->attrs, key, value, value_len, 0);
}
