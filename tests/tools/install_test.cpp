// The installation end to end: cmake --install into a temporary prefix, kvnroot registers
// it in a temporary registry, odbcinst registers the installed driver, and then kvnabout
// and an ODBC application through unixODBC start with no variable naming the directory.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kvntest.h"
#include "peer_harness.hpp"
#include "tools_run.h"

namespace fs = std::filesystem;

namespace install_test {

std::string diags(SQLSMALLINT type, SQLHANDLE h) {
  std::string s;
  for (SQLSMALLINT i = 1; i < 8; i++) {
    SQLCHAR state[6] = {0}, text[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len))) break;
    s += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
  }
  return s;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& v : kvntest::kRuntimeVariables) unsetenv(v.c_str());
    work_ = kvntest::make_temp_dir("kit-install");
    prefix_ = work_ + "/kit";
    setenv("KVN_REGISTRY_ROOT", (work_ + "/registry").c_str(), 1);
    kvntest::ChildResult r = toolstest::run(KVN_CMAKE, {"--install", KVN_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  void TearDown() override {
    unsetenv("KVN_REGISTRY_ROOT");
    kvntest::remove_tree(work_);
  }
  std::string work_, prefix_;
};

TEST_F(Installed, LaysOutTheDirectoryTheRuntimeReads) {
  for (const char* f :
       {"bin/kvnabout", "bin/kvnroot", "lib/libkvnbase.so", "lib/libkvnlink64.so", "lib/libkvnlink64t.so",
        "config/initfile.txt", "config/options", "config/netserver.cfg", "config/netinternal.cfg",
        "config/internal/internal", "nls/utf8_en", "nls/utf8_jp", "nls/utf8_cn", "nls/translate/toc.so",
        "nls/translate/xlat_unicode.so", "include/kvn/msbin.h", "tmp"})
    EXPECT_TRUE(fs::exists(prefix_ + "/" + f)) << f;
  std::string initfile = kvntest::read_file(prefix_ + "/config/initfile.txt");
  EXPECT_NE(initfile.find("MSNLSFILE=" + prefix_ + "/nls/\n"), std::string::npos) << initfile;
}

// Every installed header compiles on its own, as C (what the kit's compile driver builds)
// and as C++: a header that leans on another included before it fails here.
TEST_F(Installed, EveryHeaderCompilesOnItsOwn) {
  std::vector<std::string> headers;
  for (const auto& e : fs::directory_iterator(prefix_ + "/include/kvn"))
    if (e.path().extension() == ".h") headers.push_back(e.path().filename().string());
  EXPECT_GT(headers.size(), 30u);
  struct Lang {
    const char* compiler;
    const char* ext;
  };
  for (const Lang& lang : {Lang{KVN_CC, ".c"}, Lang{KVN_CXX, ".cpp"}}) {
    for (const std::string& h : headers) {
      std::string src = work_ + "/probe" + lang.ext;
      kvntest::write_file(src, "#include \"kvn/" + h + "\"\nint kvn_probe;\n");
      kvntest::ChildResult r =
          toolstest::run(lang.compiler, {"-fsyntax-only", "-Wall", "-Werror", "-I", prefix_ + "/include", src});
      EXPECT_EQ(r.exit_code, 0) << h << " as " << lang.ext << ":\n" << r.out << r.err;
    }
  }
}

// The words of KVN_PROGRAM_FLAGS: what a program built on the installation compiles with.
std::vector<std::string> program_flags() {
  std::vector<std::string> flags;
  for (std::string f, all = KVN_PROGRAM_FLAGS; !all.empty();) {
    size_t sp = all.find(' ');
    f = all.substr(0, sp);
    all = sp == std::string::npos ? "" : all.substr(sp + 1);
    if (!f.empty()) flags.push_back(f);
  }
  return flags;
}

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The functions a header declares, as the compiler lists them (-aux-info, one declaration a
// line after a comment "/* file:line:XY */", Y 'F' for a definition): name -> "file:line",
// for declarations (not inline definitions) in the installed headers under dir.
void aux_functions(const std::string& aux, const std::string& dir, std::map<std::string, std::string>& out) {
  static const std::regex line(R"(^/\* (.+):([0-9]+):[A-Z]([A-Z]) \*/ (.*)$)");
  size_t start = 0;
  while (start < aux.size()) {
    size_t end = aux.find('\n', start);
    if (end == std::string::npos) end = aux.size();
    std::string text = aux.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (!std::regex_match(text, m, line) || m[3] == "F" || m.str(1).rfind(dir, 0) != 0) continue;
    // The name stands before the parameter list: the first '(' that opens no declarator
    // group "(*" (a function returning a function pointer).
    std::string decl = m[4];
    for (size_t p = decl.find('('); p != std::string::npos; p = decl.find('(', p + 1)) {
      size_t q = decl.find_first_not_of(' ', p + 1);
      if (q != std::string::npos && decl[q] == '*') continue;
      size_t e = p;
      while (e > 0 && decl[e - 1] == ' ') e--;
      size_t b = e;
      while (b > 0 && ident_char(decl[b - 1])) b--;
      if (b < e) out.emplace(decl.substr(b, e - b), fs::path(m.str(1)).filename().string() + ":" + m.str(2));
      break;
    }
  }
}

// The variables (extern declarations that declare no function) in the installed headers under
// dir, read from the preprocessor's output with its line markers: name -> "file:line".
void extern_variables(const std::string& pre, const std::string& dir, std::map<std::string, std::string>& out) {
  std::string file;
  long line = 0;
  std::vector<std::string> tokens;  // the statement read so far
  std::string where;                // where it starts
  int braces = 0;
  auto end_statement = [&] {
    // Attributes say nothing of what is declared: __attribute__((...)) goes.
    std::vector<std::string> t;
    for (size_t i = 0; i < tokens.size(); i++) {
      if (tokens[i] == "__attribute__" && i + 1 < tokens.size() && tokens[i + 1] == "(") {
        int depth = 0;
        for (i++; i < tokens.size(); i++) {
          if (tokens[i] == "(") depth++;
          if (tokens[i] == ")" && --depth == 0) break;
        }
        continue;
      }
      t.push_back(tokens[i]);
    }
    bool is_extern = std::find(t.begin(), t.end(), "extern") != t.end();
    bool has_paren = std::find(t.begin(), t.end(), "(") != t.end();
    bool has_brace = std::find(t.begin(), t.end(), "{") != t.end();
    std::string place =
        fs::path(where.substr(0, where.rfind(':'))).filename().string() + where.substr(where.rfind(':'));
    if (!is_extern || has_brace || where.rfind(dir, 0) != 0) {
      tokens.clear();
      return;
    }
    if (has_paren) {
      // A pointer to a function, "(*name)(...)", is a variable too (a function returning
      // one, "(*name(...))(...)", is the compiler's to list).
      for (size_t i = 0; i + 1 < t.size(); i++) {
        if (t[i] != "(" || t[i + 1] != "*") continue;
        size_t n = i + 1;
        while (n < t.size() && (t[n] == "*" || t[n] == "const" || t[n] == "volatile")) n++;
        if (n + 1 < t.size() && ident_char(t[n][0]) && t[n + 1] == ")") out.emplace(t[n], place);
        break;
      }
    } else {
      // Each declarator's name: its last identifier before any '[' or '='.
      std::string name;
      bool in_declarator = true;
      for (size_t i = 0; i <= t.size(); i++) {
        if (i == t.size() || t[i] == ",") {
          if (!name.empty()) out.emplace(name, place);
          name.clear();
          in_declarator = true;
        } else if (t[i] == "[" || t[i] == "=") {
          in_declarator = false;
        } else if (in_declarator && ident_char(t[i][0]) && !(t[i][0] >= '0' && t[i][0] <= '9')) {
          name = t[i];
        }
      }
    }
    tokens.clear();
  };
  size_t i = 0;
  bool line_start = true;
  while (i < pre.size()) {
    char c = pre[i];
    if (c == '\n') {
      line++;
      line_start = true;
      i++;
      continue;
    }
    if (line_start && c == '#') {
      // A line marker "# N "file" flags" sets where the next line comes from; other
      // directives (#pragma) are skipped.
      size_t eol = pre.find('\n', i);
      if (eol == std::string::npos) eol = pre.size();
      std::string d = pre.substr(i, eol - i);
      static const std::regex marker(R"re(^# ([0-9]+) "([^"]*)".*$)re");
      std::smatch m;
      if (std::regex_match(d, m, marker)) {
        line = std::stol(m[1]) - 1;
        file = m[2];
      }
      i = eol;
      continue;
    }
    line_start = false;
    if (c == ' ' || c == '\t' || c == '\r') {
      i++;
      continue;
    }
    if (tokens.empty()) where = file + ":" + std::to_string(line);
    if (ident_char(c)) {
      size_t b = i;
      while (i < pre.size() && ident_char(pre[i])) i++;
      tokens.push_back(pre.substr(b, i - b));
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t b = i++;
      while (i < pre.size() && pre[i] != c && pre[i] != '\n') i += pre[i] == '\\' ? 2 : 1;
      i++;
      tokens.push_back(pre.substr(b, std::min(i, pre.size()) - b));
      continue;
    }
    tokens.push_back(std::string(1, c));
    i++;
    if (c == '{') braces++;
    if (c == '}' && --braces == 0) end_statement();
    if (c == ';' && braces == 0) end_statement();
  }
}

// A program that includes an installed header uses only what libkvnbase.so exports: every
// function and variable the header declares, compiled as such a program compiles it (C, no
// macro of the kit's own builds), links against the installed library. The compiler lists
// the functions it saw declared; the variables are read from the preprocessed text. One
// program takes the address of each: the link names every one the library keeps to itself.
TEST_F(Installed, EveryDeclarationIsExported) {
  const std::string include = prefix_ + "/include", dir = include + "/kvn/";
  std::vector<std::string> headers;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".h") headers.push_back(e.path().filename().string());
  std::sort(headers.begin(), headers.end());
  ASSERT_GT(headers.size(), 30u);
  std::vector<std::string> flags = program_flags();
  std::map<std::string, std::string> functions, variables;
  const std::string src = work_ + "/decl.c", aux = work_ + "/decl.aux";
  for (const std::string& h : headers) {
    kvntest::write_file(src, "#include \"kvn/" + h + "\"\n");
    std::vector<std::string> args = {"-x", "c", "-std=c11"};
    args.insert(args.end(), flags.begin(), flags.end());
    for (const std::string& a : {std::string("-I"), include, src}) args.push_back(a);
    std::vector<std::string> list_args = args, pre_args = args;
    for (const std::string& a : {std::string("-fsyntax-only"), std::string("-aux-info"), aux}) list_args.push_back(a);
    kvntest::ChildResult listed = toolstest::run(KVN_CXX, list_args);
    ASSERT_EQ(listed.exit_code, 0) << h << ":\n" << listed.out << listed.err;
    aux_functions(kvntest::read_file(aux), dir, functions);
    pre_args.push_back("-E");
    kvntest::ChildResult pre = toolstest::run(KVN_CXX, pre_args);
    ASSERT_EQ(pre.exit_code, 0) << h << ":\n" << pre.err;
    extern_variables(pre.out, dir, variables);
  }
  // The lists are whole: a few of each kind the installed tools and programs rely on.
  for (const char* f : {"msbasic_init_main", "msfio_open", "msfmt_buffer", "msbin_init_cascade"})
    EXPECT_EQ(functions.count(f), 1u) << f;
  for (const char* v : {"msversion_ver_major", "msrte_type", "mscv_flt_small", "msbin_xtarget"})
    EXPECT_EQ(variables.count(v), 1u) << v;
  ASSERT_GT(functions.size(), 300u);

  std::string probe;
  for (const std::string& h : headers) probe += "#include \"kvn/" + h + "\"\n";
  probe += "typedef void (*kvn_probe_fn)(void);\nkvn_probe_fn const kvn_probe_functions[] = {\n";
  for (const auto& [name, where] : functions) probe += "  (kvn_probe_fn)" + name + ",\n";
  probe += "};\nconst void* const kvn_probe_variables[] = {\n";
  for (const auto& [name, where] : variables) probe += "  (const void*)&" + name + ",\n";
  probe += "  0};\nint main(void) { return kvn_probe_functions[0] == 0 || kvn_probe_variables[0] == 0; }\n";
  const std::string prog = work_ + "/decl_probe.c", exe = work_ + "/decl_probe";
  kvntest::write_file(prog, probe);
  std::vector<std::string> args = {"-x", "c", "-std=c11"};
  args.insert(args.end(), flags.begin(), flags.end());
  for (const std::string& a : {std::string("-I") + include, prog, std::string("-o"), exe,
                               std::string("-L") + prefix_ + "/lib", std::string("-lkvnbase")})
    args.push_back(a);
  kvntest::ChildResult link = toolstest::run(KVN_CXX, args);
  if (link.exit_code == 0) return;
  // Every declaration the linker names.
  const std::string said = link.out + link.err;
  std::vector<std::string> missing;
  for (const auto* kind : {&functions, &variables})
    for (const auto& [name, where] : *kind)
      for (size_t at = said.find(name); at != std::string::npos; at = said.find(name, at + 1))
        if ((at == 0 || !ident_char(said[at - 1])) &&
            (at + name.size() == said.size() || !ident_char(said[at + name.size()]))) {
          missing.push_back(name + " (" + where + ")");
          break;
        }
  std::string list;
  for (const std::string& m : missing) list += "  " + m + "\n";
  ADD_FAILURE() << missing.size() << " declarations of the installed headers are not exported by libkvnbase.so:\n"
                << list << (missing.empty() ? said : "");
}

TEST_F(Installed, RegisteredDirectoryServesTheToolsAndTheDriver) {
  kvntest::ChildResult before = toolstest::run(prefix_ + "/bin/kvnabout", {"-path"});
  EXPECT_EQ(before.exit_code, 1);

  kvntest::ChildResult reg = toolstest::run(prefix_ + "/bin/kvnroot", {prefix_});
  ASSERT_EQ(reg.exit_code, 0) << reg.err;
  kvntest::ChildResult path = toolstest::run(prefix_ + "/bin/kvnabout", {"-path"});
  EXPECT_EQ(path.exit_code, 0) << path.err;
  EXPECT_EQ(path.out, prefix_ + "\n");
  kvntest::ChildResult build = toolstest::run(prefix_ + "/bin/kvnabout", {"-build"});
  EXPECT_EQ(build.exit_code, 0) << build.err;
  EXPECT_NE(build.out.find("pkvnbase:\tkvnbase 10.20-H."), std::string::npos) << build.out;

  // The driver as a system administrator registers it, and a data source for the peer.
  std::string odbc = work_ + "/odbc";
  fs::create_directories(odbc);
  kvntest::write_file(odbc + "/driver.tmpl",
                      "[KVN Driver]\nDescription=Korvane ODBC driver\nDriver=" + prefix_ + "/lib/libkvnlink64.so\n");
  setenv("ODBCSYSINI", odbc.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", (odbc + "/odbc.ini").c_str(), 1);
  kvntest::ChildResult inst = toolstest::run("/usr/bin/odbcinst", {"-i", "-d", "-f", odbc + "/driver.tmpl"});
  ASSERT_EQ(inst.exit_code, 0) << inst.out << inst.err;
  EXPECT_NE(kvntest::read_file(odbc + "/odbcinst.ini").find(prefix_ + "/lib/libkvnlink64.so"), std::string::npos);

  peertest::Peer peer;
  ASSERT_TRUE(peer.started());
  kvntest::write_file(odbc + "/odbc.ini", "[kvn_dsn]\nDriver=KVN Driver\nServer=127.0.0.1\nPort=" +
                                              std::to_string(peer.port()) + "\nDatabase=kvn\n");
  kvntest::ChildResult app = kvntest::run_in_child([] {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      fprintf(stderr, "%s", diags(SQL_HANDLE_DBC, dbc).c_str());
      return 1;
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
  });
  EXPECT_EQ(app.exit_code, 0) << app.err;
  unsetenv("ODBCSYSINI");
  unsetenv("ODBCINSTINI");
  unsetenv("ODBCINI");
}

// A second installation into the same prefix replaces the kit's programs and libraries and
// the build description under config/internal, but no file an administrator edits: the
// options file, the init file and the network files stay as they were changed.
TEST_F(Installed, SecondInstallKeepsTheConfigurationAndReplacesTheBuildDescription) {
  const char* kept[] = {"config/options", "config/initfile.txt", "config/netserver.cfg", "config/netinternal.cfg"};
  for (const char* f : kept) {
    std::string path = prefix_ + "/" + f;
    kvntest::write_file(path, kvntest::read_file(path) + "# kept by the administrator\nLOCAL_" + "LINE=1\n");
  }
  fs::remove(prefix_ + "/bin/kvnabout");
  kvntest::ChildResult again = toolstest::run(KVN_CMAKE, {"--install", KVN_BUILD_DIR, "--prefix", prefix_});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  for (const char* f : kept)
    EXPECT_NE(kvntest::read_file(prefix_ + "/" + f).find("# kept by the administrator\nLOCAL_LINE=1\n"),
              std::string::npos)
        << f;
  EXPECT_TRUE(fs::exists(prefix_ + "/bin/kvnabout"));
  // A file removed from config/ comes back.
  fs::remove(prefix_ + "/config/options");
  kvntest::ChildResult third = toolstest::run(KVN_CMAKE, {"--install", KVN_BUILD_DIR, "--prefix", prefix_});
  ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_NE(kvntest::read_file(prefix_ + "/config/options").find("MSSYS_CCOMPILER=gcc"), std::string::npos);
}

// A program built on the installation alone (its headers, its library) compiles, links
// and starts the runtime: every installed header can be included in C++ and in C, and
// nothing they declare inline needs a symbol the library keeps to itself.
TEST_F(Installed, ProgramBuildsOnTheInstalledHeadersAndLibrary) {
  std::string includes;
  std::vector<std::string> headers;
  for (const auto& e : fs::directory_iterator(prefix_ + "/include/kvn")) headers.push_back(e.path().filename());
  std::sort(headers.begin(), headers.end());
  for (const std::string& h : headers) includes += "#include \"kvn/" + h + "\"\n";
  const std::string body = includes +
                           "#include <stdio.h>\n"
                           "static int32_t prog_main(void) {\n"
                           "  msbasic_init_cascade();\n"
                           "  return 1;\n"
                           "}\n"
                           "int main(void) {\n"
                           "  if (msbasic_init_main(prog_main) != 1) {\n"
                           "    msprtmsg_stderr();\n"
                           "    return 1;\n"
                           "  }\n"
                           "  char text[32];\n"
                           "  msfmt_buffer(text, sizeof text, \"%d.%02d\", msversion_ver_major, msversion_ver_minor);\n"
                           "  puts(text);\n"
                           "  msbasic_end_main(prog_main);\n"
                           "  return 0;\n"
                           "}\n";
  std::vector<std::string> flags = program_flags();
  struct Lang {
    const char* ext;
    std::vector<std::string> std;
  } langs[] = {{".cpp", {"-std=c++20"}}, {".c", {"-x", "c", "-std=c11"}}};
  // Every inline function of the headers is emitted, used or not, so that one that needs
  // an unexported symbol fails the link here rather than in some user's program.
  flags.push_back("-fkeep-inline-functions");
  for (const Lang& l : langs) {
    std::string src = work_ + "/prog" + l.ext, exe = work_ + "/prog" + l.ext + ".out";
    kvntest::write_file(src, body);
    std::vector<std::string> args = l.std;
    args.insert(args.end(), flags.begin(), flags.end());
    for (const std::string& a :
         {std::string("-I") + prefix_ + "/include", src, std::string("-o"), exe, std::string("-L") + prefix_ + "/lib",
          std::string("-lkvnbase"), std::string("-Wl,-rpath,") + prefix_ + "/lib"})
      args.push_back(a);
    kvntest::ChildResult cc = toolstest::run(KVN_CXX, args);
    ASSERT_EQ(cc.exit_code, 0) << l.ext << ": " << cc.out << cc.err;
    kvntest::ChildResult run =
        toolstest::run(exe, {}, {{"KORVANEPATH_FROM_ENV", "1"}, {"KORVANEPATH", prefix_.c_str()}});
    EXPECT_EQ(run.exit_code, 0) << l.ext << ": " << run.err;
    EXPECT_EQ(run.out, "10.20\n") << l.ext;
  }
}

// Runs program as the user nobody through setpriv (or runuser), in dir and with the
// environment of this process that nobody can use (kvntest::other_user_environment: the
// clone may be closed to others); exit code 125 when neither tool is there.
kvntest::ChildResult run_as_nobody(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> env = kvntest::other_user_environment(dir);
  return kvntest::run_in_child([&] {
    std::vector<std::string> cmd;
    if (access("/usr/bin/setpriv", X_OK) == 0)
      cmd = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    else if (access("/usr/sbin/runuser", X_OK) == 0)
      cmd = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    else
      return 125;
    if (chdir(dir.c_str()) != 0) return 126;
    cmd.insert(cmd.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : cmd) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    return 127;
  });
}

// An installation as an administrator with umask 077 makes it, from a relative prefix:
// every directory and file has its own mode, the init file names absolute paths, the
// registry that kvnroot writes is readable, and another user runs the tools. Installing
// a newer build over it replaces the build description and keeps the edited init file.
TEST(InstallStrictUmask, ServesEveryUserAndAnUpgradeReportsItsBuild) {
  for (const auto& v : kvntest::kRuntimeVariables) unsetenv(v.c_str());
  std::string work = kvntest::make_temp_dir("kit-umask");
  std::string prefix = work + "/opt/kit";
  setenv("KVN_REGISTRY_ROOT", (work + "/registry").c_str(), 1);
  auto install = [&] {
    return kvntest::run_in_child([&] {
      umask(077);
      if (chdir(work.c_str()) != 0) return 126;
      execl(KVN_CMAKE, KVN_CMAKE, "--install", KVN_BUILD_DIR, "--prefix", "opt/kit", static_cast<char*>(nullptr));
      return 127;
    });
  };
  kvntest::ChildResult first = install();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;

  for (const char* d : {"opt", "opt/kit", "opt/kit/bin", "opt/kit/lib", "opt/kit/config", "opt/kit/config/internal",
                        "opt/kit/nls", "opt/kit/nls/translate", "opt/kit/include", "opt/kit/include/kvn"})
    EXPECT_EQ(kvntest::mode_of(work + "/" + d), "0755") << d;
  EXPECT_EQ(kvntest::mode_of(prefix + "/tmp"), "1777");
  for (const char* f :
       {"bin/kvnabout", "bin/kvnroot", "lib/libkvnbase.so", "lib/libkvnlink64.so", "nls/translate/toc.so"})
    EXPECT_EQ(kvntest::mode_of(prefix + "/" + f), "0755") << f;
  for (const char* f : {"config/initfile.txt", "config/options", "config/netserver.cfg", "config/netinternal.cfg",
                        "config/internal/internal", "config/internal/pkvnbase", "config/internal/pkvnlink",
                        "nls/utf8_en", "include/kvn/msbin.h"})
    EXPECT_EQ(kvntest::mode_of(prefix + "/" + f), "0644") << f;
  std::string initfile = kvntest::read_file(prefix + "/config/initfile.txt");
  EXPECT_NE(initfile.find("\nMSNLSFILE=" + prefix + "/nls/\n"), std::string::npos) << initfile;
  EXPECT_NE(initfile.find("\nMSTMPDIR=" + prefix + "/tmp\n"), std::string::npos) << initfile;
  EXPECT_EQ(initfile.find("=opt/"), std::string::npos) << initfile;

  // kvnroot under the same umask: the machine hive is readable by everyone.
  kvntest::ChildResult reg = kvntest::run_in_child([&] {
    umask(077);
    execl((prefix + "/bin/kvnroot").c_str(), "kvnroot", prefix.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  ASSERT_EQ(reg.exit_code, 0) << reg.err;
  EXPECT_EQ(kvntest::mode_of(work + "/registry"), "0755");
  EXPECT_EQ(kvntest::mode_of(work + "/registry/machine"), "0755");
  EXPECT_EQ(kvntest::mode_of(work + "/registry/machine/hive"), "0644");

  // An upgrade: the installed description is an older build's, the init file is edited.
  std::string internal = prefix + "/config/internal/";
  kvntest::write_file(internal + "internal", "BUILD_NUM=0001old\nPLATFORM=x86_64\n");
  kvntest::write_file(internal + "pkvnbase", "kvnbase 10.20-H.0001old\n");
  kvntest::write_file(prefix + "/config/initfile.txt", initfile + "KVN_ADMIN_EDIT=kept\n");
  // tmp/ closed to others by the administrator stays closed.
  ASSERT_EQ(chmod((prefix + "/tmp").c_str(), 0770), 0);
  kvntest::ChildResult second = install();
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  for (const char* f : {"internal", "pkvnbase", "pkvnlink"})
    EXPECT_EQ(kvntest::read_file(internal + f), kvntest::read_file(std::string(KVN_BUILD_DIR) + "/tools/internal/" + f))
        << f;
  EXPECT_EQ(kvntest::mode_of(internal + "internal"), "0644");
  EXPECT_EQ(kvntest::read_file(prefix + "/config/initfile.txt"), initfile + "KVN_ADMIN_EDIT=kept\n");
  EXPECT_EQ(kvntest::mode_of(prefix + "/tmp"), "0770");
  ASSERT_EQ(chmod((prefix + "/tmp").c_str(), 01777), 0);

  if (geteuid() != 0) {
    unsetenv("KVN_REGISTRY_ROOT");
    kvntest::remove_tree(work);
    GTEST_SKIP() << "not root: cannot run the tools as another user";
  }
  // Another user, with only the registry to find the kit.
  ASSERT_EQ(chmod(work.c_str(), 0755), 0);
  kvntest::ChildResult build = run_as_nobody(work, {prefix + "/bin/kvnabout", "-build"});
  if (build.exit_code == 125) {
    unsetenv("KVN_REGISTRY_ROOT");
    kvntest::remove_tree(work);
    GTEST_SKIP() << "neither setpriv nor runuser is installed";
  }
  EXPECT_EQ(build.exit_code, 0) << build.err;
  EXPECT_EQ(build.out.find("0001old"), std::string::npos) << build.out;
  EXPECT_EQ(build.out.rfind("10.20-H.", 0), 0u) << build.out;
  kvntest::ChildResult shown = run_as_nobody(work, {prefix + "/bin/kvnabout", "-show_initfile_var", "KVN_ADMIN_EDIT"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "kept\n");
  // A registry closed to the user is told apart from one without the value.
  ASSERT_EQ(chmod((work + "/registry/machine").c_str(), 0700), 0);
  kvntest::ChildResult closed = run_as_nobody(work, {prefix + "/bin/kvnabout", "-path"});
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_NE(closed.err.find("The registry in '" + work + "/registry/machine' cannot be read"), std::string::npos)
      << closed.err;
  EXPECT_NE(closed.err.find("Permission denied"), std::string::npos) << closed.err;
  EXPECT_EQ(closed.err.find("not set in the registry"), std::string::npos) << closed.err;
  unsetenv("KVN_REGISTRY_ROOT");
  kvntest::remove_tree(work);
}

// tmp/ is shared by every user as /tmp is: world-writable and sticky, so a user's programs
// create their temporary files there and no user removes another's.
TEST_F(Installed, TmpIsASharedTemporaryDirectory) {
  struct stat st;
  ASSERT_EQ(stat((prefix_ + "/tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot switch to another user to try tmp/ as one";
  // The way down to tmp/ must be open to others, as it is under a real prefix.
  ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(prefix_.c_str(), 0755), 0);
  std::string root_file = prefix_ + "/tmp/owned-by-root";
  kvntest::write_file(root_file, "r");
  std::string user_file = prefix_ + "/tmp/made-by-nobody";
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return 10;
    if (geteuid() != nobody) return 11;
    int fd = open(user_file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) return 12;
    if (write(fd, "n", 1) != 1) return 13;
    close(fd);
    // The sticky bit: another user's file stays.
    if (unlink(root_file.c_str()) == 0 || errno != EPERM) return 14;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(user_file));
  EXPECT_TRUE(fs::exists(root_file));
}

}  // namespace install_test
