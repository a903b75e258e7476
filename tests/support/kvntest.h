// Test support: a throw-away installation directory laid out like a real one, the
// runtime's environment cleared around it, and a runner for cases that must run in a
// fresh process (the runtime's start-up state is process-wide).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kvntest {

// Environment variables the runtime reads; InstallDir clears them all.
extern const std::vector<std::string> kRuntimeVariables;

// A temporary installation directory: config/initfile.txt, nls/ with the message
// catalogue files (and nls/translate with whatever the build staged), tmp/.
// The constructor points KORVANEPATH_FROM_ENV/KORVANEPATH at it, clears the runtime's
// other variables and pins LANG; the destructor removes the directory. stage names another
// build's staged directory (the plug-ins of another width); empty: this build's.
class InstallDir {
 public:
  explicit InstallDir(const std::string& initfile_extra = "", const std::string& stage = "");
  ~InstallDir();
  InstallDir(const InstallDir&) = delete;
  InstallDir& operator=(const InstallDir&) = delete;

  const std::string& path() const { return path_; }
  std::string config() const { return path_ + "/config"; }
  std::string nls() const { return path_ + "/nls/"; }
  std::string tmp() const { return path_ + "/tmp"; }
  // The network client's server and server-type files (config/netserver.cfg and
  // config/netinternal.cfg): one server "kvntolk" of type "kvn" on 127.0.0.1, protocol
  // "tolk". The init file names them after the extra lines, so extra can name others.
  std::string netserver_cfg() const { return config() + "/netserver.cfg"; }
  std::string netinternal_cfg() const { return config() + "/netinternal.cfg"; }
  // Rewrites config/initfile.txt with the standard lines plus extra.
  void write_initfile(const std::string& extra) const;

 private:
  std::string path_;
  bool own_odbc_env_ = false;  // ODBCINI/ODBCSYSINI point into this directory
};

// Directory of the deliberately broken catalogue files made by the build.
std::string broken_nls_dir();
// The build's staged installation directory (plug-ins, catalogue files).
std::string stage_dir();

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs fn in a forked child with stdout/stderr captured; the child ends with exit(fn()),
// so library unload hooks run as at a real process end.
ChildResult run_in_child(const std::function<int()>& fn);

// Users of a shared installation for the tests of files several users share (the tests run
// as root and switch to them in a child). They are numeric ids with no account: nothing
// the kit does with a shared file looks an account up, so nothing is added to the
// machine's account files, and the tests need no set-up, can run twice or beside other
// tests at once, and leave nothing behind. Owner and Member share kSharedGroup; Outsider
// is in no group of theirs.
struct TestUser {
  const char* name;
  unsigned uid;
  unsigned gid;                  // primary group
  std::vector<unsigned> groups;  // supplementary groups
};
constexpr unsigned kSharedGroup = 60710;
extern const TestUser kOwner, kMember, kOutsider;
// Becomes u in this process (groups, group, then user: the order that can still drop
// root's). False when it could not; meant for a child (run_as).
bool become(const TestUser& u);
// run_in_child as u: exit code 10 when the switch failed.
ChildResult run_as(const TestUser& u, const std::function<int()>& fn);
// Opens every directory from path up to the temporary directory to other users (search
// and read), as the way to a real installation is.
void open_the_way(const std::string& path);

// The words that start one of this build's own programs (a helper the test spawns):
// the program path alone where the machine runs it, else the emulator, its arguments and
// the path (an emulated x86 test cannot exec an i386 program itself).
std::vector<std::string> program_command(const std::string& program);
// The same as a shell command line: each word single-quoted, joined by spaces.
std::string program_command_line(const std::string& program);

// Writes text to path (creating directories), replacing the file.
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
// Writes unixODBC's odbcinst.ini and odbc.ini into dir and points the Driver Manager at them
// (ODBCSYSINI, ODBCINSTINI, ODBCINI).
void use_odbc_files(const std::string& dir, const std::string& odbcinst, const std::string& odbc_ini);
// The environment for a program this test runs as another user: this process's, less every
// variable that names a place in the source or build tree (another user may not be able to
// enter it). A sanitizer's suppression file is copied into dir, which that user must be
// able to read, and its options name the copy.
std::vector<std::string> other_user_environment(const std::string& dir);
// The permission bits of path as four octal digits ("0644"), "(missing)" when there is
// nothing at it (a symbolic link's own).
std::string mode_of(const std::string& path);
// Makes a fresh empty temporary directory.
std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& path);

}  // namespace kvntest
