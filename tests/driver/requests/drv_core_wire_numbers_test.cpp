// The wire numbers are written on both sides: the driver's (svcodes.h, codec.h, the server
// error table of diag.cpp) and the peer's (svtypes.hpp, errors.hpp and the other kErr
// constants), and peer/PROTOCOL.md's tables say what they mean. This holds each side against
// the other and against the tables, reading the sources, so a number added or changed on one
// side alone fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "codec.h"
#include "errors.hpp"
#include "svcodes.h"
#include "svtypes.hpp"

namespace drv_core_wire_numbers_test {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const fs::path kRoot = fs::path(KVN_SOURCE_DIR);

// name -> value of every `<prefix>... = <number>` in the text (several may share a line).
// Only the lines that name the prefix go through the regex: it is slow on whole files.
std::map<std::string, long> constants(const std::string& text, const std::string& prefix) {
  std::map<std::string, long> out;
  const std::regex def("\\b(" + prefix + "\\w*)\\s*=\\s*(-?\\d+)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(prefix) == std::string::npos) continue;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), def); it != std::sregex_iterator(); ++it) {
      out[(*it)[1]] = std::stol((*it)[2]);
    }
  }
  return out;
}

// The peer's error numbers: every kErr constant of its sources, by name.
std::map<std::string, long> peer_errors() {
  std::map<std::string, long> out;
  for (const auto& e : fs::directory_iterator(kRoot / "peer" / "src")) {
    const std::string ext = e.path().extension().string();
    if (ext != ".hpp" && ext != ".cpp") continue;
    for (const auto& [name, value] : constants(text_of(e.path()), "kErr")) out[name] = value;
  }
  return out;
}

// The lines of PROTOCOL.md's section under the heading, up to the next heading of its level.
std::string protocol_section(const std::string& heading) {
  const std::string doc = text_of(kRoot / "peer" / "PROTOCOL.md");
  const size_t at = doc.find("\n" + heading + "\n");
  if (at == std::string::npos) return {};
  const size_t end = doc.find("\n## ", at + heading.size() + 1);
  return doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// number -> its meaning, from the tables of peer error numbers: PROTOCOL.md's (the statement
// requests') and peer/README.md's (the session's requests).
std::map<long, std::string> protocol_errors() {
  std::map<long, std::string> out;
  const std::regex row("\\n\\| (9\\d\\d\\d) \\| ([^\\n]*) \\|");
  for (const std::string& table : {protocol_section("## Peer error numbers"), text_of(kRoot / "peer" / "README.md")}) {
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it) {
      out[std::stol((*it)[1])] += (*it)[2];
    }
  }
  return out;
}

// The numbers listed in the status header's row of the field.
std::set<long> status_row_numbers(const std::string& field) {
  const std::string table = protocol_section("## Status header");
  const std::regex row("\\n\\| " + field + " \\| ([^\\n]*)");
  std::smatch m;
  std::set<long> out;
  if (!std::regex_search(table, m, row)) return out;
  const std::string cell = m[1];
  const std::regex number("(?:: |; )(\\d+)");
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), number); it != std::sregex_iterator(); ++it) {
    out.insert(std::stol((*it)[1]));
  }
  return out;
}

// The peer's numbers and the tables of them are the same set.
TEST(WireNumbers, ThePeersErrorNumbersAreTheProtocolsTable) {
  const auto peer = peer_errors();
  const auto doc = protocol_errors();
  ASSERT_FALSE(doc.empty()) << "no table of peer error numbers in peer/PROTOCOL.md";
  std::map<long, std::string> by_number;
  for (const auto& [name, value] : peer) {
    EXPECT_TRUE(by_number.emplace(value, name).second) << name << " and " << by_number[value] << " share " << value;
    EXPECT_TRUE(doc.count(value)) << name << " = " << value << " is in no table of peer/PROTOCOL.md or peer/README.md";
  }
  for (const auto& [number, meaning] : doc) {
    EXPECT_TRUE(by_number.count(number)) << number << " (" << meaning << ") is in PROTOCOL.md but no peer kErr";
  }
}

// Each driver constant names the peer's constant of the same meaning and holds its value. A
// driver constant with no peer partner here fails too: a new one is paired when it is added.
TEST(WireNumbers, TheDriversConstantsAreThePeers) {
  const auto peer = peer_errors();
  const std::map<std::string, std::string> errors = {
      {"SVERR_ROLLED_BACK", "kErrRolledBack"},  {"SVERR_STILL_OPEN", "kErrStillOpen"},
      {"SVERR_LOCK_WAIT", "kErrLockWait"},      {"SVERR_TIMEOUT", "kErrTimeout"},
      {"SVERR_INTEGRITY", "kErrIntegrity"},     {"SVERR_SERIALIZATION", "kErrSerialization"},
      {"SVERR_NO_STATEMENT", "kErrNoStatement"}};
  const std::string svcodes = text_of(kRoot / "driver" / "core" / "handles" / "svcodes.h");
  for (const auto& [name, value] : constants(svcodes, "SVERR_")) {
    ASSERT_TRUE(errors.count(name)) << name << " has no peer partner in this test";
    ASSERT_TRUE(peer.count(errors.at(name))) << errors.at(name) << " is no longer a peer constant";
    EXPECT_EQ(value, peer.at(errors.at(name))) << name << " vs " << errors.at(name);
  }
  const std::map<std::string, long> sqlcodes = {{"SVSQL_NOT_FOUND", kvnpeer::kSqlNotFound},
                                                {"SVSQL_TIMEOUT", kvnpeer::kSqlTimeout},
                                                {"SVSQL_TIMEOUT_OTHER", kvnpeer::kSqlLockTimeout}};
  for (const auto& [name, value] : constants(svcodes, "SVSQL_")) {
    ASSERT_TRUE(sqlcodes.count(name)) << name << " has no peer partner in this test";
    EXPECT_EQ(value, sqlcodes.at(name)) << name;
  }
  EXPECT_EQ(CODEC_STATUS_ROLLED_BACK, kvnpeer::kStatusRolledBack);
  EXPECT_EQ(SVTYPE_EXT_RESULT_SET, static_cast<int32_t>(kvnpeer::kResultSetType));
}

// The status header's numbers: the sqlcodes and the error flag of a failure that ended the
// transaction, as PROTOCOL.md lists them.
TEST(WireNumbers, TheStatusHeadersNumbersAreTheProtocols) {
  const std::set<long> sqlcodes = status_row_numbers("sqlcode");
  const std::set<long> want = {0, kvnpeer::kSqlNotFound, kvnpeer::kSqlTimeout, kvnpeer::kSqlLockTimeout};
  EXPECT_EQ(sqlcodes, want);
  const std::set<long> flags = status_row_numbers("error flag");
  EXPECT_TRUE(flags.count(kvnpeer::kStatusRolledBack)) << "PROTOCOL.md's error flags lack the rolled-back one";
}

// The driver's table of server errors that carry their own SQLSTATE (diag.cpp): each is a
// peer number, and where PROTOCOL.md's table names the client's SQLSTATE ("(22018)",
// "(the client's 22018)") the driver gives that state, and gives one for every such number.
TEST(WireNumbers, TheDriversSqlstatesAreTheProtocols) {
  const std::string diag = text_of(kRoot / "driver" / "core" / "handles" / "diag.cpp");
  const size_t from = diag.find("kServerStates[]");
  ASSERT_NE(from, std::string::npos) << "diag.cpp has no kServerStates table";
  const std::string table = diag.substr(from, diag.find("};", from) - from);
  std::map<long, std::string> driver;
  const std::regex row("\\{(\\d+), MSDRV_E_(\\w+)\\}");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it) {
    driver[std::stol((*it)[1])] = (*it)[2];
  }
  ASSERT_FALSE(driver.empty());
  std::set<long> peer;
  for (const auto& [name, value] : peer_errors()) peer.insert(value);
  const std::regex state("\\((?:the client's )?([0-9A-Z]{5})\\)");
  std::map<long, std::string> doc;
  for (const auto& [number, meaning] : protocol_errors()) {
    std::smatch m;
    if (std::regex_search(meaning, m, state)) doc[number] = m[1];
  }
  ASSERT_FALSE(doc.empty());
  for (const auto& [number, sqlstate] : driver) {
    EXPECT_TRUE(peer.count(number)) << number << " in diag.cpp is no peer error number";
    if (doc.count(number)) EXPECT_EQ(sqlstate, doc[number]) << number;
  }
  for (const auto& [number, sqlstate] : doc) {
    EXPECT_TRUE(driver.count(number)) << number << " is " << sqlstate << " in PROTOCOL.md but HY000 in the driver";
  }
}

// Type codes: each of the driver's base codes is the peer's code of the same type (a few
// are named differently on the two sides), and each code PROTOCOL.md's table of server types
// gives is the peer's, under the peer's name.
TEST(WireNumbers, TypeCodesAreTheSameOnBothSidesAndInTheProtocol) {
  const std::string svtypes = text_of(kRoot / "peer" / "src" / "svtypes.hpp");
  std::map<std::string, long> peer;
  for (const auto& [name, value] : constants(svtypes, "kSv")) {
    std::string key;
    for (char c : name.substr(3)) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    peer[key] = value;
  }
  const std::map<std::string, std::string> renamed = {
      {"character", "echar"},   {"nlscharacter", "nlschar"},    {"microtimestamp", "microstamp"},
      {"sqlcharacter", "char"}, {"nationalcharacter", "nchar"}, {"nationalvarchar", "nvarchar"}};
  const std::string svcodes = text_of(kRoot / "driver" / "core" / "handles" / "svcodes.h");
  int base = 0;
  for (const auto& [name, value] : constants(svcodes, "SVTYPE_")) {
    if (name.rfind("SVTYPE_EXT", 0) == 0) continue;
    std::string key;
    for (char c : name.substr(7)) {
      if (c != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (renamed.count(key)) key = renamed.at(key);
    ASSERT_TRUE(peer.count(key)) << name << " has no peer code (kSv...) of its name";
    EXPECT_EQ(value, peer[key]) << name;
    base++;
  }
  EXPECT_GT(base, 20);

  // "| INTEGER, INT | 6 integer | ..." : the code and the name that follow it.
  const std::string table = protocol_section("## Server types");
  const std::regex cell("\\n\\|[^|\\n]*\\| ([^|\\n]*) \\|");
  const std::regex coded("(\\d+) ([a-z][a-z0-9 ]*[a-z0-9])");
  int checked = 0;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), cell); it != std::sregex_iterator(); ++it) {
    const std::string c = (*it)[1];
    if (c == "code" || c.find("by the value's kind") != std::string::npos || c.find("INT:") != std::string::npos) {
      continue;
    }
    for (auto m = std::sregex_iterator(c.begin(), c.end(), coded); m != std::sregex_iterator(); ++m) {
      const long code = std::stol((*m)[1]);
      const kvnpeer::ServerType* t = kvnpeer::server_type(static_cast<std::uint32_t>(code));
      ASSERT_TRUE(t && t->name) << code << " in PROTOCOL.md is no peer type";
      const std::string name = (*m)[2];
      if (name.rfind("for ", 0) == 0) continue;  // "15 text (33 for the national ones)"
      EXPECT_EQ(name, t->name) << code << ": PROTOCOL.md says " << name << ", the peer " << t->name;
      checked++;
    }
  }
  EXPECT_GT(checked, 20);
}

}  // namespace drv_core_wire_numbers_test
