/* Command-line options that redirect a program's standard streams, and the user's name.
 * kvnabout calls msgust_stdio before its work; the tool-support layer writes these options
 * when it starts the kit's programs. */
#include "kvn/msgust.h"

#include <string.h>
#include <strings.h>

#include "kvn/mserror.h"
#include "kvn/msos.h"
#include "kvn/mssio.h"
#include "kvn/mssp.h"
#include "kvn/msstr.h"
#include "kvn/win32.h"

namespace {

enum std_kind { kIn = 0, kOut = 1, kErr = 2, kProg = 3 };

struct std_option {
  const char* name;
  int32_t kind;
  char mode; /* the stream mode of the file */
};
constexpr std_option kOptions[] = {
    {"-MSPROGNAME", kProg, 0}, {"-MSSTDIN", kIn, 'r'},   {"-MSSTDOUT", kOut, 'w'},
    {"+MSSTDOUT", kOut, 'a'},  {"-MSSTDERR", kErr, 'w'}, {"+MSSTDERR", kErr, 'a'},
};

/* What the scan found: per kind the index of the value argument (-1 none) and its mode,
 * and which arguments stay. */
struct scan_result {
  int32_t value[4];
  char mode[4];
};

/* Scans the UTF-8 texts of the arguments; keep[i] says whether argument i stays. The
 * result is the index of an option given last, without its value (0: none). */
int32_t scan(int32_t argc, const char* const* text, uint8_t* keep, scan_result* r) {
  for (int32_t k = 0; k < 4; k++) {
    r->value[k] = -1;
    r->mode[k] = 0;
  }
  for (int32_t i = 0; i < argc; i++) keep[i] = 1;
  for (int32_t i = 1; i < argc; i++) {
    const char* a = text[i];
    if (!a || (a[0] != '-' && a[0] != '+')) break;
    const std_option* opt = nullptr;
    for (const std_option& o : kOptions)
      if (strcasecmp(a, o.name) == 0) opt = &o;
    if (!opt) continue;
    keep[i] = 0;
    if (i + 1 >= argc) return i; /* removed alone, and reported */
    keep[++i] = 0;
    r->value[opt->kind] = i;
    r->mode[opt->kind] = opt->mode;
  }
  return 0;
}

/* An option without its file would leave the stream where it was without a word. */
int32_t report_missing_value(const char* option) {
  mserror_reset_seterr_1arg_str(10660, option);
  return 0;
}

template <typename T>
void compact(int32_t* argc, T** argv, const uint8_t* keep) {
  int32_t n = 0;
  for (int32_t i = 0; i < *argc; i++)
    if (keep[i]) argv[n++] = argv[i];
  argv[n] = nullptr;
  *argc = n;
}

using set_fn = int32_t (*)(mssio_stream*, const char*);
using get_fn = mssio_stream* (*)();

/* Opens the files in the order input, output, error and closes the streams they replace
 * (once each, and only when no standard stream uses them any more). */
int32_t open_files(const char* const* text, const scan_result& r) {
  static constexpr get_fn kGet[3] = {mssio_get_stdin, mssio_get_stdout, mssio_get_stderr};
  static constexpr set_fn kSet[3] = {mssio_set_stdin_ex, mssio_set_stdout_ex, mssio_set_stderr_ex};
  mssio_stream* old[3] = {};
  int32_t nold = 0, ok = 1;
  for (int32_t k = kIn; k <= kErr && ok; k++) {
    if (r.value[k] < 0) continue;
    const char* name = text[r.value[k]];
    mssio_stream* s;
    if (k == kErr && r.value[kOut] >= 0 && strcmp(name, text[r.value[kOut]]) == 0) {
      s = mssio_get_stdout(); /* one stream for both, its file truncated once */
    } else {
      s = mssio_open(name, r.mode[k]);
      if (!s) {
        ok = 0;
        break;
      }
    }
    old[nold++] = kGet[k]();
    kSet[k](s, name);
  }
  for (int32_t i = 0; i < nold; i++) {
    mssio_stream* s = old[i];
    bool used = !s;
    for (int32_t k = 0; k < 3 && !used; k++) used = kGet[k]() == s;
    for (int32_t j = 0; j < i && !used; j++) used = old[j] == s;
    if (!used) mssio_close(s);
  }
  return ok;
}

}  // namespace

extern "C" {

int32_t msgust_stdio(int32_t* argc, char*** argv) {
  if (!argc || !argv || !*argv || *argc < 1) return 1;
  uint8_t* keep = static_cast<uint8_t*>(mssp_get(*argc));
  if (!keep) return 0;
  scan_result r;
  char** a = *argv;
  int32_t dangling = scan(*argc, a, keep, &r);
  const char* missing = dangling ? a[dangling] : nullptr;
  /* The texts are the caller's: copy the file names' pointers before the vector moves. */
  const char* names[3] = {};
  for (int32_t k = kIn; k <= kErr; k++) names[k] = r.value[k] >= 0 ? a[r.value[k]] : nullptr;
  if (r.value[kProg] >= 0) a[0] = a[r.value[kProg]];
  compact(argc, a, keep);
  mssp_free(keep);
  if (missing) return report_missing_value(missing);
  const char* text[3] = {names[0], names[1], names[2]};
  scan_result fr;
  for (int32_t k = 0; k < 4; k++) {
    fr.value[k] = k < 3 && names[k] ? k : -1;
    fr.mode[k] = r.mode[k];
  }
  return open_files(text, fr);
}

int32_t msgust_stdio_wchar(int32_t* argc, char16_t*** wargv) {
  if (!argc || !wargv || !*wargv || *argc < 1) return 1;
  int32_t n = *argc;
  char16_t** w = *wargv;
  char** text = static_cast<char**>(mssp_get(static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(char*))));
  uint8_t* keep = static_cast<uint8_t*>(mssp_get(n));
  int32_t ok = text && keep;
  if (ok) memset(text, 0, static_cast<size_t>(n) * sizeof(char*));
  for (int32_t i = 0; ok && i < n; i++) {
    text[i] = w[i] ? win32_WideCharToMultiByte(w[i]) : nullptr;
    if (w[i] && !text[i]) ok = 0;
  }
  if (ok) {
    scan_result r;
    int32_t dangling = scan(n, text, keep, &r);
    if (r.value[kProg] >= 0) w[0] = w[r.value[kProg]];
    compact(argc, w, keep);
    ok = dangling ? report_missing_value(text[dangling]) : open_files(text, r);
  }
  for (int32_t i = 0; text && i < n; i++) mssp_free(text[i]);
  mssp_free(text);
  mssp_free(keep);
  return ok;
}

char* msgust_user_name_get(char* buf, int32_t len) {
  if (!buf || len < 2) return nullptr;
  char name[1024];
  uint32_t size = sizeof name;
  const char* src = msos_getusername(name, &size) ? name : "Unknown";
  msstr_ncopy_ch(buf, src, len - 1);
  return buf;
}

}  // extern "C"
