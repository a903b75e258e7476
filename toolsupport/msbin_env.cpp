/* The development environment of a tool on Linux: the Java runtime and compiler from the
 * registry store or PATH, a program on a search list, the C compiler's PATH, INCLUDE and
 * LIB, the error stack shown on standard error, console-window calls (nothing to do on
 * Linux), and the upgrade of a database directory's description file "tabzero.txt". */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>

#include "kvn/mscv.h"
#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/msnlsmsg.h"
#include "kvn/msos.h"
#include "kvn/mspath.h"
#include "kvn/mssp.h"
#include "kvn/msvars.h"
#include "kvn/msversion.h"
#include "msbin_int.h"

namespace {

// Error codes raised through mserror. kRoom sizes registry strings and paths, kEnvRoom sizes
// environment values, and kMaxTabzero caps the description file's size.
constexpr int32_t kNoJavac = 10811;
constexpr int32_t kNoJava = 10829;
constexpr int32_t kNoTabzero = 10665;
constexpr int32_t kTabzeroNewer = 10666;
constexpr int32_t kRenameFailed = 16475;
constexpr int32_t kRoom = 1024;
constexpr int32_t kEnvRoom = 4096;
constexpr int64_t kMaxTabzero = 1024 * 1024;
/* A file larger than its reader takes, named with the limit. */
constexpr int32_t kTooLarge = 10622;

constexpr const char* kJreKey = "SOFTWARE\\JavaSoft\\Java Runtime Environment";
constexpr const char* kJdkKey = "SOFTWARE\\JavaSoft\\Java Development Kit";

/* A string value of the machine hive into out (kRoom bytes); REG_EXPAND_SZ is expanded. */
int32_t reg_string(const char* key, const char* name, char* out) {
  msos_hkey h = nullptr;
  if (msos_regopenkeyex(MSOS_HKEY_LOCAL_MACHINE, key, 0, MSOS_KEY_QUERY_VALUE, &h) != 0) return 0;
  char data[kRoom];
  // size leaves one byte free so the value can be terminated even when it is stored without a
  // terminator.
  uint32_t type = 0, size = sizeof data - 1;
  int32_t rc = msos_regqueryvalueex(h, name, nullptr, &type, reinterpret_cast<uint8_t*>(data), &size);
  msos_regclosekey(h);
  if (rc != 0) return 0;
  // Clamps a reported size that would index past the buffer.
  data[size < sizeof data ? size : sizeof data - 1] = 0;
  if (type == MSOS_REG_SZ) {
    msfmt_buffer(out, kRoom, "%s", data);
    return 1;
  }
  if (type == MSOS_REG_EXPAND_SZ) {
    uint32_t n = msos_expandenvironmentstrings(data, out, kRoom);
    // A result of 0, or one larger than kRoom, counts as failure.
    return n > 0 && n <= static_cast<uint32_t>(kRoom);
  }
  return 0;
}

// Removes trailing '/' and '\\' but keeps a lone first character, so "/" stays "/".
void drop_trailing_slash(char* p) {
  size_t n = strlen(p);
  while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[--n] = 0;
}

bool is_file(const char* path) { return msfio_exists(path) == 2; }
bool is_dir(const char* path) { return msfio_exists(path) == 1; }

/* ---- description file */

bool starts(const char* line, const char* prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }

void copy_field(char* out, const char* value) { msfmt_buffer(out, MSBIN_TABZERO_FIELD, "%s", value); }

// Facts gathered by the first pass over the description file, which decide what the second pass
// writes.
struct tabzero_scan {
  int32_t major = 0, minor = 0;
  bool has_validate = false, has_blocksize = false, has_public = false, has_cipher = false, has_trunc = false,
       has_id = false;
};

/* "major.minor": 1, or 0 with the conversion's error. */
int32_t parse_version(const char* v, int32_t* major, int32_t* minor) {
  char part[64];
  const char* dot = strchr(v, '.');
  size_t n = dot ? static_cast<size_t>(dot - v) : strlen(v);
  // An overlong major part is cut to 63 characters before conversion.
  if (n >= sizeof part) n = sizeof part - 1;
  memcpy(part, v, n);
  part[n] = 0;
  if (!mscv_ai(major, part)) return 0;
  *minor = 0;
  // Without a dot the minor is 0, so "9" gives 9.0 and "8.61" gives 8 and 61.
  return dot ? mscv_ai(minor, dot + 1) : 1;
}

/* Reads the whole file (at most kMaxTabzero bytes) into a heap text. */
char* read_text(const char* path, int64_t* n) {
  int64_t d = msfio_open(path, 0, 'r');
  if (d == MSFIO_NONE) return nullptr;
  char* text = static_cast<char*>(mssp_get(kMaxTabzero + 1));
  *n = 0;
  bool ok = text != nullptr;
  while (ok) {
    // Reads until end of file. Returns null when the file cannot be opened, on a read error, on
    // allocation failure, or when the file is larger than kMaxTabzero.
    int64_t got = msfio_read(d, text + *n, kMaxTabzero - *n);
    if (got < 0) ok = false;
    if (got <= 0) break;
    *n += got;
    if (*n == kMaxTabzero) {
      /* A file of exactly the limit is whole once nothing follows it. */
      char extra = 0;
      int64_t more = msfio_read(d, &extra, 1);
      if (more == 0) break;
      if (more > 0) {
        // Over the limit, the OS error EFBIG is stacked with kTooLarge, which carries the path and
        // the limit as arguments.
        mserror_seterr_os(EFBIG);
        mserror_seterr(kTooLarge, 2);
        mserror_setarg_str(path, 0);
        mserror_setarg(kMaxTabzero, 1);
      }
      ok = false;
    }
  }
  msfio_close(d);
  if (!ok) {
    mssp_free(text);
    return nullptr;
  }
  text[*n] = 0;
  return text;
}

/* The output of the second pass, gathered in memory and written at once. */
struct outbuf {
  char* text = nullptr;
  int64_t len = 0, cap = 0;
  bool failed = false;
  void put(const char* s, int64_t n) {
    if (failed) return;
    // Grows to twice the needed size, so repeated appends stay cheap; the +1 keeps room for a
    // terminator. After a failed allocation every later put does nothing, and failed tells the
    // caller.
    if (len + n + 1 > cap) {
      int64_t want = (len + n + 1) * 2;
      text = static_cast<char*>(mssp_reget(text, want));
      if (!text) {
        failed = true;
        return;
      }
      cap = want;
    }
    memcpy(text + len, s, static_cast<size_t>(n));
    len += n;
  }
  void puts(const char* s) { put(s, static_cast<int64_t>(strlen(s))); }
  // f must take exactly one string argument; the formatted line is cut at the buffer size.
  void fmt(const char* f, const char* a) {
    char line[MSBIN_TABZERO_FIELD + 64];
    msfmt_buffer(line, sizeof line, f, a);
    puts(line);
  }
};

/* Writes the new text beside the file and renames it over the file only when complete. */
int32_t replace_with(const char* path, const outbuf& out) {
  char tmp[kRoom + 32];
  int64_t d = MSFIO_NONE;
  // The temporary name is the path plus a random hex number. Up to 100 names are tried, retrying
  // only while the create fails with OS error code 2; any other failure returns 0 at once.
  for (int32_t attempt = 0; attempt < 100 && d == MSFIO_NONE; attempt++) {
    uint32_t r = 0;
    // Without random bytes, the attempt number times a constant still varies the name.
    if (getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<uint32_t>(attempt * 2654435761u);
    msfmt_buffer(tmp, sizeof tmp, "%s.%08x.tmp", path, r);
    d = msfio_create(tmp, 1, 0600, 1);
    if (d == MSFIO_NONE && msfio_get_kvn_oserr() != 2) return 0;
  }
  if (d == MSFIO_NONE) return 0;
  struct stat st;
  // The new file takes the old file's permission bits.
  if (stat(path, &st) == 0) fchmod(static_cast<int>(msfio_win_osfd_get(d)), st.st_mode & 07777);
  // Success needs the full write, a sync and a clean close before the rename replaces the file, so
  // the old file is never left partly written.
  bool ok = msfio_write(d, out.text, out.len) == out.len && msfio_sync(d);
  if (!msfio_close(d)) ok = false;
  if (ok && rename(tmp, path) != 0) {
    mserror_seterr_os(errno);
    mserror_seterr_2arg_str(kRenameFailed, tmp, path);
    ok = false;
  }
  if (!ok) {
    // The error state is saved around the removal of the temporary file, so the first error stays
    // the one reported.
    int32_t old = mserror_cleanup_save();
    msfio_remove(tmp);
    mserror_cleanup_restore(old);
  }
  return ok ? 1 : 0;
}

// Upgrades the description file of dbdir to the kit's version in two passes. The first fills dfc,
// blocksize and validate (each MSBIN_TABZERO_FIELD bytes); the second writes the rewritten text.
// "tabzero.txt" is preferred over "tabzero". Returns 3 when the version already matches, 2 for
// 8.61 and later 8.x, 1 for 6.1 to 6.x and other versions from 8.0 up, and 0 for 7.x, older
// versions, newer ones and failures.
int32_t tabzero(const char* dbdir, char* dfc, char* blocksize, char* validate) {
  char path[kRoom];
  if (!dbdir || !mspath_mkpath(path, sizeof path, dbdir, "tabzero.txt") || !is_file(path)) {
    if (!dbdir || !mspath_mkpath(path, sizeof path, dbdir, "tabzero") || !is_file(path)) {
      mserror_reset_seterr_1arg_str(kNoTabzero, dbdir ? dbdir : "");
      return 0;
    }
  }
  dfc[0] = blocksize[0] = validate[0] = 0;
  int64_t n = 0;
  char* text = read_text(path, &n);
  if (!text) return 0;

  tabzero_scan s;
  for (char* line = text; *line;) {
    char* eol = strchr(line, '\n');
    size_t len = eol ? static_cast<size_t>(eol - line) : strlen(line);
    char buf[kRoom];
    // Lines longer than kRoom - 1 are cut for the scan only; the second pass copies the original
    // text. A trailing '\r' is dropped and leading blanks are skipped.
    size_t cut = len < sizeof buf - 1 ? len : sizeof buf - 1;
    memcpy(buf, line, cut);
    buf[cut] = 0;
    if (cut && buf[cut - 1] == '\r') buf[cut - 1] = 0;
    const char* l = buf;
    while (*l == ' ' || *l == '\t') l++;
    if (starts(l, "MSDBVERSION=")) {
      if (!parse_version(l + 12, &s.major, &s.minor)) {
        mssp_free(text);
        return 0;
      }
    } else if (starts(l, "MSDBVALIDATESIZE=")) {
      s.has_validate = true;
      // validate receives the setting under the key MSVALIDATESIZE instead of MSDBVALIDATESIZE.
      msfmt_buffer(validate, MSBIN_TABZERO_FIELD, "MSVALIDATESIZE=%s", l + 17);
    } else if (starts(l, "MSDBDFC=")) {
      copy_field(dfc, l + 8);
    } else if (starts(l, "MSDBBLOCKSIZE=")) {
      s.has_blocksize = true;
      copy_field(blocksize, l + 14);
    } else if (starts(l, "MSDBPUBLICPRIVILEGES=") || starts(l, "MSDBPUBLICDBA=")) {
      s.has_public = true;
    } else if (starts(l, "MSDBCIPHERNAME=")) {
      s.has_cipher = true;
    } else if (starts(l, "MSDBFILETRUNCATION=")) {
      s.has_trunc = true;
    } else if (starts(l, "MSDBID=")) {
      s.has_id = true;
    }
    if (!eol) break;
    line = eol + 1;
  }

  bool split_dfc = false;
  // Without a block size setting, the size is split off dfc: the first three characters stay in
  // dfc and the rest becomes the block size, so "abc4096" gives dfc "abc" and block size "4096".
  // split_dfc makes the second pass write both lines.
  if (!s.has_blocksize) {
    copy_field(blocksize, strlen(dfc) > 3 ? dfc + 3 : "");
    if (strlen(dfc) > 3) dfc[3] = 0;
    split_dfc = true;
  }

  const int32_t kit_major = msversion_ver_major, kit_minor = msversion_ver_minor;
  /* A database newer than the kit is never written down to the kit's version. */
  if (s.major > kit_major || (s.major == kit_major && s.minor > kit_minor)) {
    mssp_free(text);
    mserror_reset_seterr_1arg_str(kTabzeroNewer, path);
    return 0;
  }
  // Modes 1 and 2 make the second pass insert MSDBVALIDATESIZE after the 11th other line, with
  // "440" for 1 and "000" for 2; mode 0 inserts nothing. A file that already has the setting
  // always ends with mode 0. Without it, 6.1 to 6.7 keeps mode 2, for example 6.5 gets "000".
  int32_t mode = s.has_validate ? 0 : 2;
  int32_t one_or_zero = s.has_validate ? 0 : 1;
  int32_t result = 0;
  if (s.major == kit_major && s.minor == kit_minor) {
    result = 3;
    mode = s.major < 10 ? one_or_zero : 0;
  } else if (s.major == 8 && s.minor >= 61) {
    result = 2;
    mode = one_or_zero;
  } else if (s.major >= 8) {
    result = 1;
    mode = s.major < 10 ? one_or_zero : 0;
  } else if (s.major == 6 && s.minor >= 1) {
    result = 1;
    if (s.minor >= 8) mode = one_or_zero;
  }
  /* A database too old to upgrade keeps its description as it is. */
  if (result == 0) {
    mssp_free(text);
    return 0;
  }

  outbuf out;
  char line_out[MSBIN_TABZERO_FIELD + 64];
  int32_t others = 0;
  for (char* line = text; *line;) {
    char* eol = strchr(line, '\n');
    int64_t len = eol ? (eol - line) + 1 : static_cast<int64_t>(strlen(line));
    char* next = line + len;
    // The second pass keeps line endings. The lock-granularity line is written right after the
    // lock-level line: it is copied when it follows directly, and set to 1 otherwise. Any other
    // granularity line is dropped, so it appears only once.
    if (starts(line, "MSDBLOCKLEVEL=")) {
      out.put(line, len);
      if (starts(next, "MSDBLOCKGRANULARITY=")) {
        char* e2 = strchr(next, '\n');
        int64_t l2 = e2 ? (e2 - next) + 1 : static_cast<int64_t>(strlen(next));
        out.put(next, l2);
        next += l2;
      } else {
        out.puts("MSDBLOCKGRANULARITY=1\n");
      }
    } else if (starts(line, "MSDBLOCKGRANULARITY=") || starts(line, "MSDBVERSION_FEATURES=") ||
               starts(line, "MSDBDICTINDEX=") || starts(line, "MSDBDICTTABLENUMBER=")) {
      /* dropped */
    } else if (starts(line, "MSDBVERSION=")) {
      // The kit's version is written with a two-digit minor, so 9.5 gives "MSDBVERSION=9.05".
      msfmt_buffer(line_out, sizeof line_out, "MSDBVERSION=%d.%02d\n", kit_major, kit_minor);
      out.puts(line_out);
    } else if (starts(line, "MSDBPUBLICPRIVILEGES=")) {
      // The old privileges key is renamed; 21 is the length of "MSDBPUBLICPRIVILEGES=".
      out.puts("MSDBPUBLICDBA=");
      out.put(line + 21, len - 21);
    } else if (split_dfc && starts(line, "MSDBDFC=")) {
      // The default public-DBA block is added only when neither public key existed. It goes before
      // the split DFC and block size lines, which replace the original DFC line.
      if (!s.has_public) out.puts("MSDBPUBLICDBA=\\\n  [SYS_OS_WIN32]\n  [ALL]\n\n");
      out.fmt("MSDBDFC=%s\n", dfc);
      out.fmt("MSDBBLOCKSIZE=%s\n", blocksize);
    } else if (starts(line, "MSDBCODESET=")) {
      out.put(line, len);
      // Missing cipher, truncation and id settings are added after the code set line, each
      // preceded by an empty line.
      if (!s.has_cipher) out.puts("\nMSDBCIPHERNAME=\nMSDBCIPHERKEYVERIFY=\n");
      if (!s.has_trunc) out.puts("\nMSDBFILETRUNCATION=auto\n");
      if (!s.has_id) out.puts("\nMSDBID=\n");
    } else {
      out.put(line, len);
      // others counts the lines copied unchanged, blank ones included.
      if (++others == 11 && (mode == 1 || mode == 2)) out.fmt("MSDBVALIDATESIZE=%s\n", mode == 1 ? "440" : "000");
    }
    line = next;
  }
  mssp_free(text);
  // After an allocation failure the file stays untouched.
  if (out.failed) return 0;
  int32_t ok = replace_with(path, out);
  mssp_free(out.text);
  return ok ? result : 0;
}

}  // namespace

extern "C" {

// Kind 1 reads the runtime key, and kinds 0 and 2 the development-kit key; kind 2 names javac and
// the others java. CurrentVersion selects the subkey that holds JavaHome, and the result counts
// only if the program file exists.
int32_t msbin_win32_get_java_program(char* buf, int32_t size, int32_t kind) {
  if (!buf || size < 1) return 0;
  const char* key = kind == 1 ? kJreKey : (kind == 0 || kind == 2) ? kJdkKey : nullptr;
  if (!key) return 0;
  char version[kRoom], subkey[kRoom + 64], home[kRoom];
  if (!reg_string(key, "CurrentVersion", version)) return 0;
  msfmt_buffer(subkey, sizeof subkey, "%s\\%s", key, version);
  if (!reg_string(subkey, "JavaHome", home)) return 0;
  drop_trailing_slash(home);
  msfmt_buffer(buf, size, "%s/bin/%s", home, kind == 2 ? "javac" : "java");
  return is_file(buf) ? 1 : 0;
}

// list is separated by ':'. Empty entries and entries of kRoom characters or more are skipped. The
// first directory holding name as a file wins; on failure buf is left empty.
int32_t msbin_util_get_program_from_path(const char* list, const char* name, char* buf, int32_t size) {
  if (!buf || size < 1) return 0;
  buf[0] = 0;
  if (!list || !name || !*name) return 0;
  for (const char* p = list; *p;) {
    const char* colon = strchr(p, ':');
    size_t n = colon ? static_cast<size_t>(colon - p) : strlen(p);
    char dir[kRoom];
    if (n && n < sizeof dir) {
      memcpy(dir, p, n);
      dir[n] = 0;
      if (mspath_mkpath(buf, size, dir, name) && is_file(buf)) return 1;
    }
    if (!colon) break;
    p = colon + 1;
  }
  buf[0] = 0;
  return 0;
}

// Tries the registry runtime first, then the development kit, then PATH. THREADS_FLAG is set only
// before the PATH search.
int32_t msbin_get_java_program(char* buf, int32_t size) {
  if (msbin_win32_get_java_program(buf, size, 1) || msbin_win32_get_java_program(buf, size, 0)) return 1;
  msos_putenv("THREADS_FLAG=native");
  if (msbin_util_get_program_from_path(msvars_getenv("PATH"), "java", buf, size)) return 1;
  mserror_reset_seterr(kNoJava, 0);
  return 0;
}

int32_t msbin_get_javac_program(char* buf, int32_t size) {
  if (msbin_win32_get_java_program(buf, size, 2)) return 1;
  if (msbin_util_get_program_from_path(msvars_getenv("PATH"), "javac", buf, size)) return 1;
  mserror_reset_seterr(kNoJavac, 0);
  return 0;
}

// Finds the compiler directory either two levels above "cl" on PATH, accepted only when it has an
// include directory, or from the registry rows; in the registry case its bin and tools directories
// are put in front of PATH. INCLUDE and LIB then get the compiler's include and lib directories
// appended, or are set when empty. Nothing changes when no directory is found, and a variable too
// long for kEnvRoom is left alone.
void msbin_win32_set_dev_env(void) {
  struct row {
    const char* product_key;
    const char* product_value;
    const char* tools_key;
    const char* tools_value;
    const char* tools_sub;
  };
  static constexpr row kRows[] = {
      {"Software\\Microsoft\\VisualStudio\\6.0\\Setup\\Microsoft Visual C++", "ProductDir",
       "Software\\Microsoft\\VisualStudio\\6.0\\Setup", "VsCommonDir", "msdev98/bin"},
      {"Software\\Microsoft\\VisualStudio\\7.0\\Setup\\VC", "ProductDir",
       "Software\\Microsoft\\VisualStudio\\7.0\\Setup", "dw_dir", nullptr},
  };
  char vc[kRoom] = "", tools[kRoom] = "", probe[kRoom];
  bool on_path = false;
  char found[kRoom];
  if (msbin_util_get_program_from_path(msvars_getenv("PATH"), "cl", found, sizeof found)) {
    /* The compiler's bin directory; the directory above it is the compiler's. */
    char* slash = strrchr(found, '/');
    if (slash) *slash = 0;
    slash = strrchr(found, '/');
    if (slash && slash != found) {
      *slash = 0;
      msfmt_buffer(vc, sizeof vc, "%s", found);
      on_path = mspath_mkpath(probe, sizeof probe, vc, "include") && is_dir(probe);
    }
  }
  if (!on_path) {
    vc[0] = 0;
    const row* used = nullptr;
    for (const row& r : kRows) {
      if (!reg_string(r.product_key, r.product_value, vc)) continue;
      drop_trailing_slash(vc);
      if (!mspath_mkpath(probe, sizeof probe, vc, "include") || !is_dir(probe)) continue;
      if (!reg_string(r.tools_key, r.tools_value, tools)) continue;
      used = &r;
      break;
    }
    if (!vc[0]) return;
    if (used) {
      drop_trailing_slash(tools);
      if (used->tools_sub && strlen(tools) + strlen(used->tools_sub) + 2 < sizeof tools) {
        strcat(tools, "/");
        strcat(tools, used->tools_sub);
      }
    } else {
      tools[0] = 0;
    }
    char old[kEnvRoom], text[kEnvRoom];
    uint32_t n = msos_getenvironmentvariable("PATH", old, sizeof old);
    if (n >= sizeof old) return; /* too long to extend safely */
    if (n)
      msfmt_buffer(text, sizeof text, "%s/bin:%s:%s", vc, tools, old);
    else
      msfmt_buffer(text, sizeof text, "%s/bin:%s", vc, tools);
    msos_setenvironmentvariable("PATH", text);
  }
  struct addition {
    const char* name;
    const char* fmt_old;
    const char* fmt_new;
  };
  static constexpr addition kAdds[] = {
      {"INCLUDE", "%s%s%s/include", "%s/include"},
      {"LIB", "%s%s%s/lib:%s/platformSDK/lib", "%s/lib:%s/platformSDK/lib"},
  };
  for (const addition& a : kAdds) {
    char old[kEnvRoom], text[kEnvRoom];
    uint32_t n = msos_getenvironmentvariable(a.name, old, sizeof old);
    if (n >= sizeof old) continue;
    if (n) {
      // No extra ':' is added when the old value already ends with one, so INCLUDE "/x" becomes
      // "/x:<vc>/include".
      const char* sep = old[n - 1] == ':' ? "" : ":";
      msfmt_buffer(text, sizeof text, a.fmt_old, old, sep, vc, vc);
    } else {
      msfmt_buffer(text, sizeof text, a.fmt_new, vc, vc);
    }
    msos_setenvironmentvariable(a.name, text);
  }
}

// Prints the error stack to standard error, only when a message text exists.
void msbin_win32_show_msgbox_stderr(void) {
  char text[1024];
  if (!msnlsmsg_error_msg_all(text, sizeof text, nullptr) || !text[0]) return;
  msprtmsg_stderr();
}

// There is no console window to change, so both calls do nothing.
void msbin_win32_minimize_window(const char*) {}
void msbin_win32_restore_window(const char*) {}

// Null output buffers give 0 without an error.
int32_t msbin_upd_tabzero(const char* dbdir, char* dfc, char* blocksize, char* validate) {
  if (!dfc || !blocksize || !validate) return 0;
  return tabzero(dbdir, dfc, blocksize, validate);
}

}  // extern "C"
