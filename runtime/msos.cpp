/* The OS layer over Linux: processes (posix_spawn, waitpid), environment and %NAME%
 * expansion, directories, files, full paths, time, signals, libraries, error texts,
 * random numbers and small services. Every call here works without a runtime start.
 * The registry calls are in msosreg.cpp, the code-page calls in msoscp.cpp. */
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include "kvn/msos.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "kvn/msosfileio.h"
#include "kvn/mssp.h"
#include "kvn/win32.h"

extern char** environ;

namespace {

static_assert(sizeof(off_t) == 8, "64-bit file positions");
static_assert(sizeof(time_t) == 8, "64-bit times");

constexpr auto kRelaxed = std::memory_order_relaxed;

std::atomic<int32_t> g_thread_exit_strategy{0};

/* Error-text language: 0 the process's locale, 1 English, 2 Japanese. */
std::atomic<int32_t> g_errlang{0};

/* The loader error text of each thread: dlerror() is per thread, and a process-wide copy
 * freed by the next error would be freed under another thread's feet. */
thread_local char t_dlerror[512];

std::atomic<int32_t> g_rand_ok{0};

constexpr int32_t kRandFallback = 2074984175;
constexpr int32_t kMaxArgBytes = 1000000;

int fd_of(int64_t h) { return h >= 0 && h <= INT_MAX ? static_cast<int>(h) : -1; }

/* A NULL-safe strdup on the accounted heap. */
char* sp_dup(const char* s, size_t n) {
  char* d = static_cast<char*>(mssp_get(static_cast<int64_t>(n) + 1));
  if (!d) return nullptr;
  memcpy(d, s, n);
  d[n] = 0;
  return d;
}

/* Copies text of length n into buffer when it fits with its NUL: returns n; else the
 * size needed with the NUL. The Windows sizing rule shared by several calls. */
uint32_t copy_sized(const char* text, size_t n, char* buffer, uint32_t size) {
  if (n >= UINT32_MAX) {
    errno = ENAMETOOLONG;
    return 0;
  }
  if (!buffer || n + 1 > size) return static_cast<uint32_t>(n + 1);
  memcpy(buffer, text, n + 1);
  return static_cast<uint32_t>(n);
}

/* Retries a call that failed with EINTR. */
template <typename F>
auto no_eintr(F f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (r == -1 && errno == EINTR) continue;
    return r;
  }
}

/* ------------------------------------------------------------------ processes */

int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

/* Signals passed through: the numbers whose meaning is the same here as in the C
 * standard's Windows numbering (Windows 21 and 22 are SIGBREAK and SIGABRT, which these
 * numbers are not on Linux). */
constexpr int32_t kSignals[] = {SIGINT, SIGILL, SIGFPE, SIGSEGV, SIGTERM};
static_assert(SIGINT == 2 && SIGILL == 4 && SIGFPE == 8 && SIGSEGV == 11 && SIGTERM == 15);

/* Expands %NAME% references of text into out (at most cap bytes with the NUL, nothing
 * written when out is NULL); returns the full length with its NUL, 0 when memory runs
 * out. A '%' that does not open a reference to a set variable is copied and scanning
 * goes on after it, so its closing '%' may open the next reference. */
uint64_t expand_env(const char* text, char* out, uint64_t cap) {
  uint64_t n = 0;
  for (const char* s = text; *s;) {
    const char* v = nullptr;
    size_t skip = 1;
    if (*s == '%') {
      const char* e = strchr(s + 1, '%');
      if (e && e > s + 1) {
        char* name = sp_dup(s + 1, static_cast<size_t>(e - s - 1));
        if (!name) return 0;
        v = getenv(name);
        mssp_free(name);
        if (v) skip = static_cast<size_t>(e - s) + 1;
      }
    }
    size_t len = v ? strlen(v) : 1;
    if (out && n + len < cap) memcpy(out + n, v ? v : s, len);
    n += len;
    s += skip;
  }
  if (out && cap) out[n < cap ? n : cap - 1] = 0;
  return n + 1;
}

/* ------------------------------------------------------------------ paths */

/* The absolute, name-resolved form of path (mssp block), or NULL with errno. */
char* full_path(const char* path) {
  if (!path || !*path) {
    errno = path ? ENOENT : EINVAL;
    return nullptr;
  }
  char cwd[PATH_MAX];
  size_t lc = 0;
  if (path[0] != '/') {
    if (!getcwd(cwd, sizeof cwd)) return nullptr;
    lc = strlen(cwd);
  }
  size_t lp = strlen(path);
  char* out = static_cast<char*>(mssp_get(static_cast<int64_t>(lc + lp + 3)));
  if (!out) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t n = 0;
  out[n++] = '/';
  /* walk the names of cwd then path; ".." drops the last name kept, never above '/' */
  const char* parts[2] = {lc ? cwd : "", path};
  for (const char* s : parts) {
    while (*s) {
      while (*s == '/') s++;
      const char* e = s;
      while (*e && *e != '/') e++;
      size_t len = static_cast<size_t>(e - s);
      if (len == 0 || (len == 1 && s[0] == '.')) {
      } else if (len == 2 && s[0] == '.' && s[1] == '.') {
        while (n > 1 && out[n - 1] != '/') n--;
        if (n > 1) n--;
      } else {
        if (n > 1) out[n++] = '/';
        memcpy(out + n, s, len);
        n += len;
      }
      s = e;
    }
  }
  if (lp && path[lp - 1] == '/' && n > 1) out[n++] = '/';
  out[n] = 0;
  return out;
}

/* Copies a full path by the sizing rule and sets the file part. */
uint32_t give_path(const char* full, char* buffer, uint32_t size, char** file_part) {
  size_t n = strlen(full);
  uint32_t r = copy_sized(full, n, buffer, size);
  if (r == n && buffer && file_part) {
    char* slash = strrchr(buffer, '/');
    *file_part = slash && slash[1] ? slash + 1 : nullptr;
  }
  return r;
}

/* '*' and '?' wildcards over whole names, nothing else special. */
bool wild_match(const char* p, const char* s) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '?' || (*p && *p == *s)) {
      p++;
      s++;
    } else if (*p == '*') {
      star = p++;
      resume = s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') p++;
  return !*p;
}

uint32_t attributes_of(const struct stat& st, bool link) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= MSOS_FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= MSOS_FILE_ATTRIBUTE_READONLY;
  if (link) a |= MSOS_FILE_ATTRIBUTE_REPARSE_POINT;
  return a ? a : MSOS_FILE_ATTRIBUTE_NORMAL;
}

/* ------------------------------------------------------------------ error texts */

locale_t errlang_locale(int32_t lang) {
  static std::atomic<locale_t> english{nullptr}, japanese{nullptr};
  std::atomic<locale_t>& slot = lang == 2 ? japanese : english;
  locale_t l = slot.load();
  if (l) return l;
  l = lang == 2 ? newlocale(LC_MESSAGES_MASK, "ja_JP.UTF-8", nullptr) : nullptr;
  if (!l) l = newlocale(LC_MESSAGES_MASK, "C", nullptr);
  if (!l) return nullptr;
  locale_t expected = nullptr;
  if (!slot.compare_exchange_strong(expected, l)) {
    freelocale(l);
    l = expected;
  }
  return l;
}

/* The text of an OS error number, or NULL for 0 and unknown numbers. */
const char* os_text(int32_t code, char* tmp, size_t size) {
  if (code <= 0 || !strerrorname_np(code)) return nullptr;
  int32_t lang = g_errlang.load(kRelaxed);
  locale_t l = lang ? errlang_locale(lang) : nullptr;
  if (l) return strerror_l(code, l);
  return strerror_r(code, tmp, size);
}

/* The length len of text cut to at most max bytes, never inside a UTF-8 character. */
size_t cut_utf8(const char* text, size_t len, size_t max) {
  if (len <= max) return len;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return n;
}

/* ------------------------------------------------------------------ time */

msos_tm* tm_out(const struct tm& t, msos_tm* out) {
  *out = msos_tm{t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
  return out;
}

void sleep_ns(int64_t ns) {
  struct timespec ts = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* ------------------------------------------------------------------ password */

void put_fd(int fd, const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------ program arguments */

int32_t msos_wmain_wrapper(int32_t argc, char16_t** wargv, msos_main_fn main_fn) {
  if (argc < 0 || !wargv || !main_fn) return 199;
  /* one block: argc + 1 pointers, then the texts */
  int64_t total = (static_cast<int64_t>(argc) + 1) * static_cast<int64_t>(sizeof(char*));
  for (int32_t i = 0; i < argc; i++) {
    if (!wargv[i]) return 199;
    int64_t n = win32_utf16_to_utf8(wargv[i], -1, nullptr, 0);
    if (n + 1 > kMaxArgBytes) return 199;
    total += n + 1;
  }
  char** argv = static_cast<char**>(mssp_get(total));
  if (!argv) return 199;
  char* text = reinterpret_cast<char*>(argv + argc + 1);
  for (int32_t i = 0; i < argc; i++) {
    int64_t n = win32_utf16_to_utf8(wargv[i], -1, text, kMaxArgBytes);
    text[n] = 0;
    argv[i] = text;
    text += n + 1;
  }
  argv[argc] = nullptr;
  int32_t rc = main_fn(argc, argv);
  mssp_free(argv);
  return rc;
}

/* ------------------------------------------------------------------ processes */

/* 0 when program names a file this process may execute (found along PATH for a plain
 * name, as posix_spawnp searches), else the error number a failed exec would give. Asked
 * before spawning because not every process runner hands a child's failure back through
 * posix_spawn (a user-mode emulator runs it as a plain fork): the child would exit 127 and
 * the caller see a start that never was. */
static int program_runnable(const char* program, bool path) {
  struct stat st;
  if (path) {
    if (access(program, X_OK) != 0) return errno;
    if (stat(program, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? EACCES : 0;
  }
  const char* dirs = getenv("PATH");
  if (!dirs) dirs = "/bin:/usr/bin";
  size_t plen = strlen(program);
  int found = ENOENT;
  for (const char* p = dirs;;) {
    const char* end = strchr(p, ':');
    size_t dlen = end ? static_cast<size_t>(end - p) : strlen(p);
    char full[PATH_MAX];
    if (dlen + 1 + plen < sizeof full) {
      if (dlen == 0) {
        full[0] = '.';
        dlen = 1;
      } else {
        memcpy(full, p, dlen);
      }
      full[dlen] = '/';
      memcpy(full + dlen + 1, program, plen + 1);
      if (stat(full, &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (access(full, X_OK) == 0) return 0;
        found = EACCES;
      }
    }
    if (!end) break;
    p = end + 1;
  }
  return found;
}

/* With SIGCHLD ignored (daemons often set it) the kernel reaps children itself and their
 * exit status is lost to waitpid. */
static bool sigchld_ignored() {
  struct sigaction sa;
  if (sigaction(SIGCHLD, nullptr, &sa) != 0) return false;
  return (!(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN) || (sa.sa_flags & SA_NOCLDWAIT);
}

/* Runs the program and waits for it through a middle child that restores SIGCHLD's
 * default for itself alone, waits, and sends {spawn error, exit code} up a pipe: the
 * status is known without touching the host's disposition, which other threads rely on.
 * The exit code, or -1 with errno. */
static int32_t spawn_wait_relayed(const char* program, bool path, const posix_spawn_file_actions_t* fa,
                                  const posix_spawnattr_t* attr, char* const* argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t middle = fork();
  if (middle == 0) {
    /* Only async-signal-safe calls from here on (the host may have other threads). */
    close(fds[0]);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
    pid_t child = -1;
    int32_t msg[2] = {0, -1};
    msg[0] = path ? posix_spawn(&child, program, fa, attr, argv, environ)
                  : posix_spawnp(&child, program, fa, attr, argv, environ);
    if (msg[0] == 0) {
      int status = 0;
      pid_t w;
      do w = waitpid(child, &status, 0);
      while (w < 0 && errno == EINTR);
      if (w == child)
        msg[1] = exit_code_of(status);
      else
        msg[0] = ECHILD;
    }
    ssize_t n;
    do n = write(fds[1], msg, sizeof msg);
    while (n < 0 && errno == EINTR);
    _exit(0);
  }
  int err = errno;
  close(fds[1]);
  if (middle < 0) {
    close(fds[0]);
    errno = err;
    return -1;
  }
  int32_t msg[2] = {EIO, -1};
  size_t got = 0;
  while (got < sizeof msg) {
    ssize_t n = read(fds[0], reinterpret_cast<char*>(msg) + got, sizeof msg - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  /* Reaped here unless the kernel already did. */
  no_eintr([&] { return waitpid(middle, nullptr, 0); });
  if (got < sizeof msg) msg[0] = EIO; /* the middle child died before it could tell */
  if (msg[0] != 0) {
    errno = msg[0];
    return -1;
  }
  return msg[1];
}

/* Starts the child; wait 2 detaches it through a short-lived middle child. */
static int32_t spawn_child(const char* program, char* const* argv, int32_t wait, const int64_t* handles) {
  if (!program || !*program) {
    errno = program ? ENOENT : EINVAL;
    return -1;
  }
  char* const fallback[] = {const_cast<char*>(program), nullptr};
  if (!argv || !argv[0]) argv = fallback;
  bool path = strchr(program, '/') != nullptr;
  if (int missing = program_runnable(program, path)) {
    errno = missing;
    return -1;
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  int rc = posix_spawn_file_actions_init(&fa);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&fa);
    errno = rc;
    return -1;
  }
  for (int i = 0; i < 3 && handles && rc == 0; i++) {
    if (handles[i] == MSOS_INVALID_HANDLE) continue;
    int fd = fd_of(handles[i]);
    /* A descriptor that is not open is refused here, for the same reason as above: the
     * child's dup2 failure may never come back through posix_spawn. */
    rc = fd < 0 || fcntl(fd, F_GETFD) == -1 ? EBADF : posix_spawn_file_actions_adddup2(&fa, fd, i);
  }
  /* The child starts with no blocked signals and SIGPIPE and SIGCHLD at their defaults,
   * whatever the host application's threads had; without wait it also leaves the
   * terminal's session. */
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigaddset(&pipe_only, SIGCHLD);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (wait != 1) flags |= POSIX_SPAWN_SETSID;
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &pipe_only);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  if (rc == 0 && wait == 2) {
    /* Everything was prepared above: the middle child only spawns (no allocation) and
     * reports the spawn's error number as its exit code. */
    pid_t middle = fork();
    if (middle == 0) {
      pid_t grandchild = -1;
      int r = path ? posix_spawn(&grandchild, program, &fa, &attr, argv, environ)
                   : posix_spawnp(&grandchild, program, &fa, &attr, argv, environ);
      _exit(r == 0 ? 0 : (r & 0xff ? r & 0xff : EIO));
    }
    if (middle < 0) {
      rc = errno;
    } else {
      int status = 0;
      pid_t r = no_eintr([&] { return waitpid(middle, &status, 0); });
      /* ECHILD: the application reaped it first; the outcome is unknown, the start is taken. */
      if (r == middle) rc = WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      errno = rc;
      return -1;
    }
    return 0;
  }
  if (rc == 0 && wait == 1 && sigchld_ignored()) {
    int32_t code = spawn_wait_relayed(program, path, &fa, &attr, argv);
    int err = errno;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    errno = err;
    return code;
  }
  if (rc == 0) {
    rc = path ? posix_spawn(&pid, program, &fa, &attr, argv, environ)
              : posix_spawnp(&pid, program, &fa, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  if (!wait) return static_cast<int32_t>(pid);
  int32_t code;
  if (msos_waitpid(pid, &code, 0) == 1) return code;
  /* ECHILD: a handler of the host reaped the program first. It ran; its status is gone,
   * and it is reported as 0 rather than as a program that could not start. */
  return errno == ECHILD ? 0 : -1;
}

int32_t msos_spawnvp_ex(const char* program, char* const* argv, int32_t wait, const int64_t* handles, int32_t show,
                        int32_t quote) {
  (void)show;
  (void)quote;
  return spawn_child(program, argv, wait ? 1 : 0, handles);
}

int32_t msos_spawnvp_detached(const char* program, char* const* argv, const int64_t* handles) {
  return spawn_child(program, argv, 2, handles);
}

int32_t msos_spawnvp_wait(const char* program, char* const* argv) {
  return msos_spawnvp_ex(program, argv, 1, nullptr, 0, 1);
}

int32_t msos_spawnvp_nowait(const char* program, char* const* argv) {
  return msos_spawnvp_ex(program, argv, 0, nullptr, 0, 1);
}

int32_t msos_spawnvp_io(const char* program, char* const* argv, int32_t wait, const int64_t* handles) {
  return msos_spawnvp_ex(program, argv, wait, handles, 0, 1);
}

int32_t msos_waitpid(int32_t pid, int32_t* code, int32_t nohang) {
  if (pid <= 0) {
    errno = ECHILD;
    return -1;
  }
  int status = 0;
  pid_t r = no_eintr([&] { return waitpid(pid, &status, nohang ? WNOHANG : 0); });
  if (r < 0) return -1;
  if (r == 0) return 0;
  if (code) *code = exit_code_of(status);
  return 1;
}

char* msos_win32_make_cmdline(char* const* argv, int32_t quote) {
  /* each argument: its bytes, one more per '"' or '\' (escapes), two quotes, a blank */
  int64_t need = 1;
  for (int32_t i = 0; argv && argv[i]; i++) {
    need += static_cast<int64_t>(strlen(argv[i])) + 3;
    for (const char* s = argv[i]; *s; s++) need += (*s == '"' || *s == '\\');
  }
  char* out = static_cast<char*>(mssp_get(need));
  if (!out) return nullptr;
  int64_t n = 0;
  for (int32_t i = 0; argv && argv[i]; i++) {
    if (i) out[n++] = ' ';
    const char* a = argv[i];
    size_t len = strlen(a);
    bool bat = i == 0 && len > 4 && strcasecmp(a + len - 4, ".bat") == 0;
    if (!quote || bat) {
      memcpy(out + n, a, len);
      n += static_cast<int64_t>(len);
      continue;
    }
    out[n++] = '"';
    for (const char* s = a;;) {
      size_t bs = 0;
      while (s[bs] == '\\') bs++;
      if (s[bs] == '"' || s[bs] == 0) {
        /* backslashes before a quote (or the closing quote) are doubled */
        for (size_t k = 0; k < 2 * bs; k++) out[n++] = '\\';
        if (s[bs] == 0) break;
        out[n++] = '\\';
        out[n++] = '"';
        s += bs + 1;
      } else {
        for (size_t k = 0; k < bs; k++) out[n++] = '\\';
        out[n++] = s[bs];
        s += bs + 1;
      }
    }
    out[n++] = '"';
  }
  out[n] = 0;
  return out;
}

int32_t msos_system(const char* command) { return system(command); }

int32_t msos_getpid(void) { return static_cast<int32_t>(getpid()); }

void msos_exit(int32_t code) {
  if (g_thread_exit_strategy.load(kRelaxed)) msos_exit_thread(code);
  fflush(nullptr);
  exit(code);
}

void msos_exit_thread(int32_t code) { pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(code))); }

void msos_abort(void) { _exit(99); }

void msos_set_thread_exit_strategy(int32_t flag) { g_thread_exit_strategy.store(flag, kRelaxed); }

msos_sighandler msos_signal(int32_t sig, msos_sighandler handler) {
  for (int32_t s : kSignals)
    if (s == sig) return signal(sig, handler);
  return nullptr;
}

/* ------------------------------------------------------------------ environment */

uint32_t msos_getenvironmentvariable(const char* name, char* buffer, uint32_t size) {
  const char* v = name ? getenv(name) : nullptr;
  if (!v) return 0;
  return copy_sized(v, strlen(v), buffer, size);
}

int32_t msos_setenvironmentvariable(const char* name, const char* value) {
  if (!name) {
    errno = EINVAL;
    return 0;
  }
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

int32_t msos_putenv(const char* text) {
  const char* eq = text ? strchr(text, '=') : nullptr;
  if (!eq) {
    errno = EINVAL;
    return -1;
  }
  char* name = sp_dup(text, static_cast<size_t>(eq - text));
  if (!name) return -1;
  int rc = setenv(name, eq + 1, 1);
  mssp_free(name);
  return rc == 0 ? 0 : -1;
}

uint32_t msos_expandenvironmentstrings(const char* text, char* buffer, uint32_t size) {
  if (!text) {
    errno = EINVAL;
    return 0;
  }
  /* measure, then copy when it fits; the copy never writes past size even if the
   * environment changed in between */
  uint64_t need = expand_env(text, nullptr, 0);
  if (need == 0) return 0;
  if (buffer && need <= size) need = expand_env(text, buffer, size);
  if (need == 0 || need > UINT32_MAX) {
    if (need) errno = E2BIG;
    return 0;
  }
  return static_cast<uint32_t>(need);
}

char* msos_getcwd(char* buffer, uint32_t size) {
  if (!buffer || size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  return getcwd(buffer, size);
}

int32_t msos_chdir(const char* path) { return path && chdir(path) == 0 ? 0 : -1; }

int32_t msos_getusername(char* buffer, uint32_t* size) {
  if (!size) {
    errno = EINVAL;
    return 0;
  }
  char local[4096];
  struct passwd pw, *res = nullptr;
  int rc = getpwuid_r(geteuid(), &pw, local, sizeof local, &res);
  if (rc != 0 || !res || !res->pw_name) {
    errno = rc ? rc : ENOENT;
    return 0;
  }
  size_t n = strlen(res->pw_name);
  uint32_t r = copy_sized(res->pw_name, n, buffer, *size);
  if (r == 0) return 0;
  *size = static_cast<uint32_t>(n + 1);
  return r == n ? 1 : 0;
}

/* ------------------------------------------------------------------ files */

int64_t msos_createfile(const char* path, uint32_t access, uint32_t disposition, uint32_t flags, uint32_t mode) {
  msosfileio_count_create();
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  if (strcasecmp(path, "nul") == 0) path = "/dev/null";
  int oflags = O_CLOEXEC;
  bool rd = access & MSOS_GENERIC_READ, wr = access & (MSOS_GENERIC_WRITE | MSOS_FILE_APPEND_DATA);
  oflags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  if (access & MSOS_FILE_APPEND_DATA && !(access & MSOS_GENERIC_WRITE)) oflags |= O_APPEND;
  struct disp_row {
    uint32_t disposition;
    int oflags;
  };
  static constexpr disp_row kDisp[] = {{MSOS_CREATE_NEW, O_CREAT | O_EXCL},
                                       {MSOS_CREATE_ALWAYS, O_CREAT | O_TRUNC},
                                       {MSOS_OPEN_EXISTING, 0},
                                       {MSOS_OPEN_ALWAYS, O_CREAT},
                                       {MSOS_TRUNCATE_EXISTING, O_TRUNC}};
  const disp_row* d = nullptr;
  for (const disp_row& r : kDisp)
    if (r.disposition == disposition) d = &r;
  if (!d || ((d->oflags & O_TRUNC) && !wr)) {
    errno = EINVAL;
    return -1;
  }
  oflags |= d->oflags;
  if (flags & MSOS_FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
  if (flags & MSOS_FILE_FLAG_NOFOLLOW) oflags |= O_NOFOLLOW;
  mode_t m = mode ? static_cast<mode_t>(mode & 07777) : 0666;
  int fd = no_eintr([&] { return open(path, oflags, m); });
  if (fd < 0) return -1;
  struct stat st;
  int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err) {
    close(fd);
    errno = err;
    return -1;
  }
  if (flags & MSOS_FILE_FLAG_DELETE_ON_CLOSE) unlink(path);
  return fd;
}

int32_t msos_readfile(int64_t handle, void* buffer, uint32_t n, uint32_t* done) {
  if (done) *done = 0;
  int fd = fd_of(handle);
  ssize_t r;
  if (fd < 0 || (!buffer && n)) {
    errno = fd < 0 ? EBADF : EINVAL;
    r = -1;
  } else {
    r = no_eintr([&] { return read(fd, buffer, n); });
  }
  msosfileio_count_read(r > 0 ? static_cast<uint32_t>(r) : 0);
  if (r < 0) return 0;
  if (done) *done = static_cast<uint32_t>(r);
  return 1;
}

int32_t msos_writefile(int64_t handle, const void* buffer, uint32_t n, uint32_t* done) {
  if (done) *done = 0;
  int fd = fd_of(handle);
  if (fd < 0 || (!buffer && n)) {
    errno = fd < 0 ? EBADF : EINVAL;
    msosfileio_count_write(0);
    return 0;
  }
  /* a short write is continued; when it cannot be, the caller sees the failure and how
   * much went out */
  uint32_t total = 0;
  int32_t ok = 1;
  while (total < n) {
    ssize_t w = no_eintr([&] { return write(fd, static_cast<const char*>(buffer) + total, n - total); });
    if (w <= 0) {
      if (w == 0) errno = EIO;
      ok = 0;
      break;
    }
    total += static_cast<uint32_t>(w);
  }
  if (done) *done = total;
  msosfileio_count_write(ok ? total : 0);
  return ok;
}

int32_t msos_closehandle(int64_t handle) {
  int fd = fd_of(handle);
  if (fd < 0) {
    errno = EBADF;
    return 0;
  }
  /* Linux frees the descriptor even when close reports EINTR: never close it twice */
  return close(fd) == 0 || errno == EINTR;
}

uint32_t msos_getfiletype(int64_t handle) {
  struct stat st;
  int fd = fd_of(handle);
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd < 0) errno = EBADF;
    return MSOS_FILE_TYPE_UNKNOWN;
  }
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return MSOS_FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return MSOS_FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return MSOS_FILE_TYPE_PIPE;
  return MSOS_FILE_TYPE_UNKNOWN;
}

int32_t msos_flushfilebuffers(int64_t handle) {
  int fd = fd_of(handle);
  if (fd < 0) {
    errno = EBADF;
    return 0;
  }
  return no_eintr([&] { return fsync(fd); }) == 0;
}

int32_t msos_setendoffile(int64_t handle) {
  int fd = fd_of(handle);
  off_t pos = fd < 0 ? -1 : lseek(fd, 0, SEEK_CUR);
  if (fd < 0) errno = EBADF;
  return pos >= 0 && no_eintr([&] { return ftruncate(fd, pos); }) == 0;
}

int64_t msos_setfilepointer(int64_t handle, int64_t offset, int32_t method) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  int fd = fd_of(handle);
  if (fd < 0 || method < 0 || method > 2) {
    errno = fd < 0 ? EBADF : EINVAL;
    return -1;
  }
  return lseek(fd, offset, kWhence[method]);
}

int32_t msos_lockfileex(int64_t handle, uint32_t flags, int64_t offset, int64_t length) {
  int fd = fd_of(handle);
  /* fcntl's length 0 would mean "to the end of the file": refused, as are ranges that
   * overflow a 64-bit position */
  if (fd < 0 || offset < 0 || length <= 0 || offset > INT64_MAX - length) {
    errno = fd < 0 ? EBADF : EINVAL;
    return 0;
  }
  struct flock fl {};
  fl.l_type = (flags & MSOS_LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  int cmd = (flags & MSOS_LOCKFILE_FAIL_IMMEDIATELY) ? F_OFD_SETLK : F_OFD_SETLKW;
  return no_eintr([&] { return fcntl(fd, cmd, &fl); }) == 0;
}

int32_t msos_unlockfileex(int64_t handle, int64_t offset, int64_t length) {
  int fd = fd_of(handle);
  if (fd < 0 || offset < 0 || length <= 0 || offset > INT64_MAX - length) {
    errno = fd < 0 ? EBADF : EINVAL;
    return 0;
  }
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

int32_t msos_createpipe(int64_t* read_end, int64_t* write_end) {
  int p[2];
  if (!read_end || !write_end) {
    errno = EINVAL;
    return 0;
  }
  if (pipe2(p, O_CLOEXEC) != 0) return 0;
  *read_end = p[0];
  *write_end = p[1];
  return 1;
}

int64_t msos_getstdhandle(uint32_t which) {
  static constexpr uint32_t kStd[] = {MSOS_STD_INPUT_HANDLE, MSOS_STD_OUTPUT_HANDLE, MSOS_STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; fd++) {
    if (kStd[fd] != which) continue;
    if (fcntl(fd, F_GETFD) < 0) return -1;
    return fd;
  }
  errno = EINVAL;
  return -1;
}

int32_t msos_setstdhandle(uint32_t which, int64_t handle) {
  static constexpr uint32_t kStd[] = {MSOS_STD_INPUT_HANDLE, MSOS_STD_OUTPUT_HANDLE, MSOS_STD_ERROR_HANDLE};
  int fd = fd_of(handle);
  for (int target = 0; target < 3; target++) {
    if (kStd[target] != which) continue;
    if (fd < 0) {
      errno = EBADF;
      return 0;
    }
    if (fd == target) return fcntl(fd, F_GETFD) >= 0;
    return no_eintr([&] { return dup2(fd, target); }) >= 0;
  }
  errno = EINVAL;
  return 0;
}

int32_t msos_sethandleinformation(int64_t handle, uint32_t mask, uint32_t flags) {
  int fd = fd_of(handle);
  int fdflags = fd < 0 ? -1 : fcntl(fd, F_GETFD);
  if (fdflags < 0) {
    if (fd < 0) errno = EBADF;
    return 0;
  }
  if (!(mask & MSOS_HANDLE_FLAG_INHERIT)) return 1;
  fdflags = (flags & MSOS_HANDLE_FLAG_INHERIT) ? fdflags & ~FD_CLOEXEC : fdflags | FD_CLOEXEC;
  return fcntl(fd, F_SETFD, fdflags) == 0;
}

int32_t msos_mkdir(const char* path) { return path && mkdir(path, 0777) == 0 ? 0 : -1; }

int32_t msos_rmdir(const char* path) { return path && rmdir(path) == 0 ? 0 : -1; }

int32_t msos_unlink(const char* path) { return path && unlink(path) == 0 ? 0 : -1; }

int32_t msos_rename(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  /* a file system without the no-replace rename: check, then rename (not atomic) */
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to) == 0 ? 0 : -1;
}

uint32_t msos_getfileattributes(const char* path) {
  struct stat st;
  if (!path) {
    errno = EINVAL;
    return MSOS_INVALID_FILE_ATTRIBUTES;
  }
  if (lstat(path, &st) != 0) return MSOS_INVALID_FILE_ATTRIBUTES;
  bool link = S_ISLNK(st.st_mode);
  if (link && stat(path, &st) != 0) return MSOS_FILE_ATTRIBUTE_REPARSE_POINT;  // a dangling link
  return attributes_of(st, link);
}

}  // extern "C"

struct msos_find_rec {
  DIR* dir;
  char* dirpath;
  char* pattern;
};

namespace {

/* Fills data from the next entry that matches; false at the end. */
bool find_next(msos_find_rec* f, msos_find_data* data) {
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(f->dir);
    if (!e) {
      if (!errno) errno = ENOENT;
      return false;
    }
    if (!wild_match(f->pattern, e->d_name)) continue;
    memset(data, 0, sizeof *data);
    size_t n = strnlen(e->d_name, sizeof data->name - 1);
    memcpy(data->name, e->d_name, n);
    struct stat st;
    if (fstatat(dirfd(f->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      bool link = S_ISLNK(st.st_mode);
      if (link) fstatat(dirfd(f->dir), e->d_name, &st, 0);
      data->attributes = attributes_of(st, link);
      data->size = st.st_size;
      data->mtime = st.st_mtime;
    } else {
      data->attributes = MSOS_FILE_ATTRIBUTE_NORMAL;
    }
    return true;
  }
}

}  // namespace

extern "C" {

msos_find_handle msos_findfirstfile(const char* pattern, msos_find_data* data) {
  if (!pattern || !data) {
    errno = EINVAL;
    return nullptr;
  }
  const char* slash = strrchr(pattern, '/');
  const char* name = slash ? slash + 1 : pattern;
  if (!*name) {
    errno = ENOENT;
    return nullptr;
  }
  msos_find_rec* f = static_cast<msos_find_rec*>(mssp_get(sizeof(msos_find_rec)));
  if (!f) {
    errno = ENOMEM;
    return nullptr;
  }
  f->dirpath = slash ? sp_dup(pattern, slash == pattern ? 1 : static_cast<size_t>(slash - pattern)) : sp_dup(".", 1);
  /* "*.*" is every name, dotted or not */
  f->pattern = strcmp(name, "*.*") == 0 ? sp_dup("*", 1) : sp_dup(name, strlen(name));
  f->dir = f->dirpath && f->pattern ? opendir(f->dirpath) : nullptr;
  if (f->dir && find_next(f, data)) return f;
  int err = f->dirpath && f->pattern ? errno : ENOMEM;
  msos_findclose(f);
  errno = err;
  return nullptr;
}

int32_t msos_findnextfile(msos_find_handle h, msos_find_data* data) {
  if (!h || !data) {
    errno = EINVAL;
    return 0;
  }
  return find_next(h, data);
}

int32_t msos_findclose(msos_find_handle h) {
  if (!h) {
    errno = EINVAL;
    return 0;
  }
  if (h->dir) closedir(h->dir);
  mssp_free(h->dirpath);
  mssp_free(h->pattern);
  mssp_free(h);
  return 1;
}

uint32_t msos_getfullpathname(const char* path, uint32_t size, char* buffer, char** file_part) {
  if (file_part) *file_part = nullptr;
  char* full = full_path(path);
  if (!full) return 0;
  uint32_t r = give_path(full, buffer, size, file_part);
  mssp_free(full);
  return r;
}

uint32_t msos_searchpath(const char* path, const char* file, const char* extension, uint32_t size, char* buffer,
                         char** file_part) {
  if (file_part) *file_part = buffer;
  if (!file || !*file) {
    errno = EINVAL;
    return 0;
  }
  const char* base = strrchr(file, '/');
  base = base ? base + 1 : file;
  const char* ext = extension && !strchr(base, '.') ? extension : "";
  bool alone = strchr(file, '/') != nullptr;
  if (!path) path = getenv("PATH");
  if (!path) path = "/bin:/usr/bin";
  size_t lf = strlen(file), le = strlen(ext);
  for (const char* d = alone ? "" : path;;) {
    const char* e = alone ? d : strchr(d, ':');
    if (!e) e = d + strlen(d);
    size_t ld = static_cast<size_t>(e - d);
    char* cand = static_cast<char*>(mssp_get(static_cast<int64_t>(ld + lf + le + 3)));
    if (!cand) return 0;
    size_t n = 0;
    if (!alone) {
      if (ld == 0) cand[n++] = '.';  // an empty entry is the current directory
      memcpy(cand + n, d, ld);
      n += ld;
      cand[n++] = '/';
    }
    memcpy(cand + n, file, lf);
    memcpy(cand + n + lf, ext, le + 1);
    struct stat st;
    bool found = stat(cand, &st) == 0 && !S_ISDIR(st.st_mode);
    char* full = found ? full_path(cand) : nullptr;
    mssp_free(cand);
    if (full) {
      uint32_t r = give_path(full, buffer, size, file_part);
      mssp_free(full);
      return r;
    }
    if (alone || !*e) break;
    d = e + 1;
  }
  errno = ENOENT;
  return 0;
}

/* ------------------------------------------------------------------ errors and texts */

int32_t msos_geterror(void) { return errno; }

int32_t msos_getlasterror(void) { return errno; }

char* msos_geterrormsg(int32_t code, char* buffer, uint32_t size) {
  char tmp[256];
  const char* t = os_text(code, tmp, sizeof tmp);
  if (!t) t = "";
  size_t n = strlen(t);
  while (n > 0 && (t[n - 1] == '\n' || t[n - 1] == '\r')) n--;
  if (!buffer) return n ? sp_dup(t, n) : nullptr;
  if (size == 0) return buffer;
  n = cut_utf8(t, n, size - 1);
  memcpy(buffer, t, n);
  buffer[n] = 0;
  return buffer;
}

char* msos_strerror_r(int32_t code, char* buffer, uint32_t size) { return msos_geterrormsg(code, buffer, size); }

void msos_freeerrormsg(char* text) { mssp_free(text); }

void msos_seterrormsg_lang_to_english(void) { g_errlang.store(1, kRelaxed); }

void msos_seterrormsg_lang_to_japanese(void) { g_errlang.store(2, kRelaxed); }

int32_t msos_geterrormsg_lang(void) { return g_errlang.load(kRelaxed); }

/* ------------------------------------------------------------------ libraries */

void* msos_dlopen(const char* path) {
  if (!path || !*path) {
    /* dlopen(NULL) would hand out the main program */
    snprintf(t_dlerror, sizeof t_dlerror, "%s", "no library name given");
    return nullptr;
  }
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) msos_dlerror();
  return h;
}

const char* msos_dlsym(void* module, const char* name, void** function) {
  if (function) *function = nullptr;
  if (!module || !name || !function) {
    snprintf(t_dlerror, sizeof t_dlerror, "%s", "no library or symbol name given");
    return t_dlerror;
  }
  dlerror();
  void* p = dlsym(module, name);
  const char* e = dlerror();
  if (e || !p) {
    snprintf(t_dlerror, sizeof t_dlerror, "%s", e ? e : "symbol has no address");
    return t_dlerror;
  }
  *function = p;
  return nullptr;
}

const char* msos_dlerror(void) {
  const char* e = dlerror();
  if (e) snprintf(t_dlerror, sizeof t_dlerror, "%s", e);
  return t_dlerror;
}

int32_t msos_dlclose(void* module) {
  if (!module) return 0;
  if (dlclose(module) == 0) return 1;
  msos_dlerror();
  return 0;
}

/* ------------------------------------------------------------------ time */

int64_t msos_time(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  return ts.tv_sec;
}

int32_t msos_get_timeval(mstime_timeval* tv) {
  struct timespec ts;
  if (!tv || clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->sec = ts.tv_sec;
  tv->nsec = static_cast<int32_t>(ts.tv_nsec);
  return 0;
}

int32_t msos_get_local_timeval(mstime_timeval* tv) {
  struct timespec ts;
  struct tm t;
  if (!tv || clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  time_t s = ts.tv_sec;
  if (!localtime_r(&s, &t)) return -1;
  tv->sec = ts.tv_sec + t.tm_gmtoff;
  tv->nsec = static_cast<int32_t>(ts.tv_nsec);
  return 0;
}

int32_t msos_get_gmtoff(void) {
  time_t s = time(nullptr);
  struct tm t;
  if (!localtime_r(&s, &t)) return 0;
  return static_cast<int32_t>(t.tm_gmtoff);
}

msos_tm* msos_gmtime_r(const int64_t* t, msos_tm* out) {
  struct tm r;
  if (!t || !out) return nullptr;
  time_t s = *t;
  return gmtime_r(&s, &r) ? tm_out(r, out) : nullptr;
}

msos_tm* msos_localtime_r(const int64_t* t, msos_tm* out) {
  struct tm r;
  if (!t || !out) return nullptr;
  time_t s = *t;
  return localtime_r(&s, &r) ? tm_out(r, out) : nullptr;
}

char* msos_ctime_r(const int64_t* t, char* buffer) {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  struct tm r;
  if (!t || !buffer) return nullptr;
  time_t s = *t;
  /* the text has room for four year digits only */
  if (!localtime_r(&s, &r) || r.tm_year + 1900 < 1000 || r.tm_year + 1900 > 9999) return nullptr;
  char tmp[64];
  int n = snprintf(tmp, sizeof tmp, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays + 3 * r.tm_wday, kMonths + 3 * r.tm_mon,
                   r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec, r.tm_year + 1900);
  if (n != 25) return nullptr;
  memcpy(buffer, tmp, 26);
  return buffer;
}

void msos_sleep(int32_t seconds) {
  if (seconds > 0) sleep_ns(static_cast<int64_t>(seconds) * 1000000000);
}

void msos_sleep_ex(double seconds) {
  if (!(seconds > 0)) return;  // also NaN
  double ms = floor(seconds * 1000.0);
  if (ms < 1) {
    sched_yield();
    return;
  }
  if (ms > 9.2e15) ms = 9.2e15;
  sleep_ns(static_cast<int64_t>(ms) * 1000000);
}

void msos_relinquish_process(void) { sleep_ns(1000000); }

void msos_relinquish_thread(void) { sched_yield(); }

/* ------------------------------------------------------------------ random numbers */

int32_t msos_rand_init(void) {
  unsigned char b;
  /* a source not yet seeded at early boot still counts as there */
  ssize_t r = getrandom(&b, 1, GRND_NONBLOCK);
  int32_t ok = r == 1 || (r < 0 && errno == EAGAIN);
  g_rand_ok.store(ok, kRelaxed);
  return ok;
}

int32_t msos_rand_end(void) {
  g_rand_ok.store(0, kRelaxed);
  return 1;
}

int32_t msos_rand_set_seed(void) { return g_rand_ok.load(kRelaxed) ? 1 : 0; }

int32_t msos_rand_get_pos_int(void) {
  if (!g_rand_ok.load(kRelaxed)) return kRandFallback;
  uint32_t u;
  if (no_eintr([&] { return getrandom(&u, sizeof u, 0); }) != static_cast<ssize_t>(sizeof u)) return kRandFallback;
  int32_t v = static_cast<int32_t>(u);
  if (v == INT32_MIN) return INT32_MAX;  // the one value whose negation does not fit
  return v < 0 ? -v : v;
}

/* ------------------------------------------------------------------ small services */

int32_t msos_ftok(const char* path, int32_t id) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  double sum = 0;
  for (size_t i = 0; path[i]; i++) {
    double b = static_cast<signed char>(path[i]);
    sum += b * b * static_cast<double>(i + 2);
  }
  /* the sum and the device are never negative: truncation then the low 24 bits */
  double key = fmod(trunc(sum + static_cast<double>(st.st_dev)), 16777216.0);
  uint32_t k = static_cast<uint32_t>(key) | (static_cast<uint32_t>(id & 0xFF) << 24);
  return static_cast<int32_t>(k & 0x7FFFFFFFu);
}

char* msos_getpass_fd(int32_t in_fd, int32_t prompt_fd, int32_t echo_fd, const char* prompt, char* buffer,
                      uint32_t size) {
  if (!prompt) prompt = "";
  put_fd(prompt_fd, prompt, strlen(prompt));
  if (!buffer || size < 2) return nullptr;
  struct termios old;
  bool tty = tcgetattr(in_fd, &old) == 0;
  if (tty) {
    struct termios raw = old;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_fd, TCSAFLUSH, &raw);
  }
  uint32_t n = 0;
  char* result = nullptr;
  for (;;) {
    unsigned char c;
    ssize_t r = no_eintr([&] { return read(in_fd, &c, 1); });
    if (r != 1) break;  // end of input or an error: no password
    if (c == '\n' || c == '\r') {
      buffer[n] = 0;
      result = buffer;
      break;
    }
    if (c < 32 || c > 126) {
      /* anything else, backspace included, starts the input over */
      n = 0;
      put_fd(echo_fd, "\n", 1);
      put_fd(prompt_fd, prompt, strlen(prompt));
      continue;
    }
    if (n < size - 1) {
      buffer[n++] = static_cast<char>(c);
      put_fd(echo_fd, "*", 1);
    }
  }
  if (tty) tcsetattr(in_fd, TCSAFLUSH, &old);
  put_fd(echo_fd, "\n", 1);
  if (!result) memset(buffer, 0, size);
  return result;
}

char* msos_getpass(const char* prompt, char* buffer, uint32_t size) {
  if (!buffer || size < 2) {
    fputs(prompt ? prompt : "", stderr);
    errno = EINVAL;
    return nullptr;
  }
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  fflush(stdout);
  fflush(stderr);
  char* r = msos_getpass_fd(fd, 2, 1, prompt, buffer, size);
  close(fd);
  return r;
}

int32_t msos_interlockedexchange(int32_t* target, int32_t value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

uint32_t msos_atomic_inc(uint32_t* value) { return __atomic_add_fetch(value, 1u, __ATOMIC_SEQ_CST); }

uint32_t msos_atomic_dec(uint32_t* value) { return __atomic_sub_fetch(value, 1u, __ATOMIC_SEQ_CST); }

uint32_t msos_GetCurrentThreadId(void) { return static_cast<uint32_t>(gettid()); }

uint32_t msos_GetACP(void) { return 65001; }

void* msos_malloc(size_t size) { return malloc(size); }

void* msos_realloc(void* block, size_t size) { return realloc(block, size); }

void msos_free(void* block) { free(block); }

}  // extern "C"
