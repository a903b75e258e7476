// The requests the peer serves, seen from a raw client: connect (its reply's version, words
// and settings, and its refusals), disconnect, set catalog (only existing catalogs of the
// data directory, the current one kept on refusal), the autocommit mode with commit and
// rollback on the SQLite session, echo, and server trace (logged, never a file opened).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "peer_harness.hpp"
#include "peer_sqlite.hpp"

namespace peer_session_requests_test {

using namespace peertest;

// Appends the NUL that ends each text on the wire. text("") is the single byte 0, which the
// requests below use for an empty name.
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Login text, then four 16-bit words (0, major, minor, 1), then a 32-bit 7, then the client's
// settings text. With the defaults the peer answers the version "10.20.7"; a major of 9 is refused
// in RefusalsAreErrorTexts.
Bytes connect_body(const std::string& login, std::uint16_t major = 10, std::uint16_t minor = 20) {
  Bytes b = text(login);
  for (std::uint16_t v : {std::uint16_t{0}, major, minor, std::uint16_t{1}}) put16(b, v);
  put32(b, 7);
  Bytes info = text("LANGUAGE=english;CLIENT=ODBC;DRIVER_VERSION=10.20 r01;");
  b.insert(b.end(), info.begin(), info.end());
  return b;
}

// Catalog name text, followed by a 16-bit autocommit word: 1 for on, 0 for off.
Bytes catalog_body(const std::string& name, bool autocommit) {
  Bytes b = text(name);
  put16(b, autocommit ? 1 : 0);
  return b;
}

// A prepare request for direct execution of sql, as the driver writes it.
Bytes exec_direct_body(const std::string& sql, std::uint16_t direct = 1) {
  Bytes b;
  put16(b, direct);
  b.push_back(0);  // statement name
  // The same 0xFFFFFFFF that Statements::prepare in the statement tests passes as the statement to
  // replace, meaning none.
  put32(b, 0xFFFFFFFF);
  b.push_back(0);  // cursor name
  for (std::uint32_t v : {0u, 1u}) put32(b, v);
  put16(b, 0);
  for (std::uint32_t v : {8u, 0u}) put32(b, v);
  Bytes t = text(sql);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// Runs sql as a direct execution does: prepare, then execute unless the server
// ran it at prepare. The outcome's error flag, -1 without a usable reply.
int run_direct(Talk& t, const std::string& sql) {
  // Code 1 is the prepare request.
  Bytes r = t.call(1, exec_direct_body(sql));
  // The prepare reply has a 14-byte header: id, parse status, action, one more word, the parameter
  // count and the column count. A nonzero parse status is a refusal.
  if (r.size() < 14 || be16(r, 4) != 0) return -1;
  const std::uint32_t id = be32(r, 0);
  // The id 0xFFFFFFFE says the statement already ran at prepare, so no execute is sent.
  if (id == 0xFFFFFFFE) return 0;
  // The execute body begins with an empty cursor name text and then the statement id. Its later
  // fields follow the layout Statements::execute_raw writes, with a parameter count of 0.
  Bytes e = text("");
  put32(e, id);
  for (std::uint32_t v : {0u, 1u}) put32(e, v);
  put16(e, 2);
  for (std::uint32_t v : {0u, 0u, 0u}) put32(e, v);
  Bytes x = t.call(2, e);
  // A reply shorter than the 9-byte status counts as unusable.
  return x.size() < 9 ? -1 : be16(x, 0);
}

// Splits body at each NUL, starting at offset from. Bytes after the last NUL form no string, and
// two adjacent NULs give an empty one, so "a\0\0b" yields {"a", ""}.
std::vector<std::string> strings_of(const Bytes& body, std::size_t from) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = from; i < body.size(); ++i) {
    if (body[i] == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(body[i]));
    }
  }
  return out;
}

TEST(Connect, ReplyCarriesVersionWordsAndTheServersSettings) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  // Code 8 is connect; the reply begins with the version text.
  Bytes r = t.call(8, connect_body("alice"));
  std::vector<std::string> s = strings_of(r, 0);
  ASSERT_GE(s.size(), 1u);
  EXPECT_EQ(s[0], "10.20.7");
  // The two 16-bit words sit right after the version's NUL; for "10.20.7" that is offset 8.
  std::size_t after = s[0].size() + 1;
  ASSERT_GE(r.size(), after + 4);
  EXPECT_EQ(be16(r, after), 1) << "communication version";
  EXPECT_EQ(be16(r, after + 2), 0);
  // The settings follow the two words as NUL-terminated lines up to the reply's end.
  std::vector<std::string> lines = strings_of(r, after + 4);
  // The last line tells the server's lock wait (5000 ms by default), so that a client waits
  // for a reply at least that long.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"server_codeset=UTF8", "server_language=english", "server_msg_codeset=UTF8",
                                      "server_msg_language=english", "server_lock_wait_ms=5000"}));
  // No settings line may carry the password.
  for (const auto& l : lines) EXPECT_EQ(l.find("pwd"), std::string::npos);
}

TEST(Connect, RefusalsAreErrorTexts) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  struct Case {
    Bytes body;
    std::string message;
  };
  const Case cases[] = {{connect_body("bob"), "the login name 'bob' is not the session's"},
                        {connect_body("alice", 9, 20), "client runtime 9.20 is not supported"}};
  // Each case gets a fresh Talk, because a session that is already connected refuses any further
  // connect, as the end of this test shows.
  for (const Case& k : cases) {
    Talk t(peer);
    ASSERT_TRUE(t.ok());
    Bytes r = t.call(8, k.body);
    // A refusal reply is exactly "ERROR=", the message and one NUL, with no status words before
    // it.
    EXPECT_EQ(std::string(r.begin(), r.end()), "ERROR=" + k.message + std::string(1, '\0'));
  }
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(strings_of(t.call(8, connect_body("alice")), 0)[0], "10.20.7");
  Bytes again = t.call(8, connect_body("alice"));
  EXPECT_EQ(strings_of(again, 0)[0], "ERROR=the session is already connected");
}

TEST(Catalog, SwitchesOnlyToCatalogsOfTheDataDirectory) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  sqlite3* db = nullptr;
  // Opening the new path leaves an empty sales.sqlite in the data directory, which is what makes
  // "sales" a catalog the peer accepts.
  ASSERT_EQ(sqlite3_open(peer.dir().file("data/sales.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_close(db);
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  // Code 13 sets the catalog. Its reply is the 9-byte status, then settings lines from offset 9.
  Bytes r = t.call(13, catalog_body("sales", true));
  ASSERT_GE(r.size(), 9u);
  EXPECT_EQ(be16(r, 0), 0);
  EXPECT_EQ(strings_of(r, 9), std::vector<std::string>{"database=sales"});
  // Refused names: an empty name, a missing catalog, a path out of the directory, a name with its
  // file suffix, a path with a slash, and 65 characters. Each refusal keeps the session on sales.
  const std::string refused[] = {"", "nosuch", "../sales", "sales.sqlite", "a/b", std::string(65, 'x')};
  for (const std::string& name : refused) {
    auto [error, number] = t.status(13, catalog_body(name, true));
    EXPECT_EQ(error, 1) << name;
    EXPECT_EQ(number, 9101) << name;
  }
  struct stat st;
  // A refused name must not make the file it names.
  EXPECT_NE(stat(peer.dir().file("data/nosuch.sqlite").c_str(), &st), 0) << "no catalog is made by a request";
  EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text == "catalog sales autocommit on"; }));
  // The session still has its catalog: switching to it again needs no open.
  EXPECT_EQ(t.status(13, catalog_body("sales", false)).first, 0);
}

TEST(Transactions, AutocommitOffHoldsATransactionThatCommitAndRollbackEnd) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.status(13, catalog_body("kvn", false)).first, 0);
  // Code 11 ends the transaction: type 0 commits and type 1 rolls back, as the log lines below
  // show. Both answer error 0 and number 0.
  for (Bytes type : {Bytes{0, 0}, Bytes{0, 1}}) EXPECT_EQ(t.status(11, type), std::make_pair(0, 0));
  // Any other type is refused with 9102.
  auto [error, number] = t.status(11, Bytes{0, 2});
  EXPECT_EQ(error, 1);
  EXPECT_EQ(number, 9102);
  EXPECT_EQ(t.status(13, catalog_body("kvn", true)).first, 0);
  EXPECT_EQ(t.status(11, Bytes{0, 0}), std::make_pair(0, 0)) << "nothing to commit with autocommit on";
  EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text == "commit catalog kvn"; }));
  EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text == "rollback catalog kvn"; }));
}

TEST(Transactions, CommitKeepsAndRollbackDropsWhatTheSessionWroteInTheFile) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  // The session's default catalog file. count_rows reads it on a connection of its own, so it sees
  // only committed rows.
  const std::string file = peer.dir().file("data/kvn.sqlite");
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  // A direct CREATE runs at prepare: the id is 0xFFFFFFFE and the action word at offset 6 is 5.
  Bytes r = t.call(1, exec_direct_body("CREATE TABLE parts (name TEXT)"));
  ASSERT_GE(r.size(), 14u);
  EXPECT_EQ(be32(r, 0), 0xFFFFFFFEu) << "executed at prepare";
  EXPECT_EQ(be16(r, 4), 0);
  EXPECT_EQ(be16(r, 6), 5) << "CREATE";
  EXPECT_EQ(t.status(13, catalog_body("kvn", false)).first, 0);
  // run_direct gives the error flag, so 0 means the insert ran inside the open transaction.
  ASSERT_EQ(run_direct(t, "INSERT INTO parts VALUES ('valve')"), 0);
  EXPECT_EQ(count_rows(file, "parts"), 0) << "not committed yet";
  EXPECT_EQ(t.status(11, Bytes{0, 0}), std::make_pair(0, 0));
  EXPECT_EQ(count_rows(file, "parts"), 1);
  ASSERT_EQ(run_direct(t, "INSERT INTO parts VALUES ('relay')"), 0);
  EXPECT_EQ(t.status(11, Bytes{0, 1}), std::make_pair(0, 0));
  EXPECT_EQ(count_rows(file, "parts"), 1) << "rolled back";
  ASSERT_EQ(run_direct(t, "INSERT INTO parts VALUES ('sensor')"), 0);
  // Turning autocommit on commits the open transaction, so 'sensor' joins 'valve'; 'relay' was
  // rolled back.
  EXPECT_EQ(t.status(13, catalog_body("kvn", true)).first, 0) << "autocommit on commits";
  EXPECT_EQ(count_rows(file, "parts"), 2);
}

TEST(Prepare, RefusesTextsSQLiteCannotRunWithANegativeParseStatus) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  const struct {
    Bytes body;
    std::string message;
  } cases[] = {
      {exec_direct_body("CREATE TABLE a(x); CREATE TABLE b(x)"), "one statement at a time"},
      {exec_direct_body("INSERT INTO nosuch VALUES (?)"), "no such table: nosuch"},
      {exec_direct_body("SELEC 1", 0), "near \"SELEC\": syntax error"},
      {exec_direct_body("{call nosuch(?)}"), "no procedure named nosuch"},
  };
  for (const auto& k : cases) {
    // A refused prepare answers the id 0xFFFFFFFF and the parse status -1 (read as 0xFFFF), with
    // the message as the one text after the 14-byte header.
    Bytes r = t.call(1, k.body);
    ASSERT_GE(r.size(), 14u);
    EXPECT_EQ(be32(r, 0), 0xFFFFFFFFu);
    EXPECT_EQ(be16(r, 4), 0xFFFF);
    EXPECT_EQ(strings_of(r, 14), std::vector<std::string>{k.message});
  }
}

// Blanks or comments alone are the empty action: nothing described, nothing run, and
// prepared for a later execute they run as a statement that changes nothing.
TEST(Prepare, ABlankTextIsTheEmptyAction) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  // The texts are: empty, blanks, a line comment, and a block comment followed only by a
  // semicolon.
  for (const char* text : {"", "   ", "-- nothing\n", "/* nothing */ ;"}) {
    SCOPED_TRACE(text);
    Bytes r = t.call(1, exec_direct_body(text));
    ASSERT_GE(r.size(), 14u);
    EXPECT_EQ(be32(r, 0), 0xFFFFFFFEu) << "executed at prepare";
    EXPECT_EQ(be16(r, 4), 0);
    EXPECT_EQ(be16(r, 6), 4) << "the empty action";
    EXPECT_EQ(be16(r, 10), 0) << "no parameters";
    EXPECT_EQ(be16(r, 12), 0) << "no columns";
    // Prepared without direct execution, the same text gets a real statement id, still with the
    // empty action and no columns.
    r = t.call(1, exec_direct_body(text, 0));
    ASSERT_GE(r.size(), 14u);
    EXPECT_NE(be32(r, 0), 0xFFFFFFFFu) << "prepared";
    EXPECT_EQ(be16(r, 4), 0);
    EXPECT_EQ(be16(r, 6), 4);
    EXPECT_EQ(be16(r, 12), 0);
  }
}

TEST(Disconnect, RepliesAZeroStatus) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  t.call(8, connect_body("alice"));
  EXPECT_EQ(t.status(13, catalog_body("kvn", false)).first, 0);
  // Code 9 is disconnect. The reply is two zero bytes, even with an autocommit-off catalog set
  // just before.
  EXPECT_EQ(t.call(9, {}), (Bytes{0, 0}));
  EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text == "disconnected"; }));
}

TEST(EchoAndTrace, AnswerWithAnEmptyStatusAndOpenNoFile) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Talk t(peer);
  ASSERT_TRUE(t.ok());
  // Code 0 echoes, and its reply is nine zero bytes, the empty status.
  EXPECT_EQ(t.call(0, text("CLOSE Tables")), Bytes(9, 0));
  const std::string target = peer.dir().file("trace-target");
  Bytes trace;
  // The trace body is a 16-bit level, here 2, then the file name text.
  put16(trace, 2);
  Bytes name = text(target);
  trace.insert(trace.end(), name.begin(), name.end());
  EXPECT_EQ(t.call(27, trace), Bytes(9, 0));
  EXPECT_TRUE(
      wait_for_log(peer, [&](const LogLine& l) { return l.text == "server trace level 2 file '" + target + "'"; }));
  struct stat st;
  // The name is logged, but no file appears at that path.
  EXPECT_NE(stat(target.c_str(), &st), 0) << "the server opens no file a client names";
}

}  // namespace peer_session_requests_test
