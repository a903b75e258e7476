// The compile and link driver: -listline/-echoline goldens per program kind and option
// against a fixture options file, the error table, and real builds with gcc of a program
// against the kit's runtime library and of an ODBC program against unixODBC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvn/msbin.h"
#include "kvn/mssio.h"
#include "ts_fixture.h"

namespace fs = std::filesystem;

namespace msbin_comp_test {

// Options file for most driver tests. Per the goldens, "^kvnsock" becomes
// @ROOT@/rdbms/src_lib/kvnsock.a and "<kvncrypt" becomes @ROOT@/common/src_lib/kvncrypt.a.
// MSFEATURE_SHLIB=no selects static linking unless shared_options() switches it.
const char* kCompOptions =
    "MSSYS_CCOMPILER=gcc\nMSSYS_CCOMPILERPATH=\nMSSYS_CCOMPILEROPTIONS=-O2\nMSSYS_CCOMPILERSYSLIB=-lpthread\n"
    "MSSYS_CXXCOMPILER=g++\nMSSYS_CXXCOMPILEROPTIONS=-O1 -fno-rtti\nMSSYS_CXXCOMPILERSYSLIB=-lstdc++\n"
    "MSSYS_CCOPTIONS=-D_REENTRANT\nMSSYS_DEVCCOMPILEROPTIONS=-Wall\nMSSYS_TESTCCOMPILEROPTIONS=-g\n"
    "MSSYS_TESTCXXCOMPILEROPTIONS=-ggdb\nMSSYS_CCMTHREAD_OPT=-pthread\nMSSYS_CCEXPORTSYM_OPT=-rdynamic\n"
    "MSSYS_CCSTATICLINK_OPT=-static\nMSSYS_MATHLIB=-lm\nMSSYS_NETLIB=^kvnsock\nMSSYS_TIMERLIB=-lrt\n"
    "MSSYS_DLLIB=-ldl\nMSSYS_READLINELIB=-lreadline\nMSSYS_CRYPTLIB=<kvncrypt\nMSSYS_MTHREADLIB=-lpthread\n"
    "MSFEATURE_SHLIB=no\n";

// result and status come from the child's exit code; root is the first line the child prints, and
// out is everything after it.
struct CompRun {
  int result = -1;
  int status = -1;
  std::string root;  // the fixture's installation directory
  std::string out, err;
};

// Runs the driver in a child process (its cross-target state is process-wide) after setup.
// env is set before the start (the runtime reads the environment once, at its start).
CompRun comp(const std::vector<std::string>& args, const std::function<void(const std::string&)>& setup = {},
             const std::string& options = kCompOptions,
             const std::vector<std::pair<const char*, const char*>>& env = {},
             const std::function<void()>& after = {}) {
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    for (const auto& [name, value] : env) setenv(name, value, 1);
    tstest::Started s(options);
    if (!s.ok()) return 99;
    // The first line names the fixture's root, for the goldens' @ROOT@.
    fprintf(stdout, "%s\n", s.dir().path().c_str());
    fflush(stdout);
    // setup gets the fixture root after the runtime has started, so files it creates, such as lib
    // or xcfg, are there before the driver looks for them.
    if (setup) setup(s.dir().path());
    std::vector<std::string> all = {"kvncc"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Starts at -7 so that a status the driver never sets shows up as 99 in the decoded result.
    int32_t status = -7;
    int32_t rc = msbin_korvane_comp(static_cast<int32_t>(all.size()), argv.data(), &status);
    // On failure the error stack text is printed to stdout, which the error-table test compares.
    if (!rc) mssio_printf("ERROR %s\n", tstest::stack_text().c_str());
    mssio_flush(mssio_get_stdout());
    // after runs inside the child, before the Started fixture is torn down, so the installation
    // still exists while it runs.
    if (after) after();
    // Packs the driver result into the hundreds and the status below them; a negative status
    // becomes 99. For example, result 1 with status 0 gives 100, decoded at 384 as result 1 and
    // status 0.
    return rc * 100 + (status < 0 ? 99 : status % 99);
  });
  CompRun run;
  run.result = r.exit_code / 100;
  run.status = r.exit_code % 100;
  // With no newline at all, root is empty and the whole output is taken as out.
  size_t nl = r.out.find('\n');
  run.root = nl == std::string::npos ? "" : r.out.substr(0, nl);
  run.out = nl == std::string::npos ? r.out : r.out.substr(nl + 1);
  run.err = r.err;
  return run;
}

// Joins the expected arguments one per line and replaces every "@ROOT@" with the fixture root,
// resuming after each insertion.
std::string lines(const std::vector<std::string>& v, const std::string& root) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  for (size_t k = s.find("@ROOT@"); k != std::string::npos; k = s.find("@ROOT@", k + root.size()))
    s.replace(k, 6, root);
  return s;
}

// The fixture options with shared-library mode switched on.
std::string shared_options() {
  std::string o = kCompOptions;
  // 18 is the length of "MSFEATURE_SHLIB=no".
  o.replace(o.find("MSFEATURE_SHLIB=no"), 18, "MSFEATURE_SHLIB=linux");
  return o;
}

// out holds one line per argument of the command the driver would run. env is set before the
// runtime starts, because the runtime reads the environment only then.
struct Golden {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> out;  // -listline lines, @ROOT@ for the installation directory
  bool shared = false;           // MSFEATURE_SHLIB=linux and a lib directory
  std::vector<std::pair<const char*, const char*>> env = {};
};

TEST(CompDriver, ListlineGoldens) {
  const std::string src = "@ROOT@/rdbms/src_lib/";
  const std::vector<std::string> c_head = {"gcc", "-O2", "-D_REENTRANT", "-I@ROOT@/include", "-pthread"};
  // Default libraries for a static C link. "-lpthread" appears twice, matching the two options in
  // kCompOptions that name it.
  const std::vector<std::string> c_libs = {
      src + "kvnclient.a", src + "kvnnet.a", src + "kvnbase.a", "-lm", src + "kvnsock.a", "-lrt", "-ldl",
      "-lpthread",         "-lpthread"};
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each case checks one option or environment variable against the exact argument list. For
  // example, -listlines matches -listline, -EHsc is kept as a plain argument, an absolute path is
  // taken as a file, and shared mode swaps the static archives for -L, an rpath and -lkvnbase.
  const Golden cases[] = {
      {"C program, static", {"-listline", "prog.c", "-o", "prog"}, cat(cat(c_head, {"prog.c", "-o", "prog"}), c_libs)},
      {"-listlines is the same", {"-listlines", "prog.c"}, cat(cat(c_head, {"prog.c"}), c_libs)},
      {"C program, shared",
       {"-listline", "prog.c"},
       cat(c_head, {"-rdynamic", "prog.c", "-L@ROOT@/lib", "-Wl,-rpath,@ROOT@/lib", "-lkvnbase", "-lm",
                    src + "kvnsock.a", "-lrt", "-ldl", "-lpthread", "-lpthread"}),
       true},
      {"C++ program",
       {"-CXX", "-listline", "p.cpp"},
       {"g++", "-O1", "-fno-rtti", "-D_REENTRANT", "-I@ROOT@/include", "-pthread", "p.cpp", src + "kvnclient.a",
        src + "kvnnet.a", src + "kvnbase.a", "-lm", src + "kvnsock.a", "-lrt", "-ldl", "-lstdc++", "-lpthread"}},
      {"ODBC program links unixODBC",
       {"-ODBC", "-listline", "app.c", "-o", "app"},
       {"gcc", "-O2", "-D_REENTRANT", "-pthread", "app.c", "-o", "app", "-lodbc", src + "kvnsock.a", "-lrt", "-ldl",
        "-lpthread", "-lpthread"}},
      {"ODBC C++ program",
       {"-ODBCXX", "-listline", "app.cpp"},
       {"g++", "-O1", "-fno-rtti", "-D_REENTRANT", "-pthread", "app.cpp", "-lodbc", src + "kvnsock.a", "-lrt", "-ldl",
        "-lstdc++", "-lpthread"}},
      {"compile only", {"-listline", "-c", "prog.c"}, cat(c_head, {"-c", "prog.c"})},
      {"preprocess only", {"-listline", "-E", "prog.c"}, cat(c_head, {"-E", "prog.c"})},
      {"-EH is no preprocess", {"-listline", "-EHsc", "prog.c"}, cat(cat(c_head, {"-EHsc", "prog.c"}), c_libs)},
      {"an absolute path is a file, not an option",
       {"-listline", "/c/src/prog.c"},
       cat(cat(c_head, {"/c/src/prog.c"}), c_libs)},
      {"-korvanewarn",
       {"-korvanewarn", "-listline", "-c", "x.c"},
       {"gcc", "-Wall", "-D_REENTRANT", "-I@ROOT@/include", "-pthread", "-c", "x.c"}},
      {"-devcc",
       {"-devcc", "-listline", "-c", "x.c"},
       {"gcc", "-O2", "-D_REENTRANT", "-I@ROOT@/include", "-g", "-pthread", "-c", "x.c"}},
      {"MSCC_USE_TESTOPTIONS",
       {"-CXX", "-listline", "-c", "x.cpp"},
       {"g++", "-O1", "-fno-rtti", "-D_REENTRANT", "-I@ROOT@/include", "-ggdb", "-pthread", "-c", "x.cpp"},
       false,
       {{"MSCC_USE_TESTOPTIONS", "1"}}},
      {"-c_compiler",
       {"-c_compiler", "clang", "-listline", "-c", "x.c"},
       cat({"clang"}, {"-O2", "-D_REENTRANT", "-I@ROOT@/include", "-pthread", "-c", "x.c"})},
      {"MS_C_COMPILER",
       {"-listline", "-c", "x.c"},
       cat({"cc"}, {"-O2", "-D_REENTRANT", "-I@ROOT@/include", "-pthread", "-c", "x.c"}),
       false,
       {{"MS_C_COMPILER", "cc"}}},
      {"-linker empties the link options",
       {"-linker", "ld", "-listline", "x.o"},
       {"ld", "-O2", "-D_REENTRANT", "-I@ROOT@/include", "-pthread", "x.o", "-L@ROOT@/lib", "-Wl,-rpath,@ROOT@/lib",
        "-lkvnbase", "-lm", src + "kvnsock.a", "-lrt", "-ldl", "-lpthread", "-lpthread"},
       true},
      {"-srcinc",
       {"-srcinc", "-listline", "-c", "x.c"},
       {"gcc", "-O2", "-D_REENTRANT", "-I@ROOT@/include", "-I@ROOT@/common/include", "-I@ROOT@/rdbms/src/include",
        "-pthread", "-c", "x.c"}},
      {"-basiclib -usenetstub -cryptlib -readlinelib -spstd -globmain",
       {"-basiclib", "-usenetstub", "-cryptlib", "-readlinelib", "-spstd", "-globmain", "-listline", "x.c"},
       cat(cat(c_head, {"x.c"}),
           {src + "globmain.a", src + "kvnbase.a", src + "kvnspstd.a", "-lreadline", "-lm", src + "mshost.a", "-lrt",
            "-ldl", "@ROOT@/common/src_lib/kvncrypt.a", "-lpthread", "-lpthread"})},
      {"-nokorvanelib links no libraries", {"-nokorvanelib", "-listline", "x.c"}, cat(c_head, {"x.c"})},
      {"MSCC_EXTRASYSLIBS comes last",
       {"-listline", "-nokorvanelib", "x.c"},
       cat(c_head, {"x.c", "-lfoo", "-lbar"}),
       false,
       {{"MSCC_EXTRASYSLIBS", "-lfoo|-lbar"}, {"MSCC_EXTRASYSLIBS_WARNING", "off"}}},
  };
  // Shared cases need a lib directory under the root, since their goldens carry -L@ROOT@/lib.
  // Every case must succeed with status 0 and nothing on stderr.
  for (const Golden& g : cases) {
    CompRun r = comp(
        g.args,
        [&](const std::string& root) {
          if (g.shared) fs::create_directories(root + "/lib");
        },
        g.shared ? shared_options() : kCompOptions, g.env);
    EXPECT_EQ(r.result, 1) << g.what << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << g.what;
    EXPECT_EQ(r.out, lines(g.out, r.root)) << g.what;
    EXPECT_EQ(r.err, "") << g.what;
  }
}

TEST(CompDriver, EcholineQuotesEveryArgumentButTheProgram) {
  // The program name stays bare, every other argument is quoted with inner quotes escaped, and the
  // empty argument appears as "".
  CompRun r = comp({"-echoline", "-nokorvanelib", "-DMSG=say \"hi\"", "", "x.c"});
  EXPECT_EQ(r.result, 1) << r.out;
  EXPECT_EQ(r.out, "gcc \"-O2\" \"-D_REENTRANT\" \"-I" + r.root +
                       "/include\" \"-pthread\" \"-DMSG=say \\\"hi\\\"\" \"\" \"x.c\"\n");
}

TEST(CompDriver, ExtraSystemLibrariesWarnUnlessSilenced) {
  // Without MSCC_EXTRASYSLIBS_WARNING=off, the warning goes to stderr, and the extra library still
  // follows the source file.
  CompRun r = comp({"-listline", "-c", "x.c"}, {}, kCompOptions, {{"MSCC_EXTRASYSLIBS", "-lfoo"}});
  EXPECT_EQ(r.err, "Warning: MSCC_EXTRASYSLIBS is set to '-lfoo'\n");
  EXPECT_NE(r.out.find("x.c\n-lfoo\n"), std::string::npos) << r.out;
}

TEST(CompDriver, CrossTargetReadsItsOwnOptionsFileOnce) {
  const std::string xopts =
      "MSSYS_CCOMPILER=arm-linux-gnueabi-gcc\nMSSYS_CCOMPILEROPTIONS=-Os\nMSSYS_CCOMPILERSYSLIB=-lc\n"
      "MSSYS_DLLIB=-ldl\nMSFEATURE_SHLIB=no\n";
  // A cross target needs both its options file under config/xcfg and its directory under xtarget.
  // Without either, it fails as the error table shows.
  auto setup = [&](const std::string& root) {
    kvntest::write_file(root + "/config/xcfg/linux-arm", xopts);
    fs::create_directories(root + "/xtarget/linux-arm");
  };
  CompRun r = comp({"-ODBC", "-xtarget", "linux-arm", "-listline", "x.c", "-o", "x"}, setup);
  EXPECT_EQ(r.result, 1) << r.out;
  const std::string base = "@ROOT@/xtarget/linux-arm";
  // The target's options replace the host's (no -O2, -D_REENTRANT or -pthread). The target's
  // include directory comes first, and its src_lib is linked with -lkvnlink64.
  EXPECT_EQ(r.out, lines({"arm-linux-gnueabi-gcc", "-Os", "-I" + base + "/include", "-I@ROOT@/include",
                          "-I@ROOT@/include/odbc", "x.c", "-o", "x", "-L" + base + "/rdbms/src_lib", "-lkvnlink64",
                          "-ldl", "-lc"},
                         r.root));

  // Runs in a new child so that the process-wide cross-target state starts unread. The file is
  // rewritten between two setups, and the value must stay "-Os", so the options file is read only
  // once.
  kvntest::ChildResult once = kvntest::run_in_child([&] {
    tstest::Started s(kCompOptions);
    setup(s.dir().path());
    // 33 bytes for the target name returned by msbin_setup_cross_development.
    char target[33];
    char* argv[] = {const_cast<char*>("kvncc"), const_cast<char*>("-xtarget"), const_cast<char*>("linux-arm"), nullptr};
    if (!msbin_setup_cross_development(3, argv, target, sizeof target)) return 10;
    if (std::string(msbin_optfile_getvar("MSSYS_CCOMPILEROPTIONS")) != "-Os") return 11;
    kvntest::write_file(s.dir().config() + "/xcfg/linux-arm", "MSSYS_CCOMPILEROPTIONS=-O3\n");
    if (!msbin_setup_cross_development(3, argv, target, sizeof target)) return 12;
    return std::string(msbin_optfile_getvar("MSSYS_CCOMPILEROPTIONS")) == "-Os" ? 0 : 13;
  });
  EXPECT_EQ(once.exit_code, 0) << once.err;
}

struct ErrorCase {
  const char* what;
  std::vector<std::string> args;
  std::string text;  // the one message on the stack; @ROOT@ for the installation directory
  std::vector<std::pair<const char*, const char*>> env = {};
  bool xcfg = false;  // an options file for the target "t1"
};

TEST(CompDriver, ErrorTable) {
  // 2100 copies of "-DX" plus -listline exceed the command's argument count; in wide, twelve
  // 1000-character arguments exceed its total length.
  std::vector<std::string> many(2100, "-DX");
  many.insert(many.begin(), "-listline");
  std::vector<std::string> wide(12, std::string(1000, 'w'));
  wide.insert(wide.begin(), "-listline");
  const ErrorCase cases[] = {
      {"-c_compiler after -CXX",
       {"-CXX", "-c_compiler", "cc", "x.cpp"},
       "option '-c_compiler' does not fit the program kind"},
      {"-c++_compiler with a C kind",
       {"-c++_compiler", "g++", "x.c"},
       "option '-c++_compiler' does not fit the program kind"},
      {"-c_compiler without its name", {"-c_compiler"}, "option '-c_compiler' needs an argument"},
      {"nothing left for the compiler", {"-listline", "-basiclib"}, "wrong number of arguments"},
      {"-xtarget without a value", {"x.c", "-xtarget"}, "wrong number of arguments"},
      {"target name with a slash", {"-xtarget", "../etc", "x.c"}, "invalid cross-target name '../etc'"},
      {"target name from the environment", {"x.c"}, "invalid cross-target name 'a/b'", {{"MS_XTARGET", "a/b"}}},
      {"no options file for the target", {"-xtarget", "t2", "x.c"}, "cannot read the options file"},
      {"no directory for the target",
       {"-xtarget", "t1", "x.c"},
       "cross-target directory '@ROOT@/xtarget/t1' does not exist",
       {},
       true},
      {"too many arguments", many, "too many arguments for a command"},
      {"arguments too long", wide, "the arguments of a command are too long"},
      {"compiler returns an error",
       {"-nokorvanelib", "x.c"},
       "program 'false' returned an error status",
       {{"MS_C_COMPILER", "false"}}},
      {"compiler cannot start",
       {"-nokorvanelib", "x.c"},
       "cannot start program '/no/such/cc'",
       {{"MS_C_COMPILER", "/no/such/cc"}}},
  };
  for (const ErrorCase& c : cases) {
    CompRun r = comp(
        c.args,
        [&](const std::string& root) {
          // Only the "no directory for the target" case writes an options file for t1, so it gets
          // past reading options and fails on the missing xtarget/t1 directory instead.
          if (c.xcfg) kvntest::write_file(root + "/config/xcfg/t1", kCompOptions);
        },
        kCompOptions, c.env);
    EXPECT_EQ(r.result, 0) << c.what;
    std::string want = "ERROR " + c.text + "\n";
    for (size_t k = want.find("@ROOT@"); k != std::string::npos; k = want.find("@ROOT@", k + r.root.size()))
      want.replace(k, 6, r.root);
    // The driver's message stands alone, except where a reader's errors lie under 10601.
    if (c.text == "cannot read the options file")
      EXPECT_EQ(r.out.rfind("ERROR " + c.text + "\n", 0), 0u) << c.what << ": " << r.out;
    else
      EXPECT_EQ(r.out, want) << c.what;
  }
}

// A fixture installation with the kit's headers and runtime library, as installed, and
// the options file the kit ships for Linux.
std::string kit_options() { return kvntest::read_file(std::string(KVN_SOURCE_DIR) + "/tools/config/options"); }

// Symlinks the source tree's headers and the built base library into the fixture, so it looks like
// an installed kit with a lib directory for shared links.
void lay_out_kit(const std::string& root) {
  fs::create_directories(root + "/include");
  fs::create_directory_symlink(std::string(KVN_SOURCE_DIR) + "/runtime/include/kvn", root + "/include/kvn");
  fs::create_directories(root + "/lib");
  fs::create_symlink(KVN_KVNBASE_LIB, root + "/lib/libkvnbase.so");
}

TEST(CompDriver, RealBuildAgainstTheKitRuns) {
  std::string work = kvntest::make_temp_dir("realbuild");
  kvntest::write_file(work + "/prog.c",
                      "#include <stdio.h>\n#include \"kvn/msversion.h\"\n"
                      "int main(void) {\n  printf(\"%d.%02d %s\\n\", (int)msversion_ver_major,\n"
                      "         (int)msversion_ver_minor, msversion_package_name);\n  return 0;\n}\n");
  // The program runs while the installation it was linked against is still there.
  CompRun r = comp({work + "/prog.c", "-o", work + "/prog"}, lay_out_kit, kit_options(), {}, [&] {
    kvntest::ChildResult run = kvntest::run_in_child([&] {
      char* argv[] = {const_cast<char*>("prog"), nullptr};
      // In a sanitizer build the kit's library carries the sanitizer runtime, which the
      // plain program does not load first.
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
      execv((work + "/prog").c_str(), argv);
      return 127;
    });
    // The program's exit code and output are printed, so the parent checks the whole run with one
    // string after the root line.
    printf("RUN %d %s%s", run.exit_code, run.out.c_str(), run.err.c_str());
    fflush(stdout);
  });
  ASSERT_EQ(r.result, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "RUN 0 10.20 Korvane Client Kit\n") << r.err;
  kvntest::remove_tree(work);
}

// Needs the unixODBC headers and library on the machine; the program only allocates and frees an
// environment handle.
TEST(CompDriver, RealOdbcBuildLinksUnixOdbc) {
  std::string work = kvntest::make_temp_dir("realodbc");
  kvntest::write_file(work + "/app.c",
                      "#include <stdio.h>\n#include <sql.h>\n#include <sqlext.h>\n"
                      "int main(void) {\n  SQLHENV env = SQL_NULL_HENV;\n"
                      "  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return 1;\n"
                      "  SQLFreeHandle(SQL_HANDLE_ENV, env);\n  puts(\"odbc ok\");\n  return 0;\n}\n");
  // The program runs while the installation it was linked against is still there.
  CompRun r = comp({"-ODBC", work + "/app.c", "-o", work + "/app"}, lay_out_kit, kit_options(), {}, [&] {
    kvntest::ChildResult run = kvntest::run_in_child([&] {
      char* argv[] = {const_cast<char*>("app"), nullptr};
      execv((work + "/app").c_str(), argv);
      return 127;
    });
    printf("RUN %d %s%s", run.exit_code, run.out.c_str(), run.err.c_str());
    fflush(stdout);
  });
  ASSERT_EQ(r.result, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "RUN 0 odbc ok\n") << r.err;
  kvntest::remove_tree(work);
}

// The kit installs its libraries shared only: a link that names one of its static archives
// (-noshlib, -globmain, the database library groups) is refused by that archive's name
// before any program runs; printing the command is still allowed.
TEST(CompDriver, StaticArchivesTheKitLacksAreRefusedBeforeRunning) {
  // missing is the archive path, relative to the root, that the refusal must name. RAN 0 shows the
  // recording compiler was never started.
  struct Case {
    std::vector<std::string> args;
    std::string missing;
  } cases[] = {
      {{"-noshlib", "x.c"}, "rdbms/src_lib/kvnclient.a"},
      {{"-noshlib", "-basiclib", "x.c"}, "rdbms/src_lib/kvnbase.a"},
      {{"-globmain", "x.c"}, "rdbms/src_lib/globmain.a"},
      {{"-ODBCBCS", "x.c"}, "rdbms/src_lib/kvnodbcbcs.a"},
  };
  for (const Case& c : cases) {
    std::string record;
    CompRun r = comp(
        c.args,
        [&](const std::string& root) {
          lay_out_kit(root);
          // TS_RECORD is set in the child after the start, so the compiler run by the driver
          // inherits it and its record file reveals whether it ran.
          record = root + "/record";
          setenv("TS_RECORD", record.c_str(), 1);
        },
        kit_options(), {{"MS_C_COMPILER", TS_RECORD_PROG}},
        [&] {
          printf("RAN %d\n", fs::exists(record) ? 1 : 0);
          fflush(stdout);
        });
    std::string what = c.args[0];
    EXPECT_EQ(r.result, 0) << what;
    EXPECT_EQ(r.out, "ERROR '" + r.root + "/" + c.missing +
                         "' is not installed: this kit links its libraries shared only (no -noshlib, database "
                         "library groups or -globmain)\nRAN 0\n")
        << what;
    std::vector<std::string> listed = c.args;
    listed.insert(listed.begin(), "-listline");
    // The same arguments with -listline succeed, so printing the command is not refused.
    CompRun l = comp(listed, lay_out_kit, kit_options(), {{"MS_C_COMPILER", TS_RECORD_PROG}});
    EXPECT_EQ(l.result, 1) << what << l.out;
  }
  // The shared link of the same installation runs.
  std::string record;
  // A link that names none of the kit's libraries passes the check, and the compiler does run.
  CompRun ok = comp(
      {"-nokorvanelib", "x.c"},
      [&](const std::string& root) {
        lay_out_kit(root);
        record = root + "/record";
        setenv("TS_RECORD", record.c_str(), 1);
      },
      kit_options(), {{"MS_C_COMPILER", TS_RECORD_PROG}},
      [&] {
        printf("RAN %d\n", fs::exists(record) ? 1 : 0);
        fflush(stdout);
      });
  EXPECT_EQ(ok.result, 1) << ok.out;
  EXPECT_EQ(ok.out, "RAN 1\n");
}

TEST(CompDriver, SystemProgramModes) {
  kvntest::ChildResult r = kvntest::run_in_child([] {
    tstest::Started s(std::string(kCompOptions) +
                      "MSSYS_DEVCCOMPILER=gcc\nMSSYS_DEVCCOMPILERSYSLIB=-lm\n"
                      "MSSYS_CCOMPILER_PIC_OPTIONS=-fPIC\n");
    fprintf(stdout, "%s\n", s.dir().path().c_str());
    fflush(stdout);
    // "-c x.c" is one argument here, and it is printed as two lines in the expected output.
    char* cc[] = {const_cast<char*>("cc"), const_cast<char*>("-listlines"), const_cast<char*>("-c x.c"), nullptr};
    char* lib1[] = {const_cast<char*>("cc_lib1"), const_cast<char*>("-listlines"), const_cast<char*>("y.c"), nullptr};
    char* bad[] = {const_cast<char*>("ld"), nullptr};
    // The fixture's PIC option -fPIC appears only in the first call.
    // msbin_sysbin_set_pic_options(0) comes before the cc_lib1 call, whose output has no -fPIC.
    int rc = msbin_sysbin_comp(cc);
    msbin_sysbin_set_pic_options(0);
    rc = rc * 10 + msbin_sysbin_comp(lib1);
    // The "ld" call has no arguments and gives 0, so the packed results of the three calls read 1,
    // 1, 0, which is 110.
    rc = rc * 10 + msbin_sysbin_comp(bad);
    mssio_flush(mssio_get_stdout());
    return rc;
  });
  EXPECT_EQ(r.exit_code, 110) << r.err;
  size_t nl = r.out.find('\n');
  std::string root = r.out.substr(0, nl);
  // The cc_lib1 line uses MSSYS_DEVCCOMPILER with -Wall, the source include paths before
  // @ROOT@/include, and MSSYS_DEVCCOMPILERSYSLIB's -lm last.
  EXPECT_EQ(r.out.substr(nl + 1), lines({"gcc", "-O2", "-fPIC", "-c", "x.c", "gcc", "-Wall", "-I@ROOT@/rdbms/src",
                                         "-I@ROOT@/include", "-D_REENTRANT", "y.c", "-lm"},
                                        root));
}

}  // namespace msbin_comp_test
