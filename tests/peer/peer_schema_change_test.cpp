// Statements of one session while another session creates and drops tables: each
// is prepared again when the schema changed under it and runs; none fails with
// SQLite's "database schema has changed" (17). Bounded by counts of statements.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "peer_harness.hpp"
#include "peer_raw.hpp"

namespace peer_schema_change_test {

using namespace peertest;

constexpr std::uint32_t kRunAtPrepare = 0xFFFFFFFE;
constexpr int kLockWait = 9216;

// What one statement ended with: "" when it ran, else the failure.
class Runner {
 public:
  explicit Runner(Peer& peer) : t_(peer) {}
  bool ok() const { return t_.ok(); }

  // Prepares (direct: at once when it can) and executes; a query's first rows are read.
  std::string run(const std::string& sql, bool direct) {
    W w;
    w.u16(direct ? 1 : 0).str("").u32(0xFFFFFFFF).str("CUR1").u32(0).u32(1).u16(0).u32(8).u32(0).str(sql);
    const Bytes reply = t_.call(1, w.b);
    if (reply.empty()) return "no reply";
    R r(reply);
    const std::uint32_t id = r.u32();
    const auto parse = static_cast<std::int16_t>(r.u16());
    r.u16();
    r.u16();
    r.u16();
    const std::uint16_t columns = r.u16();
    if (parse == -2) return "";  // a lock wait that ran out, told as such
    if (parse < 0) return "prepare: " + r.str();
    if (id == kRunAtPrepare) return "";
    W e;
    e.str("").u32(id).u32(0).u32(1).u16(0).u32(0).u32(0).u32(0);
    const Bytes executed = t_.call(2, e.b);
    R er(executed);
    const Status st = read_status(er);
    std::string out;
    if (executed.empty()) {
      out = "no reply";
    } else if (st.error != 0 && st.number != kLockWait) {
      out = "execute: " + std::to_string(st.number) + " " + st.message;
    } else if (st.error == 0 && columns > 0) {
      W f;
      f.u32(id).u32(10);
      const Bytes fetched = t_.call(4, f.b);
      R fr(fetched);
      const Status fs = read_status(fr);
      if (fs.error != 0 && fs.number != kLockWait) out = "fetch: " + std::to_string(fs.number) + " " + fs.message;
    }
    W d;
    d.u32(id).u16(1);
    t_.call(10, d.b);
    return out;
  }

 private:
  Talk t_;
};

TEST(SchemaChange, AnotherSessionsDdlNeverFailsAStatement) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Runner mine(peer);
  ASSERT_TRUE(mine.ok());
  ASSERT_EQ(mine.run("CREATE TABLE w (id INTEGER, v INTEGER)", true), "");
  ASSERT_EQ(mine.run("CREATE VIEW wv AS SELECT id, v * 2 AS v2 FROM w", true), "");
  ASSERT_EQ(mine.run("INSERT INTO w VALUES (1, 1), (2, 2)", true), "");

  std::vector<std::string> ddl_failures;
  std::thread other([&] {
    Runner ddl(peer);
    if (!ddl.ok()) {
      ddl_failures.push_back("no session");
      return;
    }
    for (int i = 0; i < 400; ++i) {
      const std::string name = "x" + std::to_string(i % 7);
      const std::string sql = i % 2 == 0 ? "CREATE TABLE IF NOT EXISTS " + name + " (a INTEGER, b VARCHAR(5))"
                                         : "DROP TABLE IF EXISTS " + name;
      if (std::string f = ddl.run(sql, true); !f.empty()) ddl_failures.push_back(sql + ": " + f);
    }
  });
  std::vector<std::string> failures;
  // Queries, run at once and prepared first (writes meet the value checks, whose own
  // following of the schema other tests hold).
  const char* const kStatements[] = {
      "SELECT id, v FROM w WHERE id > 0",
      "SELECT count(*), max(v2) FROM wv",
      "SELECT name FROM sqlite_master WHERE type = 'table'",
  };
  for (int i = 0; i < 600; ++i) {
    const std::string sql = kStatements[i % 3];
    if (std::string f = mine.run(sql, i % 2 == 0); !f.empty()) failures.push_back(sql + ": " + f);
  }
  other.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  for (const std::string& f : ddl_failures) ADD_FAILURE() << f;
  EXPECT_TRUE(peer.running());
}

}  // namespace peer_schema_change_test
