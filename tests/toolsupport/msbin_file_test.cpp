// Variable-file update and file copying: the replace/append cases as one table, backups,
// refusals that leave the file byte-identical, and copy/concatenation.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kvn/msbin.h"
#include "kvn/msfio.h"
#include "ts_fixture.h"

namespace fs = std::filesystem;

namespace msbin_file_test {

class VarFile : public ::testing::Test {
 protected:
  void SetUp() override {
    started_ = std::make_unique<tstest::Started>();
    ASSERT_TRUE(started_->ok()) << started_->failure();
    dir_ = started_->dir().path() + "/work";
    fs::create_directories(dir_);
  }
  void TearDown() override { started_.reset(); }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  std::unique_ptr<tstest::Started> started_;
  std::string dir_;
};

// Names beside path that an update made and left behind (temporary files and backups;
// the lock file stays by design).
std::string leftovers(const std::string& path) {
  std::string found;
  fs::path p(path);
  for (const auto& e : fs::directory_iterator(p.parent_path())) {
    std::string n = e.path().filename().string();
    if (n.rfind(p.filename().string() + ".tmp", 0) == 0) found += n + " ";
  }
  return found;
}

struct UpdateCase {
  const char* what;
  std::optional<std::string> before;  // nullopt: no file yet
  std::string name;
  std::string value;
  std::string after;
};

TEST_F(VarFile, ReplacesTheFirstExactLineOrAppends) {
  const std::string long_name(100, 'N');
  const std::string long_value(400, 'x');
  std::string tail_match = std::string(256, 'q') + "A=zz\n";
  const UpdateCase cases[] = {
      {"missing file is created", std::nullopt, "A", "1", "A=1\n"},
      {"empty file", "", "A", "1", "A=1\n"},
      {"replace keeps the others", "X=0\nA=0\nB=2\n", "A", "1", "X=0\nA=1\nB=2\n"},
      {"only the first of two", "A=0\nA=5\n", "A", "1", "A=1\nA=5\n"},
      {"longer name is another variable", "AB=0\n", "A", "1", "AB=0\nA=1\n"},
      // The entry the reader reads as A is the one replaced, however it is indented.
      {"blank before '='", "A =0\n", "A", "1", "A=1\n"},
      {"leading blank", " \tA=0\nA=5\n", "A", "1", "A=1\nA=5\n"},
      {"name given with blanks", "X=0\nA=0\n", " A\t ", "1", "X=0\nA=1\n"},
      {"entry without '='", "A\nB=1\n", "A", "1", "A=1\nB=1\n"},
      {"label block goes with its entry", "A=\\\n[ALL] 0\n# note\n[SYS_OS_WIN32] 1\nB=2\n", "A", "1",
       "A=1\n# note\nB=2\n"},
      {"another entry's label block stays", "B=\\\n[ALL] A=0\nA=0\n", "A", "1", "B=\\\n[ALL] A=0\nA=1\n"},
      {"comment", "#A=0\n", "A", "1", "#A=0\nA=1\n"},
      {"indented comment", "  :A=0\n", "A", "1", "  :A=0\nA=1\n"},
      {"case matters", "a=0\n", "A", "1", "a=0\nA=1\n"},
      {"last line without line break", "X=1", "A", "1", "X=1\nA=1\n"},
      {"empty value", "A=0\n", "A", "", "A=\n"},
      {"value with '=' and blanks", "A=0\n", "A", "x = y", "A=x = y\n"},
      {"long name is never cut into a prefix", long_name + "X=keep\n" + long_name + "=old\n", long_name, "new",
       long_name + "X=keep\n" + long_name + "=new\n"},
      {"long replaced line is replaced whole", "A=" + long_value + "\nB=1\n", "A", "1", "A=1\nB=1\n"},
      {"name inside a long line is no line start", "B=" + tail_match, "A", "1", "B=" + tail_match + "A=1\n"},
      {"CR LF lines stay as they are", "B=2\r\nA=0\r\nC=3\r\n", "A", "1", "B=2\r\nA=1\nC=3\r\n"},
  };
  int n = 0;
  for (const UpdateCase& c : cases) {
    std::string path = file("vars" + std::to_string(n++));
    if (c.before) kvntest::write_file(path, *c.before);
    EXPECT_EQ(msbin_update_varfile(path.c_str(), c.name.c_str(), c.value.c_str(), 0), 1) << c.what;
    EXPECT_EQ(kvntest::read_file(path), c.after) << c.what;
    EXPECT_EQ(leftovers(path), "") << c.what;
    EXPECT_FALSE(fs::exists(path + ".000")) << c.what;
  }
}

TEST_F(VarFile, KeepsTheModeOfTheFile) {
  std::string path = file("initfile.txt");
  kvntest::write_file(path, "A=0\n");
  chmod(path.c_str(), 0640);
  ASSERT_EQ(msbin_update_varfile(path.c_str(), "A", "1", 0), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(VarFile, BackupTakesTheFirstFreeNumber) {
  std::string path = file("initfile.txt");
  kvntest::write_file(path, "A=old\n");
  kvntest::write_file(path + ".000", "zero\n");
  fs::create_directories(path + ".001");  // a directory counts as taken
  ASSERT_EQ(msbin_update_varfile(path.c_str(), "A", "new", 1), 1) << tstest::stack_text();
  EXPECT_EQ(kvntest::read_file(path), "A=new\n");
  EXPECT_EQ(kvntest::read_file(path + ".000"), "zero\n");
  EXPECT_EQ(kvntest::read_file(path + ".002"), "A=old\n");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

struct RefusalCase {
  const char* what;
  std::string name;
  std::string value;
  int32_t id;
};

TEST_F(VarFile, RefusalsLeaveTheFileByteIdentical) {
  const std::string before = "B=2\r\nA=0\nC=3";
  const RefusalCase cases[] = {
      {"value with a line break", "A", "1\nEVIL=1", 10605},
      {"value with a carriage return", "A", "1\r", 10605},
      {"name with '='", "A=B", "1", 10605},
      {"name with a line break", "A\nB", "1", 10605},
      {"empty name", "", "1", 10605},
      {"name of blanks only", " \t ", "1", 10605},
      {"name read as a comment", "#A", "1", 10605},
      {"name read as a label line", "[ALL]", "1", 10605},
  };
  for (const RefusalCase& c : cases) {
    std::string path = file("initfile.txt");
    kvntest::write_file(path, before);
    EXPECT_EQ(msbin_update_varfile(path.c_str(), c.name.c_str(), c.value.c_str(), 0), 0) << c.what;
    EXPECT_EQ(mserror_geterr_id(), c.id) << c.what;
    EXPECT_EQ(kvntest::read_file(path), before) << c.what;
    EXPECT_FALSE(fs::exists(path + ".tmp")) << c.what;
  }
}

// A file size limit below the new file refuses the update before a byte is written: the
// caller's process lives on with SIGXFSZ at its default (which would end it) and its own
// handler never called, the file is as it was and no temporary is left.
TEST_F(VarFile, AFileSizeLimitRefusesTheUpdateAndKillsNothing) {
  std::string path = file("initfile.txt");
  const std::string before = "A=0\n" + std::string(20000, '#') + "\nB=1\n";
  kvntest::write_file(path, before);
  // A directory at the name earlier versions used for their temporary file is no obstacle.
  fs::create_directories(path + ".tmp/inside");
  for (bool own_handler : {false, true}) {
    for (int32_t backup : {0, 1}) {
      kvntest::ChildResult r = kvntest::run_in_child([&] {
        static volatile sig_atomic_t caught = 0;
        if (own_handler) signal(SIGXFSZ, [](int) { caught = caught + 1; });
        struct rlimit lim = {8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
        if (msbin_update_varfile(path.c_str(), "A", "1", backup) != 0) return 11;
        fprintf(stderr, "%s", tstest::stack_text().c_str());
        struct sigaction now {};
        sigaction(SIGXFSZ, nullptr, &now);
        if (now.sa_handler != (own_handler ? now.sa_handler : SIG_DFL) || caught != 0) return 12;
        return 0;
      });
      EXPECT_EQ(r.exit_code, 0) << r.err << " signal " << r.signal;
      EXPECT_NE(r.err.find("'" + path +
                           "' is not changed: its new content of 20009 bytes is larger than this "
                           "process's file size limit"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
      EXPECT_EQ(kvntest::read_file(path), before);
      EXPECT_EQ(leftovers(path), "initfile.txt.tmp ");
      EXPECT_FALSE(fs::exists(path + ".000"));
    }
  }
  ASSERT_EQ(msbin_update_varfile(path.c_str(), "A", "1", 0), 1) << tstest::stack_text();
  EXPECT_EQ(kvntest::read_file(path).substr(0, 4), "A=1\n");
}

// Updates of one file from several threads (each as a separate run would do it) all
// arrive: the file is locked, and each run writes its own temporary file.
TEST_F(VarFile, ConcurrentUpdatesAllArrive) {
  std::string path = file("initfile.txt");
  kvntest::write_file(path, "# shared\n");
  constexpr int kRuns = 12;
  std::vector<pid_t> kids;
  for (int i = 0; i < kRuns; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string name = "VAR" + std::to_string(i);
      _exit(msbin_update_varfile(path.c_str(), name.c_str(), std::to_string(i).c_str(), 0) == 1 ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = kvntest::read_file(path);
  for (int i = 0; i < kRuns; i++)
    EXPECT_NE(text.find("\nVAR" + std::to_string(i) + "=" + std::to_string(i) + "\n"), std::string::npos) << i;
  EXPECT_EQ(leftovers(path), "");
}

TEST_F(VarFile, LongPathIsAnErrorNeverACutName) {
  // A path that fits the 1024-byte room but whose ".tmp" name would not.
  std::string dir = dir_;
  while (dir.size() < 1000) dir += "/" + std::string(std::min<size_t>(200, 1000 - dir.size()), 'd');
  fs::create_directories(dir);
  std::string path = dir + "/" + std::string(1020 - dir.size() - 1, 'f');
  ASSERT_EQ(path.size(), 1020u);
  kvntest::write_file(path, "A=0\n");
  EXPECT_EQ(msbin_update_varfile(path.c_str(), "A", "1", 0), 0);
  EXPECT_EQ(mserror_geterr_id(), 10606);
  EXPECT_EQ(kvntest::read_file(path), "A=0\n");
  // The longest name the update forms beside the file is "<file>.tmp.<8 hex digits>".
  std::string shorter = path.substr(0, path.size() - 14);
  kvntest::write_file(shorter, "A=0\n");
  EXPECT_EQ(msbin_update_varfile(shorter.c_str(), "A", "1", 0), 1) << tstest::stack_text();
  EXPECT_EQ(kvntest::read_file(shorter), "A=1\n");
}

struct CopyCase {
  const char* what;
  bool append;
  std::optional<std::string> source;
  std::optional<std::string> dest_before;
  int result;
  std::optional<std::string> dest_after;
};

TEST_F(VarFile, CopyAndConcatenate) {
  std::string big(10000, 'b');
  big[4095] = '\n';
  const CopyCase cases[] = {
      {"copy truncates the destination", false, "abc", "0123456789", 1, "abc"},
      {"copy onto a missing destination", false, big, std::nullopt, 1, big},
      {"empty source", false, "", "old", 1, ""},
      {"missing source", false, std::nullopt, "old", 0, "old"},
      {"concatenation appends", true, "tail", "head-", 1, "head-tail"},
      {"concatenation creates a missing destination", true, big, std::nullopt, 1, big},
      {"concatenation of a missing source", true, std::nullopt, std::nullopt, 0, std::nullopt},
  };
  for (const CopyCase& c : cases) {
    std::string from = file("from"), to = file("to");
    fs::remove(from);
    fs::remove(to);
    if (c.source) kvntest::write_file(from, *c.source);
    if (c.dest_before) kvntest::write_file(to, *c.dest_before);
    int32_t rc = c.append ? msbin_concat_file(to.c_str(), from.c_str()) : msbin_copy_file(to.c_str(), from.c_str());
    EXPECT_EQ(rc, c.result) << c.what;
    if (c.dest_after) {
      EXPECT_EQ(kvntest::read_file(to), *c.dest_after) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(to)) << c.what;
    }
  }
}

// A file copied or appended onto itself, under any name that reaches it, is refused and
// left as it was (opening the target would empty it or grow it without end).
TEST_F(VarFile, CopyOntoItselfIsRefusedUnderEveryName) {
  const std::string text = "precious\ncontents\n";
  std::string f = file("data");
  kvntest::write_file(f, text);
  fs::create_directories(file("sub"));
  fs::create_hard_link(f, file("hard"));
  fs::create_symlink(f, file("soft"));
  const std::string names[] = {f, dir_ + "/./data", dir_ + "/sub/../data", file("hard"), file("soft")};
  for (const std::string& to : names) {
    for (bool append : {false, true}) {
      int32_t rc = append ? msbin_concat_file(to.c_str(), f.c_str()) : msbin_copy_file(to.c_str(), f.c_str());
      EXPECT_EQ(rc, 0) << to << (append ? " (append)" : "");
      EXPECT_EQ(tstest::stack_text(), "'" + f + "' and '" + to + "' are the same file: it is not copied onto itself")
          << to;
      EXPECT_EQ(kvntest::read_file(f), text) << to;
    }
  }
  // Through the link on the source side as well.
  EXPECT_EQ(msbin_copy_file(f.c_str(), file("soft").c_str()), 0);
  EXPECT_EQ(kvntest::read_file(f), text);
  // Another file is still copied.
  EXPECT_EQ(msbin_copy_file(file("other").c_str(), file("soft").c_str()), 1) << tstest::stack_text();
  EXPECT_EQ(kvntest::read_file(file("other")), text);
}

// A variable file that is a symbolic link: the file it names is updated (its mode kept)
// and the link stays; a link that leads nowhere is refused with its name.
TEST_F(VarFile, SymbolicLinkUpdatesTheFileItNames) {
  fs::create_directories(file("real"));
  std::string target = file("real/initfile.txt");
  kvntest::write_file(target, "A=0\nB=1\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::string link = file("initfile.txt");
  fs::create_symlink("real/initfile.txt", link);
  ASSERT_EQ(msbin_update_varfile(link.c_str(), "A", "7", 0), 1) << tstest::stack_text();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/initfile.txt");
  EXPECT_EQ(kvntest::read_file(target), "A=7\nB=1\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(file("initfile.txt.tmp")));

  std::string dangling = file("dangling.txt");
  fs::create_symlink(file("absent/x.txt"), dangling);
  EXPECT_EQ(msbin_update_varfile(dangling.c_str(), "A", "1", 0), 0);
  EXPECT_NE(tstest::stack_text().find("cannot follow the symbolic link '" + dangling + "'"), std::string::npos)
      << tstest::stack_text();
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(file("absent")));
}

}  // namespace msbin_file_test

namespace msbin_file_test {

using kvntest::open_the_way;

// Only a user who may write the file can hold its lock: the lock file is open to exactly
// the classes that may write the file. A lock file of an older kit, open to every reader
// and held through a read-only descriptor, is replaced rather than waited for.
TEST_F(VarFile, OnlyAWriterCanHoldTheLock) {
  struct Case {
    mode_t file_mode;
    const char* lock_mode;
  } cases[] = {{0644, "0600"}, {0664, "0660"}, {0600, "0600"}, {0666, "0666"}};
  std::string path = file("initfile.txt");
  for (const Case& c : cases) {
    fs::remove(path + ".lock");
    kvntest::write_file(path, "A=0\n");
    ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    ASSERT_EQ(msbin_update_varfile(path.c_str(), "A", "1", 0), 1) << tstest::stack_text();
    EXPECT_EQ(kvntest::mode_of(path + ".lock"), c.lock_mode) << std::oct << c.file_mode;
  }
  // An older kit's lock file, mode 0644, held by a reader.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  fs::remove(path + ".lock");
  kvntest::write_file(path + ".lock", "");
  ASSERT_EQ(chmod((path + ".lock").c_str(), 0644), 0);
  int reader = open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(msbin_update_varfile(path.c_str(), "A", "2", 0), 1) << tstest::stack_text();
  EXPECT_EQ(kvntest::read_file(path), "A=2\n");
  EXPECT_EQ(kvntest::mode_of(path + ".lock"), "0600");
  close(reader);
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot try the lock file as another user";
  // Another user who can read the file cannot even open its lock file.
  open_the_way(dir_);
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    if (open(path.c_str(), O_RDONLY) < 0) return 11;
    int fd = open((path + ".lock").c_str(), O_RDONLY);
    return fd < 0 && errno == EACCES ? 0 : 12;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A user who may write the file but not its directory is told the real cause of the
// lock's failure (no permission), not that the lock file does not exist.
TEST_F(VarFile, LockFailureTellsTheRealCause) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot try the update as another user";
  std::string sub = file("closed");
  fs::create_directories(sub);
  std::string path = sub + "/initfile.txt";
  kvntest::write_file(path, "A=0\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);  // the user's own file
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(sub.c_str(), 0755), 0);
  open_the_way(dir_);
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    if (msbin_update_varfile(path.c_str(), "A", "1", 0) != 0) return 11;
    fprintf(stderr, "%s", tstest::stack_text().c_str());
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("cannot create file '" + path + ".lock'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
  EXPECT_EQ(kvntest::read_file(path), "A=0\n");
}

// A variable file above the reader's limit is refused with its name and the limit; one
// of exactly the limit is read whole, and an update that would take it past the limit (so
// that no start could read it) is refused the same way, the file as it was.
TEST_F(VarFile, FileAboveTheLimitIsRefusedByName) {
  constexpr int64_t kLimit = 64ll * 1024 * 1024;
  struct Case {
    int64_t size;
    const char* name;  // A replaces the first line in its own size, B is added
    bool stored;
  } cases[] = {{kLimit, "A", true}, {kLimit, "B", false}, {kLimit + 1, "A", false}};
  std::string path = file("big.txt");
  for (const Case& c : cases) {
    {
      std::string text = "A=0\n";
      text.resize(static_cast<size_t>(c.size) - 1, '#');
      text += '\n';
      kvntest::write_file(path, text);
    }
    int32_t ok = msbin_update_varfile(path.c_str(), c.name, "1", 0);
    EXPECT_EQ(ok, c.stored ? 1 : 0) << c.size << " " << c.name << ": " << tstest::stack_text();
    if (!c.stored) {
      std::string said = tstest::stack_text();
      EXPECT_NE(said.find("file '" + path + "' is too large to be read (more than 67108864 bytes)"), std::string::npos)
          << said;
      EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(c.size));
      EXPECT_EQ(leftovers(path), "") << c.name;
    }
    fs::remove(path);
  }
}

// A variable file several users share (an owner, a member of its group, an outsider, root,
// in directories of each kind): an update keeps the file's owner, group and mode or is
// refused with the reason, changes no file it did not make, and a lock another user
// planted stops no writer. Afterwards the owner still reads and updates it and the
// group still reads it.
TEST_F(VarFile, UsersSharingAFileLockNobodyOut) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot act as other users";
  using kvntest::kMember;
  using kvntest::kOutsider;
  using kvntest::kOwner;
  using kvntest::kSharedGroup;
  const kvntest::TestUser kRoot{"root", 0, 0, {0}};
  struct Case {
    const char* what;
    mode_t dir_mode;
    unsigned dir_uid, dir_gid;
    mode_t file_mode;
    unsigned file_gid;
    const kvntest::TestUser* actor;
    const char* plant;    // "": nothing at the lock's name; "outsider": an outsider's empty
                          // lock; "link": a hard link to a root file of mode 0600
    const char* refusal;  // "": the update is made
  } cases[] = {
      {"the owner, its group-shared file", 0770, kOwner.uid, kSharedGroup, 0660, kSharedGroup, &kOwner, "", ""},
      {"a member, the owner's group-shared file in a group-writable directory", 0770, kOwner.uid, kSharedGroup, 0660,
       kSharedGroup, &kMember, "", "it belongs to user 60701"},
      {"a member, the owner's group-writable file in a directory only root writes", 0755, 0, 0, 0660, kSharedGroup,
       &kMember, "", "it belongs to user 60701"},
      {"root, the owner's file", 0755, kOwner.uid, kOwner.gid, 0640, kSharedGroup, &kRoot, "", ""},
      {"the owner, its read-only file", 0755, kOwner.uid, kOwner.gid, 0444, kOwner.gid, &kOwner, "",
       "its mode 0444 does not let this user write it"},
      {"root, the owner's read-only file", 0755, kOwner.uid, kOwner.gid, 0444, kOwner.gid, &kRoot, "",
       "its mode 0444 does not let this user write it"},
      {"the owner, an outsider's lock in a sticky directory", 01777, 0, 0, 0644, kOwner.gid, &kOwner, "outsider", ""},
      {"the owner, an outsider's lock in a directory everyone writes", 0777, 0, 0, 0644, kOwner.gid, &kOwner,
       "outsider", ""},
      {"root, a hard link to a root file at the lock's name", 0755, kOwner.uid, kOwner.gid, 0602, kOwner.gid, &kRoot,
       "link", ""},
  };
  open_the_way(dir_);
  const std::string secret = dir_ + "/secret";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = dir_ + "/shared" + std::to_string(n++);
    fs::create_directories(dir);
    ASSERT_EQ(chown(dir.c_str(), c.dir_uid, c.dir_gid), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
    const std::string path = dir + "/initfile.txt", lock = path + ".lock";
    kvntest::write_file(path, "A=0\n");
    ASSERT_EQ(chown(path.c_str(), kOwner.uid, c.file_gid), 0);
    ASSERT_EQ(chmod(path.c_str(), c.file_mode), 0);
    if (std::string(c.plant) == "outsider") {
      kvntest::ChildResult planted = kvntest::run_as(kOutsider, [&] {
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && fchmod(fd, 0644) == 0 ? 0 : 11;
      });
      ASSERT_EQ(planted.exit_code, 0);
    } else if (std::string(c.plant) == "link") {
      kvntest::write_file(secret, "root's\n");
      ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
      ASSERT_EQ(link(secret.c_str(), lock.c_str()), 0);
    }
    kvntest::ChildResult r = kvntest::run_as(*c.actor, [&] {
      const int32_t ok = msbin_update_varfile(path.c_str(), "A", "1", 0);
      fprintf(stderr, "%s", tstest::stack_text().c_str());
      return ok == 1 ? 0 : 1;
    });
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner.uid);
    EXPECT_EQ(st.st_gid, c.file_gid);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    if (*c.refusal) {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      EXPECT_EQ(kvntest::read_file(path), "A=0\n");
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(kvntest::read_file(path), "A=1\n");
    }
    EXPECT_EQ(leftovers(path), "");
    if (std::string(c.plant) == "link") {
      EXPECT_EQ(kvntest::mode_of(secret), "0600");
      EXPECT_EQ(kvntest::read_file(secret), "root's\n");
    }
    // Nobody is locked out: the owner updates it (where its mode and directory let it), the
    // group reads it.
    const bool owner_writes_dir =
        c.dir_uid == kOwner.uid || (c.dir_mode & 0002) || (c.dir_gid == kSharedGroup && (c.dir_mode & 0020));
    if ((c.file_mode & 0200) && owner_writes_dir) {
      kvntest::ChildResult again = kvntest::run_as(kOwner, [&] {
        const int32_t ok = msbin_update_varfile(path.c_str(), "B", "2", 0);
        fprintf(stderr, "%s", tstest::stack_text().c_str());
        return ok == 1 ? 0 : 1;
      });
      EXPECT_EQ(again.exit_code, 0) << again.err;
      EXPECT_NE(kvntest::read_file(path).find("B=2\n"), std::string::npos);
    }
    if (c.file_gid == kSharedGroup && (c.file_mode & 0040)) {
      kvntest::ChildResult read = kvntest::run_as(kMember, [&] { return open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1; });
      EXPECT_EQ(read.exit_code, 0);
    }
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner.uid);
    EXPECT_EQ(st.st_gid, c.file_gid);
    fs::remove(secret);
  }
}

}  // namespace msbin_file_test
