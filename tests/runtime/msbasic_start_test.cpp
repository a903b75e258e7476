// The runtime's whole start from an installation directory, each case in a fresh process:
// every way the start can fail with the messages it leaves on the error stack, the
// language names a Linux system sets, and a start and end that leave no block behind.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kvn/msbasic.h"
#include "kvn/msnlsmsg.h"
#include "kvn/msos.h"
#include "kvn/msvars.h"
#include "rt_fixture.h"

namespace msbasic_start_test {

// One row of a start table: setup runs in the child against that child's own installation
// directory, and the expected stack must match exactly once the directory path reads "<dir>".
struct StartCase {
  const char* what;
  std::function<void(const kvntest::InstallDir&)> setup;
  std::string stack;  // the whole error stack of the failed start (top first), or "" for a start that works
};

// Starts the runtime after setup; prints "ok" or the stack, ends the runtime again.
kvntest::ChildResult run_start(const StartCase& c) {
  // The lambda's return value becomes the child's exit code, which expect_table requires to be 0.
  return kvntest::run_in_child([&] {
    kvntest::InstallDir dir;
    c.setup(dir);
    // A start that returns 1 is recorded as an empty stack, so a row expecting "" matches only a
    // working start; any other return takes the whole stack text.
    std::string got = msbasic_init_main(rttest::runtime_main) == 1 ? "" : rttest::stack_text();
    // The end is called whether or not the start worked, so each start in the child is paired with
    // one end.
    msbasic_end_main(rttest::runtime_main);
    // A placeholder for the installation directory keeps the table readable.
    for (size_t p; (p = got.find(dir.path())) != std::string::npos;) got.replace(p, dir.path().size(), "<dir>");
    printf("%s", got.c_str());
    return got == c.stack ? 0 : 1;
  });
}

// Runs each row in its own child; for any child that did not exit 0 it reports the row's
// description, the wanted stack, the printed stack and the child's stderr.
void expect_table(const StartCase* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    auto r = run_start(cases[i]);
    EXPECT_EQ(r.exit_code, 0) << cases[i].what << "\n want: " << cases[i].stack << "\n got:  " << r.out << "\n"
                              << r.err;
  }
}

std::string long_line_file(const kvntest::InstallDir& d) {
  std::string path = d.path() + "/envfile";
  kvntest::write_file(path, "MSLANG=english\nX=" + std::string(70000, 'x') + "\n");
  return path;
}

// Each row sets up one fault; expected stacks give the top message first, then the file or
// directory involved and, where the OS reported one, its errno text.
TEST(RuntimeStart, FailuresLeaveTheirMessages) {
  const StartCase cases[] = {
      {"no installation directory in the environment", [](const kvntest::InstallDir&) { unsetenv("KORVANEPATH"); },
       "The environment variable KORVANEPATH is not set"},
      {"no installation directory in the registry",
       [](const kvntest::InstallDir& d) {
         // With KORVANEPATH_FROM_ENV removed, the start looks in the registry rooted at
         // KVN_REGISTRY_ROOT and reports the variable missing there.
         unsetenv("KORVANEPATH_FROM_ENV");
         setenv("KVN_REGISTRY_ROOT", (d.path() + "/registry").c_str(), 1);
       },
       "The variable KORVANEPATH is not set in the registry"},
      {"no init file", [](const kvntest::InstallDir& d) { unlink((d.config() + "/initfile.txt").c_str()); },
       "initialization file error\ncannot open file '<dir>/config/initfile.txt'\n"
       "O/S error 2: No such file or directory"},
      {"an init file with a line too long to read",
       [](const kvntest::InstallDir& d) { d.write_initfile("X=" + std::string(70000, 'i') + "\n"); },
       "initialization file error\nline 4 of '<dir>/config/initfile.txt' is longer than the 65535 bytes a start "
       "reads\nO/S error 75: Value too large for defined data type"},
      {"an environment file that cannot be read",
       [](const kvntest::InstallDir& d) { setenv("MSENVFILE", long_line_file(d).c_str(), 1); },
       "environment file error\nline 2 of '<dir>/envfile' is longer than the 65535 bytes a start reads\nO/S error "
       "75: Value too large for defined data type"},
      {"an environment file larger than a start reads",
       [](const kvntest::InstallDir& d) {
         // A 15-byte MSLANG line plus 1024-byte comment lines until the size passes 67108864; that
         // happens at 65536 lines, giving 67108879 bytes, just over the read limit.
         const std::string path = d.path() + "/envfile";
         std::string text = "MSLANG=english\n";
         const std::string comment = std::string(1023, '#') + "\n";
         // The reserve (limit plus one line, 67109888) covers the final 67108879 bytes, so the
         // loop appends without reallocating.
         text.reserve(64u * 1024 * 1024 + comment.size());
         while (text.size() <= 64u * 1024 * 1024) text += comment;
         kvntest::write_file(path, text);
         setenv("MSENVFILE", path.c_str(), 1);
       },
       "environment file error\nfile '<dir>/envfile' is too large to be read (more than 67108864 bytes)\nO/S error "
       "27: File too large"},
      {"a missing message file", [](const kvntest::InstallDir&) { setenv("MSNLSFILE", "/no/such/nls/", 1); },
       "NLS file error\ncannot open file '/no/such/nls/utf8_en'\nO/S error 2: No such file or directory"},
      {"a missing message file while message numbers are asked for",
       [](const kvntest::InstallDir&) {
         // Same expected stack as the previous row: asking for message numbers must not change the
         // text when the catalogue cannot be opened.
         setenv("MSNLSFILE", "/no/such/nls/", 1);
         setenv("MSDEBUG", "nlsmessage", 1);
       },
       "NLS file error\ncannot open file '/no/such/nls/utf8_en'\nO/S error 2: No such file or directory"},
      {"a missing temporary directory", [](const kvntest::InstallDir&) { setenv("MSTMPDIR", "/no/such/tmp", 1); },
       "tmp directory '/no/such/tmp' does not exist"},
      {"a temporary directory that is a file",
       [](const kvntest::InstallDir& d) { setenv("MSTMPDIR", (d.config() + "/initfile.txt").c_str(), 1); },
       "tmp directory '<dir>/config/initfile.txt' is not a directory"},
      {"an over-long temporary directory",
       [](const kvntest::InstallDir&) { setenv("MSTMPDIR", ("/" + std::string(1000, 't')).c_str(), 1); },
       "tmp directory '/" + std::string(1000, 't') + "' does not exist\nO/S error 36: File name too long"},
      {"MSTIMEOFFSET that is not a number", [](const kvntest::InstallDir&) { setenv("MSTIMEOFFSET", "1h", 1); },
       "MS Variable 'MSTIMEOFFSET' is set to a bad value '1h'"},
      {"MSTIMEOFFSET from the init file that is not a number",
       [](const kvntest::InstallDir& d) { d.write_initfile("MSTIMEOFFSET=soon\n"); },
       "MS Variable 'MSTIMEOFFSET' is set to a bad value 'soon'"},
  };
  expect_table(cases, sizeof cases / sizeof cases[0]);
}

// These values read as numbers but exceed the limit; the child's exit code is init's result, so
// exit 0 means the start was refused.
TEST(RuntimeStart, TooLargeTimeOffsetNamesTheLimit) {
  for (const char* v : {"1e300", "-1e300", "inf", "9223372036854775807"}) {
    auto r = kvntest::run_in_child([v] {
      kvntest::InstallDir dir;
      setenv("MSTIMEOFFSET", v, 1);
      int ok = msbasic_init_main(rttest::runtime_main);
      printf("%s", rttest::stack_text().c_str());
      msbasic_end_main(rttest::runtime_main);
      return ok;
    });
    EXPECT_EQ(r.exit_code, 0) << v;
    // rfind at position 0 tests only the message's prefix, so the limit printed after it is not
    // pinned here.
    EXPECT_EQ(r.out.rfind("The absolute value of MS Variable 'MSTIMEOFFSET' cannot be greater than ", 0), 0u)
        << v << ": " << r.out;
  }
}

// Settings close to the failure rows that must still start; each expects an empty stack.
TEST(RuntimeStart, StartsWhereTheFailureCasesDoNot) {
  const StartCase cases[] = {
      {"the fixture as it is", [](const kvntest::InstallDir&) {}, ""},
      {"the catalogue prefix from the init file alone", [](const kvntest::InstallDir&) { unsetenv("MSNLSFILE"); }, ""},
      {"MSENVFILE naming a missing file",
       [](const kvntest::InstallDir&) { setenv("MSENVFILE", "/no/such/envfile", 1); }, ""},
      {"MSTMPDIR empty in the environment hides the init file's; TMPDIR answers",
       [](const kvntest::InstallDir& d) {
         // TMPDIR points at the fixture's temporary directory, so the fallback has a real
         // directory to find.
         setenv("MSTMPDIR", "", 1);
         setenv("TMPDIR", d.tmp().c_str(), 1);
       },
       ""},
      {"no temporary directory named at all: the current directory",
       [](const kvntest::InstallDir& d) {
         // Replaces the whole init file with a single MSNLSFILE line, so the start finds the
         // catalogue but no temporary directory setting there.
         kvntest::write_file(d.config() + "/initfile.txt", "MSNLSFILE=" + d.nls() + "\n");
       },
       ""},
      {"MSTIMEOFFSET with blanks after the number",
       [](const kvntest::InstallDir&) { setenv("MSTIMEOFFSET", " 2.5 ", 1); }, ""},
      {"an explicit installation directory without any environment",
       [](const kvntest::InstallDir& d) {
         // With the installation variables and MSNLSFILE gone, only the path passed to
         // msapi_setkorvanepath_kvnlink tells the start where the installation is.
         unsetenv("KORVANEPATH_FROM_ENV");
         unsetenv("KORVANEPATH");
         unsetenv("MSNLSFILE");
         msapi_setkorvanepath_kvnlink(d.path().c_str());
       },
       ""},
  };
  expect_table(cases, sizeof cases / sizeof cases[0]);
}

// Each LANG value maps to the language msnlsmsg_lang reports; unknown ones such as de_DE, and an
// empty LANG, fall back to english.
TEST(RuntimeStart, LinuxLanguageNamesNeverFailTheStart) {
  struct Lang {
    const char* value;
    const char* language;
  } langs[] = {
      {"en_US.UTF-8", "english"},  {"en_GB.utf8", "english"},  {"C.UTF-8", "english"},     {"C", "english"},
      {"POSIX", "english"},        {"fr_FR", "french"},        {"fr_FR.UTF-8", "french"},  {"fr", "french"},
      {"ja_JP.UTF-8", "japanese"}, {"zh_CN.UTF-8", "chinese"}, {"de_DE.UTF-8", "english"}, {"", "english"},
  };
  for (const Lang& l : langs) {
    auto r = kvntest::run_in_child([&l] {
      kvntest::InstallDir dir;
      setenv("LANG", l.value, 1);
      if (msbasic_init_main(rttest::runtime_main) != 1) {
        printf("%s", rttest::stack_text().c_str());
        return 1;
      }
      const char* got = msnlsmsg_lang();
      printf("%s", got ? got : "(null)");
      msbasic_end_main(rttest::runtime_main);
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << l.value << ": " << r.out;
    EXPECT_EQ(r.out, l.language) << l.value;
  }
}

TEST(RuntimeStart, LanguageAndDebugWordsFollowTheirLookupRules) {
  // MSLANG from the init file outranks LANG from the environment; MSDEBUG is never read
  // from the init file, but an environment file may set it.
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    dir.write_initfile("MSLANG=japanese\nMSDEBUG=endcheck\n");
    setenv("LANG", "C.UTF-8", 1);
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    // Exit 2 means LANG won over the init file's MSLANG; exit 3 means MSDEBUG was taken from the
    // init file.
    int rc = std::string(msnlsmsg_lang()) == "japanese" ? 0 : 2;
    if (msbasic_debug_word("endcheck")) rc = 3;
    msbasic_end_main(rttest::runtime_main);
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    std::string envfile = dir.path() + "/env.txt";
    // The environment file also names the fixture's temporary directory and catalogue prefix
    // alongside MSDEBUG.
    kvntest::write_file(envfile, "MSDEBUG=endcheck\nMSTMPDIR=" + dir.tmp() + "\nMSNLSFILE=" + dir.nls() + "\n");
    setenv("MSENVFILE", envfile.c_str(), 1);
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    int rc = msbasic_debug_word("endcheck") ? 0 : 2;
    msbasic_end_main(rttest::runtime_main);
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(RuntimeStart, OsErrorTextLanguageFollowsTheCatalogueLanguage) {
  struct Case {
    const char* mslang;
    int32_t errlang;  // 1 English, 2 Japanese
  };
  // Only the exact name "japanese" asks for Japanese OS texts.
  const Case cases[] = {{"", 1}, {"english", 1}, {"japanese", 2}, {"ja_JP.UTF-8", 1}, {"fr_FR.UTF-8", 1}};
  for (const Case& c : cases) {
    auto r = kvntest::run_in_child([&] {
      kvntest::InstallDir dir;
      setenv("MSLANG", c.mslang, 1);
      if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
      // Exit 2 when the OS error text language differs from the row's; ja_JP.UTF-8 giving 1 shows
      // a locale name is not read as Japanese.
      int rc = msos_geterrormsg_lang() == c.errlang ? 0 : 2;
      msbasic_end_main(rttest::runtime_main);
      return rc;
    });
    EXPECT_EQ(r.exit_code, 0) << c.mslang << " " << r.err;
  }
}

TEST(RuntimeStart, StartedRuntimeHasARandomSourceUntilItsEnd) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    // Ends any source left in this child first, so the draws show only what the start provides.
    msos_rand_end();
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    constexpr int32_t kFixed = 2074984175;  // the answer without a source
    int fixed = 0;
    // Counts draws equal to kFixed; four equal draws (rc 2) mean the start gave no source, while
    // one coincidence does not fail.
    for (int i = 0; i < 4; i++) fixed += msos_rand_get_pos_int() == kFixed;
    msbasic_end_main(rttest::runtime_main);
    if (fixed == 4) return 2;
    // After the end the source must be gone again: the next draw gives kFixed (exit 0), or else
    // the child exits 3.
    return msos_rand_get_pos_int() == kFixed ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// msos_exit ends either the process with 7 or, under puretasking, only this thread with 7 as its
// join value.
void* exit_from_thread(void*) {
  msos_exit(7);
  return nullptr;
}

TEST(RuntimeStart, PureTaskingMakesExitEndOnlyTheCallingThread) {
  struct Case {
    const char* msdebug;
    int exit_code;  // of the process
  };
  // With puretasking only the thread ends, the join sees 7 and the later msos_exit(5) ends the
  // process with 5; without it the thread's exit ends the process with 7.
  const Case cases[] = {{"puretasking", 5}, {"", 7}};
  for (const Case& c : cases) {
    auto r = kvntest::run_in_child([&] {
      kvntest::InstallDir dir;
      setenv("MSDEBUG", c.msdebug, 1);
      if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
      pthread_t t;
      if (pthread_create(&t, nullptr, exit_from_thread, nullptr) != 0) return 2;
      void* code = nullptr;
      pthread_join(t, &code);
      msbasic_end_main(rttest::runtime_main);
      if (reinterpret_cast<intptr_t>(code) != 7) return 3;
      // Ended with the runtime: exit ends the process again (a thread exit of the main
      // thread would end it with 0).
      msos_exit(5);
      return 4;
    });
    EXPECT_EQ(r.exit_code, c.exit_code) << c.msdebug << " " << r.err;
  }
}

TEST(RuntimeStart, StartAndEndLeaveNoBlockBehind) {
  // memchk prints a warning for every block still allocated at the final release.
  for (int rounds : {1, 3}) {
    // One round and three rounds in one process: repeated starts and ends must also leave no
    // block, so stdout and stderr must both stay empty.
    auto r = kvntest::run_in_child([rounds] {
      kvntest::InstallDir dir;
      setenv("MSDEBUG", "memchk", 1);
      for (int i = 0; i < rounds; i++) {
        if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
        msbasic_end_main(rttest::runtime_main);
      }
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << rounds;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace msbasic_start_test
