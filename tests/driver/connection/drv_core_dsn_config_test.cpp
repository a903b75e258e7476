// The data source attribute set: its key and keyword tables, defaults and read rules,
// connection-string parsing, the output connection strings and connection information, the
// trace mask of passwords, and the server's setting lines (which never set a path or a
// credential).
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "driverconnect.h"
#include "drv_child.h"
#include "dsn_config.h"
#include "kvn/msnlsmsg.h"
#include "records.h"

namespace drv_core_dsn_config_test {

// A started driver runtime and a connection for the scope.
class AttrSet : public testing::Test {
 protected:
  // The environment handle is allocated first because the connection handle is allocated under it.
  // The attribute set is created on its own and belongs to no handle. Each step is an ASSERT, so a
  // failed allocation ends the test before any case runs.
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    set_ = conn_attrs_create();
    ASSERT_NE(set_, nullptr);
  }
  // Teardown runs in the reverse order of SetUp: the set is freed first, then the connection, then
  // the environment that owns the connection.
  void TearDown() override {
    conn_attrs_free(set_);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  // Reads one entry through conn_attrs_get into a buffer of the given size. The buffer is filled
  // with 'x' first, so any byte the call leaves unwritten shows up in the result. The text ends at
  // the first NUL the call writes. For example, get(MSDRV_KEY_SERVER, 4) on "abcdef" returns
  // "abc".
  std::string get(int32_t key, int32_t size = 4096) {
    std::vector<char> buf(size > 0 ? size : 1, 'x');
    conn_attrs_get(set_, key, buf.data(), size);
    return buf.data();
  }
  // Casts the allocated connection handle to the driver's connection record. Tests then reach its
  // fields directly, such as attrs and odbcini_path.
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(dbc_); }

  // Declared first, so the fixture installation is constructed before SetUp allocates the handles
  // and is destroyed only after TearDown.
  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr;
  msdrv_conn_attrs* set_ = nullptr;
};

// The keys a data source, a connection string or a server setting may name, as the
// configuration guide lists them.
TEST(KeyTables, EveryDocumentedKeyIsFoundInAnyLetterCase) {
  // The list holds 44 names in alphabetical order, all in lower case, which is how the key table
  // spells them. Key index 44 is therefore one past the last key, and the later reads use it as an
  // invalid key.
  const std::vector<std::string> documented = {"cache_btsize",
                                               "cache_fsize",
                                               "cache_size",
                                               "casesensitive",
                                               "client",
                                               "codeset",
                                               "connect_timeout",
                                               "database",
                                               "defaulthome",
                                               "defaultpwd",
                                               "defaultuid",
                                               "description",
                                               "driver",
                                               "driver_name",
                                               "driver_version",
                                               "dsn",
                                               "dsnstr",
                                               "file_cache",
                                               "filedsn",
                                               "language",
                                               "login_timeout",
                                               "max_rows",
                                               "netservername",
                                               "odbclevel",
                                               "odbcversion",
                                               "packet_size",
                                               "port",
                                               "pwd",
                                               "query_timeout",
                                               "quoted_identifier",
                                               "savefile",
                                               "savefiledsn",
                                               "server",
                                               "server_codeset",
                                               "server_language",
                                               "server_msg_codeset",
                                               "server_msg_language",
                                               "tracefile",
                                               "tracelevel",
                                               "traceopt",
                                               "translationdll",
                                               "translationname",
                                               "translationoption",
                                               "uid"};
  // Each name must resolve to a row whose name is that exact text. Its upper-case form must
  // resolve to the same index. Collecting the indices in a set shows that no two names share a
  // row.
  int32_t count = 0;
  const msdrv_key_row* keys = conn_attrs_key_table(&count);
  std::set<int32_t> seen;
  for (const std::string& name : documented) {
    const int32_t i = conn_attrs_find_key(name.c_str());
    ASSERT_GE(i, 0) << name;
    EXPECT_EQ(std::string(keys[i].name), name);
    seen.insert(i);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(conn_attrs_find_key(upper.c_str()), i) << upper;
  }
  EXPECT_EQ(seen.size(), documented.size()) << "each name its own key";
  // The table's count must equal the 44 listed names, so the table holds these keys and no others.
  EXPECT_EQ(static_cast<size_t>(count), documented.size()) << "no key beyond the documented ones";
  // Each of these is rejected: the empty name, a longer name, a prefix, an unknown word, a name
  // with a trailing blank, and a null pointer. Matching is over the whole name, and blanks are not
  // trimmed.
  for (const char* name : std::vector<const char*>{"", "dsnx", "ds", "zzz", "server ", nullptr})
    EXPECT_EQ(conn_attrs_find_key(name), -1) << (name ? name : "(null)");
}

// The keyword table has 35 rows. Each row's keyword, looked up as a key name (which ignores case),
// must give back the key that the row names. The rows are counted by two flags.
TEST(KeyTables, KeywordsNameKeysOfTheirOwnSpelling) {
  int32_t count = 0;
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(&count);
  ASSERT_EQ(count, 35);
  int32_t written = 0;
  std::vector<std::string> sent;
  for (int32_t i = 0; i < count; i++) {
    EXPECT_EQ(conn_attrs_find_key(rows[i].keyword), rows[i].key) << rows[i].keyword;
    written += (rows[i].flags & MSDRV_KW_WRITE) ? 1 : 0;
    if (rows[i].flags & MSDRV_KW_SEND) sent.push_back(rows[i].keyword);
  }
  // Exactly 22 rows carry MSDRV_KW_WRITE, and conn_attrs_count_ini_keys must report the same
  // number.
  EXPECT_EQ(written, 22);
  EXPECT_EQ(conn_attrs_count_ini_keys(), 22);
  // The rows flagged MSDRV_KW_SEND are collected in table order. This is the order in which the
  // connection information string lists them.
  EXPECT_EQ(sent, (std::vector<std::string>{"LANGUAGE", "CLIENT", "DRIVER_VERSION"}));
}

TEST_F(AttrSet, StartsFromTheDefaults) {
  struct Case {
    int32_t key;
    std::string value;
  };
  // The language default comes from the message catalogue's current language. When that is null,
  // the expected value is empty.
  const char* lang = msnlsmsg_lang();
  for (const Case& c : std::vector<Case>{{MSDRV_KEY_CACHE_BTSIZE, "131072"},
                                         {MSDRV_KEY_CACHE_SIZE, "65536"},
                                         {MSDRV_KEY_CODESET, "UTF8"},
                                         {MSDRV_KEY_DEFAULTUID, "nobody"},
                                         {MSDRV_KEY_DEFAULTHOME, "."},
                                         {MSDRV_KEY_DRIVER_VERSION, "10.20 r01"},
                                         {MSDRV_KEY_FILE_CACHE, "1"},
                                         {MSDRV_KEY_LANGUAGE, lang ? lang : ""},
                                         {MSDRV_KEY_NETSERVERNAME, "kvntolk"},
                                         {MSDRV_KEY_ODBCVERSION, "03.51"},
                                         {MSDRV_KEY_PORT, "6322"},
                                         {MSDRV_KEY_PWD, ""},
                                         {MSDRV_KEY_SERVER, ""},
                                         {MSDRV_KEY_TRACELEVEL, "0"}}) {
    // Each default must read back as the listed text. conn_attrs_given must stay 0 for it, because
    // a default is not a given value.
    EXPECT_EQ(get(c.key), c.value) << set_->entries[c.key].name;
    EXPECT_EQ(conn_attrs_given(set_, c.key), 0u) << set_->entries[c.key].name;
  }
  // Entry k of a fresh set carries the same name as row k of the key table, so the set is laid out
  // in key order. A null count pointer is accepted here.
  for (int32_t k = 0; k < MSDRV_KEY_COUNT; k++)
    EXPECT_STREQ(set_->entries[k].name, conn_attrs_key_table(nullptr)[k].name);
}

// A fresh connect record, as a save file or a prompt stores it, holds the key table's
// defaults: the record and the table cannot drift apart.
TEST_F(AttrSet, AFreshConnectRecordStoresTheKeyTablesDefaults) {
  // A connect record is initialised, then stored into a second, separate set. Its values for the
  // seven listed keys are compared with each key's default_value in the key table. A null stored
  // value is compared as empty.
  msdrv_connect_rec rec;
  init_connect_record(&rec);
  msdrv_conn_attrs* stored = conn_attrs_create();
  ASSERT_NE(stored, nullptr);
  dconn_store_record(stored, &rec);
  for (int32_t key : {MSDRV_KEY_ODBCVERSION, MSDRV_KEY_ODBCLEVEL, MSDRV_KEY_CACHE_SIZE, MSDRV_KEY_CACHE_BTSIZE,
                      MSDRV_KEY_CACHE_FSIZE, MSDRV_KEY_FILE_CACHE, MSDRV_KEY_TRACELEVEL}) {
    const char* value = conn_attrs_get_value(stored, key);
    EXPECT_STREQ(value ? value : "", conn_attrs_key_table(nullptr)[key].default_value) << set_->entries[key].name;
  }
  conn_attrs_free(stored);
  // conn_attrs_default_number parses a key's default as a number. It gives 0 when the key has no
  // default (SERVER) and when the key is out of range (MSDRV_KEY_COUNT or -1).
  EXPECT_EQ(conn_attrs_default_number(MSDRV_KEY_PORT), MSDRV_DEFAULT_PORT);
  EXPECT_EQ(conn_attrs_default_number(MSDRV_KEY_CACHE_SIZE), MSDRV_DEFAULT_CACHE_SIZE);
  EXPECT_EQ(conn_attrs_default_number(MSDRV_KEY_SERVER), 0) << "no default";
  EXPECT_EQ(conn_attrs_default_number(MSDRV_KEY_COUNT), 0) << "no such key";
  EXPECT_EQ(conn_attrs_default_number(-1), 0) << "no such key";
}

TEST_F(AttrSet, NumberKeysWithoutValueReadZeroAndTextKeysEmpty) {
  // A number key set to the empty text reads back as "0", not as its default of 6322.
  ASSERT_TRUE(conn_attrs_set(set_, MSDRV_KEY_PORT, ""));
  EXPECT_EQ(get(MSDRV_KEY_PORT), "0");
  // Storing a null value into a number key also reads back as "0".
  ASSERT_TRUE(conn_attrs_store(set_, MSDRV_KEY_CACHE_SIZE, nullptr, 1));
  EXPECT_EQ(get(MSDRV_KEY_CACHE_SIZE), "0");
  // An unset text key reads back as empty, and its number is 0.
  EXPECT_EQ(get(MSDRV_KEY_UID), "");
  EXPECT_EQ(conn_attrs_get_number(set_, MSDRV_KEY_UID), 0);

  ASSERT_TRUE(conn_attrs_set(set_, MSDRV_KEY_SERVER, "abcdef"));
  // With a 4-byte buffer, three characters and the terminating NUL fit, so "abcdef" reads as
  // "abc".
  EXPECT_EQ(get(MSDRV_KEY_SERVER, 4), "abc") << "cut to size - 1";
  char buf[4] = "xyz";
  // A null set returns 0 and still writes an empty string into the buffer, replacing its previous
  // "xyz".
  EXPECT_EQ(conn_attrs_get(nullptr, MSDRV_KEY_SERVER, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "") << "a missing set reads empty";
  // Key 44 is one past the last key and reads as 0. Storing to key -1 is also refused with 0.
  EXPECT_EQ(conn_attrs_get(set_, 44, buf, sizeof buf), 0);
  EXPECT_EQ(conn_attrs_store(set_, -1, "x", 1), 0);
  EXPECT_EQ(conn_attrs_set_by_name(set_, "nosuchkey", "x"), 0);
  // conn_attrs_set_by_name finds the key in any letter case, returns 1 and marks the value as
  // given. An unknown name returns 0.
  EXPECT_EQ(conn_attrs_set_by_name(set_, "SeRvEr", "h"), 1);
  EXPECT_EQ(get(MSDRV_KEY_SERVER), "h");
  EXPECT_EQ(conn_attrs_given(set_, MSDRV_KEY_SERVER), 1u);
}

// A value must be a whole decimal number, with blanks allowed around it. "-7" is negative.
// 3000000000 exceeds 2147483647, so the result needs the 64-bit type. "12abc" gives 0 rather than
// 12, and so do non-numeric and empty text.
TEST_F(AttrSet, NumbersReadAsWholeDecimalNumbers) {
  struct Case {
    const char* text;
    int64_t value;
  };
  for (const Case& c : {Case{"30", 30}, Case{" 42 ", 42}, Case{"-7", -7}, Case{"3000000000", 3000000000LL},
                        Case{"12abc", 0}, Case{"abc", 0}, Case{"", 0}}) {
    conn_attrs_set(set_, MSDRV_KEY_LOGIN_TIMEOUT, c.text);
    EXPECT_EQ(conn_attrs_get_number(set_, MSDRV_KEY_LOGIN_TIMEOUT), c.value) << c.text;
  }
}

// conn_attrs_reset puts every entry back to its default and clears its given mark. PORT returns to
// 6322, and PWD, which has no default, becomes empty.
TEST_F(AttrSet, ResetForgetsEveryGivenValue) {
  conn_attrs_set(set_, MSDRV_KEY_PWD, "secret");
  conn_attrs_set(set_, MSDRV_KEY_PORT, "1");
  conn_attrs_reset(set_);
  EXPECT_EQ(get(MSDRV_KEY_PWD), "");
  EXPECT_EQ(get(MSDRV_KEY_PORT), "6322");
  EXPECT_EQ(conn_attrs_given(set_, MSDRV_KEY_PWD), 0u);
}

// Each case looks up one key in one connection string with conn_attrs_kv_get. The cases show these
// rules: the key must match whole ("xDSN" is not "dsn"); the first of two equal keys wins; blanks
// around the key and the value are trimmed, but inner blanks are kept; a trailing CR or LF is
// dropped; a key with no '=' is absent. Quotes are stripped only when a matching quote closes the
// value, so "'abc\"" stays as written, while a lone quote reads as empty. An unclosed brace is
// kept as text up to the ';'.
TEST(ConnectionString, ValuesAreFoundAsTheFormatSays) {
  struct Case {
    const char* string;
    const char* key;
    const char* expect;  // nullptr: the key is absent
  };
  const Case cases[] = {
      {"UID = 'bob' ;PWD=", "uid", "bob"},
      {"UID = 'bob' ;PWD=", "PWD", ""},
      {"xDSN=a;DSN=b", "dsn", "b"},
      // Braced values: ';' and '=' inside are plain, "}}" is one '}', nothing inside is a key.
      {"DATABASE={a;b};x=1", "database", "a;b"},
      {"DATABASE={a;b};x=1", "x", "1"},
      {"DRIVER={KVN Driver};SERVER=h", "driver", "KVN Driver"},
      {"DRIVER={KVN Driver};SERVER=h", "server", "h"},
      {"PWD={x}}y};UID=u", "pwd", "x}y"},
      {"PWD={x}}y};UID=u", "uid", "u"},
      {"PWD={a;UID=evil};UID=good", "uid", "good"},
      {"X={;DSN=in};DSN=out", "dsn", "out"},
      {"PWD = {a=b} ;x=1", "pwd", "a=b"},
      {"PWD={}", "pwd", ""},
      {"PWD={}}}", "pwd", "}"},
      {"PWD={open;UID=u", "pwd", "{open"},
      {"PWD={open;UID=u", "uid", "u"},
      {"SERVER=\"host\"", "server", "host"},
      {"SERVER='", "server", ""},
      {"SERVER=\"", "server", ""},
      {"SERVER=''", "server", ""},
      {"SERVER='abc\"", "server", "'abc\""},
      {"SERVER=\"it's\"", "server", "it's"},
      {"server=h\n", "server", "h"},
      {"server=h\r\n", "server", "h"},
      {"a=1;  Server\t=\t x y \t;", "server", "x y"},
      {"SERVERX=1", "server", nullptr},
      {"PORT=1;PORT=2", "port", "1"},
      {"DSN=", "dsn", ""},
      {"DSN", "dsn", nullptr},
      {"DSN;x=1", "dsn", nullptr},
      {"", "dsn", nullptr},
      {"UID=me", "pwd", nullptr},
      {"Pwd=se cret;", "PWD", "se cret"},
      // A key starts only after ';': a blank inside a value starts none.
      {"DESCRIPTION=one\tDSN=two", "dsn", nullptr},
      {"PWD=x UID=alice;UID=bar", "uid", "bar"},
      {"PWD=x UID=alice", "uid", nullptr},
      {"PWD=x UID=alice", "pwd", "x UID=alice"},
      {"DSN=a; \tUID=u", "uid", "u"},
      {"DESCRIPTION=oneDSN=two", "dsn", nullptr},
      {"PWD=a=b", "pwd", "a=b"},
  };
  // The buffer starts as "untouched". An absent key must return null, and only the returned
  // pointer's text is compared.
  for (const Case& c : cases) {
    char buf[64] = "untouched";
    const char* r = conn_attrs_kv_get(c.string, c.key, buf, sizeof buf);
    if (!c.expect) {
      EXPECT_EQ(r, nullptr) << c.string << " / " << c.key;
    } else {
      ASSERT_NE(r, nullptr) << c.string << " / " << c.key;
      EXPECT_STREQ(r, c.expect) << c.string << " / " << c.key;
    }
  }
}

TEST(ConnectionString, ValueIsCutToTheBufferAndArgumentsAreChecked) {
  char buf[4];
  // The found value is cut to the buffer's size minus one byte. A null string, a null key, a null
  // buffer and a zero size each return null.
  EXPECT_STREQ(conn_attrs_kv_get("SERVER=abcdef", "server", buf, sizeof buf), "abc");
  EXPECT_EQ(conn_attrs_kv_get(nullptr, "server", buf, sizeof buf), nullptr);
  EXPECT_EQ(conn_attrs_kv_get("SERVER=a", nullptr, buf, sizeof buf), nullptr);
  EXPECT_EQ(conn_attrs_kv_get("SERVER=a", "server", nullptr, 4), nullptr);
  EXPECT_EQ(conn_attrs_kv_get("SERVER=a", "server", buf, 0), nullptr);
}

TEST_F(AttrSet, ConnectionStringStoresItsKeysAsGiven) {
  conn_attrs_set(set_, MSDRV_KEY_DATABASE, "kept");
  // One parse sets several keys. The unknown key is skipped, and the parse still succeeds. The
  // blanks and quotes around "bob" are removed by the same rules conn_attrs_kv_get follows.
  ASSERT_TRUE(conn_attrs_parse_connstr(set_, "DSN=mine;UID = 'bob' ;PWD=;LOGIN_TIMEOUT=30;unknown=1;PORT = 7"));
  EXPECT_EQ(get(MSDRV_KEY_DSN), "mine");
  EXPECT_EQ(get(MSDRV_KEY_UID), "bob");
  EXPECT_EQ(get(MSDRV_KEY_PWD), "");
  EXPECT_EQ(conn_attrs_given(set_, MSDRV_KEY_PWD), 1u) << "an empty password is still given";
  EXPECT_EQ(get(MSDRV_KEY_LOGIN_TIMEOUT), "30");
  EXPECT_EQ(get(MSDRV_KEY_PORT), "7");
  // DATABASE was set before the parse and is absent from the string, so it keeps its value. SERVER
  // is absent and stays not given.
  EXPECT_EQ(get(MSDRV_KEY_DATABASE), "kept") << "keys not in the string are left alone";
  EXPECT_EQ(conn_attrs_given(set_, MSDRV_KEY_SERVER), 0u);
}

TEST_F(AttrSet, SaveFileOutputListsEveryOutputKeyButThePassword) {
  conn_attrs_set(set_, MSDRV_KEY_PWD, "secret");
  // Passing 1 selects the save-file form. The result is written into the DSNSTR entry, which is
  // then marked as given.
  ASSERT_TRUE(conn_attrs_build_output_string(set_, 1));
  const char* lang = msnlsmsg_lang();
  // Only what has a value, and the trace pair only when named: unixODBC writes the file DSN
  // from this string, and an empty trace pair in it would switch a trace off.
  const std::string expect = std::string("PORT=6322;") + (lang && *lang ? "LANGUAGE=" + std::string(lang) + ";" : "") +
                             "TRANSLATIONOPTION=0;ODBCLEVEL=2;ODBCVERSION=03.51;FILE_CACHE=1;CACHE_SIZE=65536;"
                             "CACHE_BTSIZE=131072;CACHE_FSIZE=131072;NETSERVERNAME=kvntolk;";
  EXPECT_EQ(get(MSDRV_KEY_DSNSTR), expect);
  EXPECT_EQ(conn_attrs_given(set_, MSDRV_KEY_DSNSTR), 1u);
  EXPECT_EQ(get(MSDRV_KEY_DSNSTR).find("secret"), std::string::npos);
  // Once the trace file is named, the pair is written even though TRACELEVEL is "0", the same as
  // its default.
  conn_attrs_set(set_, MSDRV_KEY_TRACEFILE, "/tmp/t");
  conn_attrs_set(set_, MSDRV_KEY_TRACELEVEL, "0");
  ASSERT_TRUE(conn_attrs_build_output_string(set_, 1));
  EXPECT_NE(get(MSDRV_KEY_DSNSTR).find("TRACEFILE=/tmp/t;TRACELEVEL=0;"), std::string::npos) << "named: kept";
}

// A file DSN holds what was set: an empty value or a trace pair nobody named, read back by
// a connect, would replace what the data source or the environment says.
TEST_F(AttrSet, FileDsnHoldsOnlyWhatWasSet) {
  // conn_attrs_build_file_dsn returns a positive value on success. The text starts with an
  // "[ODBC]" header, followed by one "KEY=value" line per written key. PORT appears with its
  // default of 6322, even though it was never set.
  char buf[4096];
  conn_attrs_set(set_, MSDRV_KEY_DRIVER, "KVN Driver");
  conn_attrs_set(set_, MSDRV_KEY_SERVER, "h");
  conn_attrs_set(set_, MSDRV_KEY_PWD, "secret");
  ASSERT_GT(conn_attrs_build_file_dsn(set_, buf, sizeof buf), 0);
  std::string text = buf;
  EXPECT_EQ(text.rfind("[ODBC]\nDRIVER=KVN Driver\nSERVER=h\nPORT=6322\n", 0), 0u) << text;
  // Neither an unnamed trace key, an empty key, the password, nor SAVEFILE may appear anywhere in
  // the text.
  for (const char* absent : {"TRACEFILE", "TRACELEVEL", "DESCRIPTION=", "UID=", "secret", "SAVEFILE"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
  conn_attrs_set(set_, MSDRV_KEY_TRACEFILE, "/tmp/t");
  conn_attrs_set(set_, MSDRV_KEY_TRACELEVEL, "2");
  ASSERT_GT(conn_attrs_build_file_dsn(set_, buf, sizeof buf), 0);
  text = buf;
  EXPECT_NE(text.find("\nTRACEFILE=/tmp/t\nTRACELEVEL=2\n"), std::string::npos) << text;
}

TEST_F(AttrSet, ConnectOutputListsOnlyGivenKeys) {
  // Passing 0 selects the plain connect form. It lists only given keys, so a fresh set gives an
  // empty string.
  ASSERT_TRUE(conn_attrs_build_output_string(set_, 0));
  EXPECT_EQ(get(MSDRV_KEY_DSNSTR), "") << "defaults alone give nothing";
  conn_attrs_set(set_, MSDRV_KEY_DSN, "");
  conn_attrs_set(set_, MSDRV_KEY_PWD, "pw");
  conn_attrs_set(set_, MSDRV_KEY_UID, "me");
  conn_attrs_set(set_, MSDRV_KEY_CACHE_SIZE, "1");  // not an output key of a plain connect
  ASSERT_TRUE(conn_attrs_build_output_string(set_, 0));
  // In this form the password is written, unlike in the save-file form. The order here is UID then
  // PWD.
  EXPECT_EQ(get(MSDRV_KEY_DSNSTR), "UID=me;PWD=pw;") << "an empty data source name is left out";
  conn_attrs_set(set_, MSDRV_KEY_DSN, "d");
  ASSERT_TRUE(conn_attrs_build_output_string(set_, 0));
  // Once the data source name has a value, it leads the string, ahead of UID and PWD.
  EXPECT_EQ(get(MSDRV_KEY_DSNSTR), "DSN=d;UID=me;PWD=pw;");
}

TEST_F(AttrSet, OutputStringKeepsWholePairsWithinItsBuffer) {
  // A 300-byte SERVER value is written with only its first 255 bytes.
  conn_attrs_set(set_, MSDRV_KEY_SERVER, std::string(300, 's').c_str());
  ASSERT_TRUE(conn_attrs_build_output_string(set_, 0));
  EXPECT_EQ(get(MSDRV_KEY_DSNSTR), "SERVER=" + std::string(255, 's') + ";") << "values cut to 255 bytes";

  // Every row flagged MSDRV_KW_OUT0 gets a 250-byte value, which makes the string more than the
  // output can hold.
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(nullptr);
  for (int32_t i = 0; i < 35; i++)
    if (rows[i].flags & MSDRV_KW_OUT0) conn_attrs_set(set_, rows[i].key, std::string(250, 'v').c_str());
  ASSERT_TRUE(conn_attrs_build_output_string(set_, 0));
  // The read buffer is 8192 bytes, so a string longer than 4095 would show. The string must be at
  // most 4095 bytes but over 3500, so the builder fills the space with as many whole pairs as fit.
  // The final ';' shows the last pair was not cut.
  const std::string out = get(MSDRV_KEY_DSNSTR, 8192);
  EXPECT_LE(out.size(), 4095u);
  EXPECT_GT(out.size(), 3500u);
  EXPECT_EQ(out.back(), ';') << "never a pair cut short";
}

TEST_F(AttrSet, ConnectionInformationCarriesTheSentKeys) {
  char buf[1024];
  ASSERT_TRUE(conn_attrs_set(set_, MSDRV_KEY_CLIENT, "ODBC"));
  ASSERT_TRUE(conn_attrs_set(set_, MSDRV_KEY_LANGUAGE, "ja"));
  ASSERT_TRUE(conn_attrs_build_connect_info(set_, buf, sizeof buf));
  // The sent keys appear in keyword-table order. DRIVER_VERSION appears with its default, although
  // only CLIENT and LANGUAGE were set.
  EXPECT_STREQ(buf, "LANGUAGE=ja;CLIENT=ODBC;DRIVER_VERSION=10.20 r01;");
  // The full text is 51 bytes, so a 10-byte buffer is refused with false instead of holding a cut
  // string.
  EXPECT_FALSE(conn_attrs_build_connect_info(set_, buf, 10)) << "too small: refused, not cut";
}

// conn_attrs_mask_secrets replaces a password value with eight '*' up to the ';' or the end.
// Blanks before '=' are kept, but the blanks after '=' go with the value, so "pwd = x y;" becomes
// "pwd =********;". A key after a blank ("UID=a PWD=b") is still masked here, although
// conn_attrs_kv_get starts no key there. Braced and quoted values are masked whole, including "}}"
// and an inner ';'. Every PWD in the string is masked, and so is an empty one.
TEST(TraceMask, PasswordsNeverReachTheTraceLog) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{"DSN=a;PWD=secret;UID=b", "DSN=a;PWD=********;UID=b"}, Case{"pwd = x y;", "pwd =********;"},
        Case{"DEFAULTPWD=z", "DEFAULTPWD=********"}, Case{"UID=a PWD=b", "UID=a PWD=********"},
        // A key that names a password, however spelt, is masked.
        Case{"XPWD=b;PWDX=c", "XPWD=********;PWDX=********"}, Case{"DSN=a;Password=secret", "DSN=a;Password=********"},
        Case{"  pAsSwOrD  =  s e c;UID=u", "  pAsSwOrD  =********;UID=u"},
        Case{"DefaultPassword=x;Passwd=y;PASS=z;PW=w",
             "DefaultPassword=********;Passwd=********;PASS=********;PW=********"},
        Case{"Password={a;b};UID=u", "Password=********;UID=u"}, Case{"PWD='a;b';UID=u", "PWD=********;UID=u"},
        Case{"PWD=\"a;b\"", "PWD=********"},
        // Values that merely hold the words, and keys that do not, stay.
        Case{"UID=pwd;DATABASE=passwords", "UID=pwd;DATABASE=passwords"},
        Case{"PASSPORT=1;PASSING=2", "PASSPORT=1;PASSING=2"}, Case{"PWD=", "PWD=********"},
        Case{"PWD=a;PWD=b", "PWD=********;PWD=********"}, Case{"PWD={a;b}}c};UID=u", "PWD=********;UID=u"},
        Case{"", ""}}) {
    char buf[256];
    EXPECT_STREQ(conn_attrs_mask_secrets(c.in, buf, sizeof buf), c.out) << c.in;
  }
  // With an 8-byte buffer, the masked text is cut to 7 bytes plus the NUL: "PWD=" and three '*'.
  char small[8];
  EXPECT_STREQ(conn_attrs_mask_secrets("PWD=secret", small, sizeof small), "PWD=***");
}

TEST_F(AttrSet, ServerSettingsApplyButNeverAPathOrACredential) {
  // The connection's attribute set must exist. Its trace file is set to "/mine" beforehand, so the
  // case that refuses a server trace file can show that this value stays.
  auto* d = dbc();
  ASSERT_NE(conn_attrs_of(d), nullptr);
  conn_attrs_set(d->attrs, MSDRV_KEY_TRACEFILE, "/mine");
  struct Case {
    const char* line;
    int32_t rc;
    int32_t key;  // -1: nothing to look at
    const char* value;
  };
  // The cases run in order on one connection, so later cases see earlier results. "server_codeset"
  // has no '=', returns 0, and still reads the "EUC-JP" stored by the first case. An empty value
  // is also refused. Every key holding a path, a credential, the server or the port returns 0 and
  // keeps its earlier or default value.
  const Case cases[] = {
      {"server_codeset=EUC-JP", 1, MSDRV_KEY_SERVER_CODESET, "EUC-JP"},
      {"  LANGUAGE = ja ", 1, MSDRV_KEY_LANGUAGE, "ja"},
      {"database='shop'", 1, MSDRV_KEY_DATABASE, "shop"},
      {"server_codeset", 0, MSDRV_KEY_SERVER_CODESET, "EUC-JP"},
      {"server_language=", 0, MSDRV_KEY_SERVER_LANGUAGE, ""},
      {"nosuch=1", 0, -1, nullptr},
      {"tracefile=/tmp/evil", 0, MSDRV_KEY_TRACEFILE, "/mine"},
      {"savefile=/tmp/evil", 0, MSDRV_KEY_SAVEFILE, ""},
      {"savefiledsn=/tmp/evil", 0, MSDRV_KEY_SAVEFILEDSN, ""},
      {"filedsn=/tmp/evil", 0, MSDRV_KEY_FILEDSN, ""},
      {"translationdll=/tmp/evil.so", 0, MSDRV_KEY_TRANSLATIONDLL, ""},
      {"driver=/tmp/evil.so", 0, MSDRV_KEY_DRIVER, ""},
      {"defaulthome=/tmp", 0, MSDRV_KEY_DEFAULTHOME, "."},
      {"uid=root", 0, MSDRV_KEY_UID, ""},
      {"pwd=x", 0, MSDRV_KEY_PWD, ""},
      {"defaultuid=x", 0, MSDRV_KEY_DEFAULTUID, "nobody"},
      {"defaultpwd=x", 0, MSDRV_KEY_DEFAULTPWD, ""},
      {"server=evil.example", 0, MSDRV_KEY_SERVER, ""},
      {"port=1", 0, MSDRV_KEY_PORT, "6322"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(conn_attrs_apply_line(d, c.line), c.rc) << c.line;
    if (c.key < 0) continue;
    char buf[256];
    // given starts at 9, so a value of 0 afterwards shows that conn_attrs_get_ex wrote the given
    // mark.
    uint32_t given = 9;
    conn_attrs_get_ex(d->attrs, c.key, buf, sizeof buf, &given);
    EXPECT_STREQ(buf, c.value) << c.line;
    if (c.rc) EXPECT_EQ(given, 0u) << c.line << ": a server setting is never given";
  }
  // An environment handle is refused with 0, and so is a null line.
  EXPECT_EQ(conn_attrs_apply_line(env_, "server_codeset=X"), 0) << "only a connection takes settings";
  EXPECT_EQ(conn_attrs_apply_line(d, nullptr), 0);
}

// Each case sets KVNODRV_TRACEFILE, KVNODRV_TRACELEVEL or both before starting the runtime. The
// file and level are taken only when both variables are present. Either one alone leaves the file
// empty, the level at "0", and the pair not given.
TEST(TraceEnvironment, TracePairAppliesOnlyTogether) {
  struct Case {
    const char* file;
    const char* level;
    const char* expect_file;
    const char* expect_level;
  };
  for (const Case& c :
       {Case{"/tmp/t", "2", "/tmp/t", "2"}, Case{"/tmp/t", nullptr, "", "0"}, Case{nullptr, "2", "", "0"}}) {
    // Each case runs in a fresh process. The variables it sets, and the runtime started with them,
    // therefore stay out of the other cases and tests.
    drvtest::in_child([&] {
      kvntest::InstallDir dir;
      if (c.file) setenv("KVNODRV_TRACEFILE", c.file, 1);
      if (c.level) setenv("KVNODRV_TRACELEVEL", c.level, 1);
      SQLHANDLE env = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
      msdrv_conn_attrs* set = conn_attrs_create();
      ASSERT_NE(set, nullptr);
      char buf[64];
      conn_attrs_get(set, MSDRV_KEY_TRACEFILE, buf, sizeof buf);
      EXPECT_STREQ(buf, c.expect_file);
      conn_attrs_get(set, MSDRV_KEY_TRACELEVEL, buf, sizeof buf);
      EXPECT_STREQ(buf, c.expect_level);
      EXPECT_EQ(conn_attrs_given(set, MSDRV_KEY_TRACEFILE), c.file && c.level ? 1u : 0u);
      conn_attrs_free(set);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
    });
  }
}

}  // namespace drv_core_dsn_config_test
