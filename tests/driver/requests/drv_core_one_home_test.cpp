// Rules of the driver's sources that have one home, held against the sources themselves: the
// calls that number, send and read a request on the wire, and the decoder of an execution's
// reply. A call of one of them from another file fails here (docs/ARCHITECTURE.md,
// "Invariants").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace drv_core_one_home_test {

namespace fs = std::filesystem;

// A source file's text with its comments blanked, so that a name a comment mentions is no call.
std::string code_of(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') i++;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
      out += ' ';
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Any use of one of the functions by name in code: a call, a declaration or definition, and
// also a pointer taken to it (`&f`, `= f`, `f` passed on), through which a file could call it
// unseen.
std::regex naming_any(const std::vector<std::string>& names) {
  std::string alt;
  for (const std::string& n : names) alt += (alt.empty() ? "" : "|") + n;
  return std::regex("\\b(" + alt + ")\\b");
}

// Whether a line of the code names one of the functions. Only the lines that hold a name go
// through the regex: it is slow on whole files (and a name never spans lines).
bool names_any_line(const std::string& code, const std::vector<std::string>& names, const std::regex& named) {
  std::istringstream lines(code);
  for (std::string line; std::getline(lines, line);)
    for (const std::string& n : names)
      if (line.find(n) != std::string::npos && std::regex_search(line, named)) return true;
  return false;
}

// The driver's files (relative to driver/) that name any of the functions.
std::set<std::string> files_naming(const std::vector<std::string>& names) {
  std::set<std::string> found;
  const fs::path root = fs::path(KVN_SOURCE_DIR) / "driver";
  const std::regex named = naming_any(names);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    if (names_any_line(code_of(e.path()), names, named)) found.insert(fs::relative(e.path(), root).string());
  }
  return found;
}

// The ways a file can reach a wire call, and names that only look alike.
TEST(OneHome, EveryWayToReachAWireCallIsSeen) {
  const std::regex named = naming_any({"svreq_call"});
  const struct {
    const char* code;
    bool seen;
  } cases[] = {
      {"rc = svreq_call(conn, &req);", true}, {"rc = svreq_call (conn, &req);", true},
      {"auto* f = &svreq_call;", true},       {"int (*f)(msdrv_conn*, req*) = svreq_call;", true},
      {"run_with(conn, svreq_call);", true},  {"static const op table[] = {{1, svreq_call}};", true},
      {"svreq_call_count++;", false},         {"my_svreq_call(conn);", false},
  };
  for (const auto& c : cases) EXPECT_EQ(std::regex_search(std::string(c.code), named), c.seen) << c.code;
}

// One sender: the request layer's exchange (svreq_exchange.cpp) numbers, sends and reads every
// request of the cores; the wire calls under it are svreq.cpp's own. Two callers are named: the
// connect request, sent before there is a session to exchange on, and the later read of an
// execution's reply (its request only sends).
TEST(OneHome, RequestsGoOnTheWireFromTheRequestLayerAlone) {
  const std::set<std::string> want = {"core/requests/svreq.h", "core/requests/svreq.cpp",
                                      "core/requests/svreq_exchange.cpp", "core/connection/connect.cpp",
                                      "core/statement/exec/execute.cpp"};
  EXPECT_EQ(files_naming({"svreq_send", "svreq_receive", "svreq_call", "svreq_next_reply"}), want);
}

// One execute-reply decoder: an execution's reply, and the last put-data reply of its data at
// execution, are read by exec_decode_reply (execute.cpp) alone, which alone decodes the
// execution's head.
TEST(OneHome, AnExecutionsReplyHasOneDecoder) {
  const std::set<std::string> head = {"core/requests/codec_execute.h", "core/requests/codec_execute.cpp",
                                      "core/statement/exec/execute.cpp"};
  EXPECT_EQ(files_naming({"codec_execute_decode_execute"}), head);
  const std::set<std::string> readers = {"core/statement/exec/execute.h", "core/statement/exec/execute.cpp",
                                         "core/statement/exec/dataexec.cpp"};
  EXPECT_EQ(files_naming({"exec_decode_reply"}), readers);
}

// One reader of the transaction's end: the error flag that says a failed request ended the
// server's transaction (CODEC_STATUS_ROLLED_BACK) is read by svreq_follow_transaction alone,
// which svreq_read_reply calls for every reply of a request with a status header: no core
// reads it on a path of its own, and none is left without it.
TEST(OneHome, TheTransactionsEndHasOneReader) {
  const std::set<std::string> flag = {"core/requests/codec.h", "core/requests/svreq_exchange.cpp"};
  EXPECT_EQ(files_naming({"CODEC_STATUS_ROLLED_BACK"}), flag);
  const std::set<std::string> reader = {"core/requests/svreq_exchange.h", "core/requests/svreq_exchange.cpp"};
  EXPECT_EQ(files_naming({"svreq_follow_transaction"}), reader);
}

}  // namespace drv_core_one_home_test
