// Test support: fixture installation directory and child-process runner.
#include "kvntest.h"

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kvntest {

// Includes LANG, LC_ALL and the temporary-directory variables, so the host's locale or TMPDIR
// cannot reach the runtime. Afterwards the constructor sets only KORVANEPATH_FROM_ENV,
// KORVANEPATH, LANG and MSNLSFILE.
const std::vector<std::string> kRuntimeVariables = {"KORVANEPATH_FROM_ENV",
                                                    "KORVANEPATH",
                                                    "MSSPACELIMIT",
                                                    "MSLANG",
                                                    "LANG",
                                                    "LC_ALL",
                                                    "MSNLSFILE",
                                                    "MSTMPDIR",
                                                    "MSTIMEOFFSET",
                                                    "MSENVFILE",
                                                    "MSDEBUG",
                                                    "MSSTDIN",
                                                    "MSSTDOUT",
                                                    "MSSTDERR",
                                                    "TMPDIR",
                                                    "TEMP",
                                                    "TMP",
                                                    "MSCONFIGFILEPATH",
                                                    "MSNETSERVERCONFIGFILE",
                                                    "MSNETINTERNALFILE",
                                                    "MSUSERAUTHCONFIGFILE",
                                                    "MSODBCINIFILE",
                                                    "KVNODRV_TRACEFILE",
                                                    "KVNODRV_TRACELEVEL",
                                                    "MSODBCTRACELOG2STDERR"};

// KVN_STAGE_DIR is fixed when the test is compiled.
std::string stage_dir() { return KVN_STAGE_DIR; }

// KVN_PROGRAM_RUNNER, when defined, holds the runner's words separated by '|'. E.g. "emu|-L|/r"
// with program "p" gives {"emu", "-L", "/r", "p"}. Empty pieces, from "||" or a leading or
// trailing bar, are dropped.
std::vector<std::string> program_command(const std::string& program) {
  std::vector<std::string> words;
#ifdef KVN_PROGRAM_RUNNER
  const std::string runner = KVN_PROGRAM_RUNNER;
  // The loop runs while at <= size so that the word after the last bar is taken; at then becomes
  // size + 1 and the loop ends.
  for (size_t at = 0; at <= runner.size();) {
    size_t bar = runner.find('|', at);
    if (bar == std::string::npos) bar = runner.size();
    if (bar > at) words.push_back(runner.substr(at, bar - at));
    at = bar + 1;
  }
#endif
  words.push_back(program);
  return words;
}

std::string program_command_line(const std::string& program) {
  std::string line;
  for (const auto& w : program_command(program)) {
    if (!line.empty()) line += ' ';
    line += '\'';
    // An embedded quote becomes '\'' (close, escaped quote, reopen), e.g. it's becomes 'it'\''s',
    // so the shell sees each word whole.
    for (char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string broken_nls_dir() { return KVN_NLS_BROKEN_DIR; }

void write_file(const std::string& path, const std::string& text) {
  // Parent directories are created first; binary mode avoids newline translation, and trunc
  // replaces any earlier content.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void use_odbc_files(const std::string& dir, const std::string& odbcinst, const std::string& odbc_ini) {
  write_file(dir + "/odbcinst.ini", odbcinst);
  write_file(dir + "/odbc.ini", odbc_ini);
  // ODBCINSTINI is a bare file name looked up in the ODBCSYSINI directory, while ODBCINI is a full
  // path. All three overwrite earlier values and are not restored here.
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
}

std::string make_temp_dir(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / ("kvntest-" + tag + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated copy. A failure
  // aborts the whole test process.
  if (!mkdtemp(buf.data())) abort();
  return std::string(buf.data());
}

std::string mode_of(const std::string& path) {
  struct stat st;
  // lstat reports a symbolic link's own mode, not its target's.
  if (lstat(path.c_str(), &st) != 0) return "(missing)";
  char buf[16];
  // The 07777 mask keeps the set-id and sticky bits as well as the permissions, e.g. a sticky
  // world-writable directory gives "1777".
  snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return buf;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  // The error_code overload means a missing path or a failed removal does not throw.
  fs::remove_all(path, ec);
}

InstallDir::InstallDir(const std::string& initfile_extra, const std::string& stage) {
  const std::string from = stage.empty() ? stage_dir() : stage;
  // Cleared before anything else, so values from the caller or an earlier InstallDir cannot reach
  // the runtime.
  for (const auto& v : kRuntimeVariables) unsetenv(v.c_str());
  path_ = make_temp_dir("install");
  fs::create_directories(path_ + "/config");
  // A lookup that falls through to unixODBC's own files must never read or create the
  // machine's or the user's real ones; a test that set its own keeps them.
  if (!getenv("ODBCINI") && !getenv("ODBCSYSINI")) {
    fs::create_directories(path_ + "/odbc");
    setenv("ODBCINI", (path_ + "/odbc/odbc.ini").c_str(), 1);
    setenv("ODBCSYSINI", (path_ + "/odbc").c_str(), 1);
    // Recorded so the destructor unsets ODBCINI and ODBCSYSINI only when this object set them.
    own_odbc_env_ = true;
  }
  fs::create_directories(path_ + "/tmp");
  fs::create_directories(path_ + "/nls/translate");
  std::error_code ec;
  // The shared error_code turns a missing stage directory into an empty loop instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(from + "/nls", ec)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), path_ + "/nls/" + e.path().filename().string(), ec);
  }
  for (const auto& e : fs::directory_iterator(from + "/nls/translate", ec)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), path_ + "/nls/translate/" + e.path().filename().string(), ec);
  }
  write_file(netserver_cfg(),
             "# Servers of the test installation.\nMSNETSERVER\nNAME=kvntolk\nTYPE=kvn\nHOST=127.0.0.1\n"
             "MSNETSERVEREND\n");
  write_file(netinternal_cfg(),
             "# Server types of the test installation.\nMSNETTYPE\nTYPE=kvn\nPROTOCOL=tolk\nPORT_ADMIN=0\n"
             "PORT_SERVICE=0\nTIMEOUT_OPEN_INIT=60\nTIMEOUT_OPEN_REPLY=60\nTIMEOUT_NORMAL=120\nMSNETTYPEEND\n");
  write_initfile(initfile_extra);
  setenv("KORVANEPATH_FROM_ENV", "1", 1);
  setenv("KORVANEPATH", path_.c_str(), 1);
  // A fixed UTF-8 locale makes the runtime's language choice independent of the machine running
  // the test.
  setenv("LANG", "C.UTF-8", 1);
  // The catalogue prefix also comes from the init file; the environment copy lets the
  // runtime find it before any variable file is read.
  setenv("MSNLSFILE", nls().c_str(), 1);
}

InstallDir::~InstallDir() {
  if (own_odbc_env_) {
    unsetenv("ODBCINI");
    unsetenv("ODBCSYSINI");
  }
  // The directory is removed before the runtime variables are unset, including those the
  // constructor set.
  remove_tree(path_);
  for (const auto& v : kRuntimeVariables) unsetenv(v.c_str());
}

void InstallDir::write_initfile(const std::string& extra) const {
  // The first entry of a name wins: extra comes before the network files' defaults.
  write_file(config() + "/initfile.txt", "# test installation\nMSNLSFILE=" + nls() + "\nMSTMPDIR=" + tmp() + "\n" +
                                             extra + "\nMSNETSERVERCONFIGFILE=" + netserver_cfg() +
                                             "\nMSNETINTERNALFILE=" + netinternal_cfg() + "\n");
}

static std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // Stops at end of file or on error, so a descriptor of -1 from a failed open yields an empty
    // string.
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// True when value names a place in this tree's source or build directory.
static bool names_the_tree(const std::string& value) {
  // A plain substring match: a value that mentions either directory anywhere counts.
  for (const char* d : {KVN_TREE_SOURCE_DIR, KVN_TREE_BUILD_DIR})
    if (value.find(d) != std::string::npos) return true;
  return false;
}

std::vector<std::string> other_user_environment(const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
    // Matches names longer than 11 that end in SAN_OPTIONS (e.g. ASAN_OPTIONS); the bare name
    // SAN_OPTIONS is treated like any other variable.
    bool sanitizer = name.size() > 11 && name.compare(name.size() - 11, 11, "SAN_OPTIONS") == 0;
    if (!sanitizer) {
      // An ordinary variable is dropped whole when its value names the tree.
      if (!names_the_tree(value)) env.push_back(entry);
      continue;
    }
    // Options are split by spaces or colons; the suppressions are copied, any other
    // option naming the tree is left out.
    std::string kept;
    size_t at = 0;
    // at <= size lets the last option be read. E.g. "a=1:suppressions=/t/x.supp b=2" splits into
    // three options.
    while (at <= value.size()) {
      size_t end = value.find_first_of(" :", at);
      if (end == std::string::npos) end = value.size();
      std::string option = value.substr(at, end - at);
      at = end + 1;
      if (option.empty()) continue;
      if (option.rfind("suppressions=", 0) == 0) {
        std::string copy = dir + "/" + name + ".supp";
        std::error_code ec;
        // 13 is the length of "suppressions="; the copy is named after the variable, so two
        // sanitizers do not overwrite each other's file.
        fs::copy_file(option.substr(13), copy, fs::copy_options::overwrite_existing, ec);
        // If the copy or the chmod fails, the suppressions option is left out rather than pointing
        // at a file the user cannot read.
        if (ec || chmod(copy.c_str(), 0644) != 0) continue;
        option = "suppressions=" + copy;
      } else if (names_the_tree(option)) {
        continue;
      }
      kept += (kept.empty() ? "" : ":") + option;
    }
    // The variable is kept even when every option was dropped, with an empty value.
    env.push_back(name + "=" + kept);
  }
  return env;
}

ChildResult run_in_child(const std::function<int()>& fn) {
  ChildResult r;
  // Temporary files rather than pipes: a chatty child can never block on a full pipe.
  std::string dir = make_temp_dir("child");
  std::string out_path = dir + "/out", err_path = dir + "/err";
  // Flushing before fork keeps buffered parent output from being written a second time when the
  // child flushes at exit.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child sends its stdout and stderr to the two files (mode 0600); the parent reads them
    // only after waitpid.
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    int code = fn();
    fflush(stdout);
    fflush(stderr);
    exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // exit_code stays -1 when the child was killed by a signal, and signal stays 0 when it exited.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  int fo = open(out_path.c_str(), O_RDONLY);
  int fe = open(err_path.c_str(), O_RDONLY);
  r.out = drain(fo);
  r.err = drain(fe);
  close(fo);
  close(fe);
  // The capture files go with the directory once both have been read.
  remove_tree(dir);
  return r;
}

// Each user's primary group id equals its uid.
const TestUser kOwner{"owner", 60701, 60701, {60701, kSharedGroup}};
const TestUser kMember{"member", 60702, 60702, {60702, kSharedGroup}};
const TestUser kOutsider{"outsider", 60703, 60703, {60703}};

bool become(const TestUser& u) {
  std::vector<gid_t> groups(u.groups.begin(), u.groups.end());
  // Groups, gid and then uid, because after setuid drops root the other two calls would fail. The
  // geteuid check confirms the switch took effect.
  return setgroups(groups.size(), groups.data()) == 0 && setgid(u.gid) == 0 && setuid(u.uid) == 0 && geteuid() == u.uid;
}

ChildResult run_as(const TestUser& u, const std::function<int()>& fn) {
  // The switch happens only in the child, so the test process keeps root.
  return run_in_child([&] { return become(u) ? fn() : 10; });
}

void open_the_way(const std::string& path) {
  const std::string top = fs::temp_directory_path().string();
  // Walks from path upward while it is still strictly inside the temporary directory, so that
  // directory itself is never changed.
  for (fs::path p = path; p.string().size() > top.size() && p.string().rfind(top, 0) == 0; p = p.parent_path()) {
    struct stat st;
    // Existing bits are kept and 0755 is added, e.g. 0700 becomes 0755 and 01700 becomes 01755;
    // entries that are not directories are skipped.
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chmod(p.c_str(), (st.st_mode & 07777) | 0755);
  }
}

}  // namespace kvntest
