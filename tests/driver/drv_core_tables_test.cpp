// The driver's SQLSTATE tables against the lists they were written from, and the message
// catalogue: every message id the tables name has a text in English, Japanese and Chinese.
#include <sstream>

#include "diag_tables.h"
#include "drv_child.h"
#include "kvn/msnlsmsg.h"

namespace {

// The ODBC 3 SQLSTATEs of indexes 0 to 123, in order.
constexpr char kOdbc3States[] =
    "00000 01000 01001 01002 01003 01004 01006 01007 01S00 01S01 01S02 01S03 01S04 01S06 01S07 01S08 01S09 "
    "07001 07002 07005 07006 07009 07S01 08001 08002 08003 08004 08007 08S01 21S01 21S02 22001 22002 22003 "
    "22005 22007 22008 22012 22015 22018 22019 22025 22026 23000 24000 25000 25S01 25S02 25S03 28000 34000 "
    "37000 3C000 3D000 3F000 40001 40003 42000 42S01 42S02 42S11 42S12 42S21 42S22 44000 70100 HY000 HY001 "
    "HY003 HY004 HY007 HY008 HY009 HY010 HY011 HY012 HY013 HY014 HY015 HY016 HY017 HY018 HY019 HY020 HY022 "
    "HY024 HY090 HY091 HY092 HY093 HY095 HY096 HY097 HY098 HY099 HY100 HY101 HY103 HY104 HY105 HY106 HY107 "
    "HY109 HY110 HY111 HYC00 HYT00 HYT01 IM001 IM002 IM003 IM004 IM005 IM006 IM007 IM008 IM009 IM010 IM011 "
    "IM012 IM013 IM014 IM015 S1T00";

// Splits the list on whitespace, so position in the vector is the table index and the 124 tokens
// give indexes 0 to 123.
std::vector<std::string> odbc3_states() {
  std::istringstream in(kOdbc3States);
  std::vector<std::string> v;
  for (std::string s; in >> s;) v.push_back(s);
  return v;
}

// The ODBC 3 message id of each row, from a few fixed points: index 5 gives 19005, 9 gives 19010,
// and 60 and 61 both give 19061. Index 123 gives 19107, the same id as index 106 (19001 + 106).
int32_t odbc3_message(int32_t index) {
  if (index <= 8) return 19000 + index;
  if (index == 61) return 19061;
  if (index == 123) return 19107;
  return 19001 + index;
}

// Where the ODBC 2 table differs: index, SQLSTATE, message id.
struct Odbc2Row {
  int32_t index;
  const char* state;
  int32_t message;
};
constexpr Odbc2Row kOdbc2Differences[] = {
    {21, "S1002", 19191}, {53, "S1000", 19181},  {66, "S1000", 19067},  {67, "S1001", 19068},
    {68, "S1003", 19133}, {69, "S1004", 19134},  {71, "S1008", 19072},  {72, "S1009", 19136},
    {73, "S1010", 19074}, {75, "S1012", 19076},  {76, "S1001", 19068},  {78, "S1015", 19140},
    {85, "S1009", 19136}, {86, "S1090", 19087},  {87, "S1091", 19142},  {88, "S1092", 19143},
    {89, "S1093", 19144}, {90, "S1095", 19091},  {92, "S1097", 19093},  {93, "S1098", 19094},
    {94, "S1099", 19095}, {95, "S1100", 19096},  {99, "S1105", 19100},  {101, "S1107", 19102},
    {103, "S1110", 19104}, {105, "S1C00", 19106}, {106, "S1T00", 19107}, {107, "S1T00", 19107},
};

// Checks the ODBC 3 table row by row against the list and odbc3_message. Checking r->index as well
// as the contents shows the table is stored in index order.
TEST(SqlstateTables, Odbc3RowsMatchTheList) {
  const auto states = odbc3_states();
  // A list of any other length would shift every later index, so the test stops here instead of
  // reporting 124 mismatches.
  ASSERT_EQ(states.size(), 124u);
  for (int32_t i = 0; i < 124; i++) {
    const msdrv_sqlstate_row* r = diag_lookup(i, 3);
    EXPECT_EQ(r->index, i);
    EXPECT_STREQ(r->sqlstate, states[i].c_str()) << "index " << i;
    EXPECT_EQ(r->message_id, odbc3_message(i)) << "index " << i;
  }
}

TEST(SqlstateTables, Odbc2RowsAreOdbc3RowsExceptItsOwn) {
  const auto states = odbc3_states();
  // The ODBC 2 table ends at index 122, which is why the loop stops before 123. The next test
  // shows that 123 under version 2 reads as row zero.
  for (int32_t i = 0; i < 123; i++) {
    std::string state = states[i];
    int32_t message = odbc3_message(i);
    // A linear scan of the differences. A row not listed keeps its ODBC 3 state and message. For
    // example, index 73 becomes S1010 with id 19074, where ODBC 3 gives it HY010 with 19074.
    for (const Odbc2Row& d : kOdbc2Differences)
      if (d.index == i) {
        state = d.state;
        message = d.message;
      }
    const msdrv_sqlstate_row* r = diag_lookup(i, 2);
    EXPECT_EQ(r->index, i);
    // Comparing against a std::string compares contents, not pointers, unlike EXPECT_EQ on two
    // char pointers.
    EXPECT_EQ(r->sqlstate, state) << "index " << i;
    EXPECT_EQ(r->message_id, message) << "index " << i;
  }
}

TEST(SqlstateTables, IndexesOutsideATableReadAsRowZero) {
  struct Case {
    int32_t index, version;
  };
  // Both ends are covered: below zero, and one past the last row of each table (124 for ODBC 3,
  // 123 for ODBC 2).
  for (const Case& c : {Case{-1, 3}, Case{124, 3}, Case{123, 2}, Case{1000, 2}, Case{-7, 2}}) {
    EXPECT_STREQ(diag_sqlstate(c.index, c.version), "00000") << c.index << " under " << c.version;
    EXPECT_EQ(diag_lookup(c.index, c.version)->message_id, 19000);
  }
}

// Message ids that cores post as texts of their own, beside the tables' ids.
constexpr int32_t kTextIds[] = {19174, 19175, 19176, 19177, 19179, 19181, 19182, 19183, 19190, 19300};

TEST(MessageCatalogue, EveryDriverMessageHasATextInEachLanguage) {
  // Runs in a child because allocating the first environment starts the driver's runtime for the
  // whole process.
  drvtest::in_child([] {
    kvntest::InstallDir dir;
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);  // starts the runtime
    ASSERT_FALSE(msdrv_is_static(env));
    // The English client stays open through the loop so that each other language's text can be
    // compared against it.
    msnlsmsg_client* en = msnlsmsg_init_client("en", '\n');
    ASSERT_NE(en, nullptr);
    std::vector<int32_t> ids(std::begin(kTextIds), std::end(kTextIds));
    // Every row of both tables is added, so ids that recur (19107 is used by several rows) are
    // simply checked more than once.
    for (int32_t v : {2, 3})
      for (int32_t i = 0; i < 124; i++) ids.push_back(diag_lookup(i, v)->message_id);
    for (const char* lang : {"en", "ja", "zh"}) {
      msnlsmsg_client* c = msnlsmsg_init_client(lang, '\n');
      ASSERT_NE(c, nullptr) << lang;
      for (int32_t id : ids) {
        const char* t = msnlsmsg_text(id, c);
        // A missing text stops the child body at once, so later ids and languages are not
        // reported.
        ASSERT_NE(t, nullptr) << lang << " " << id;
        std::string text = t;
        EXPECT_FALSE(text.empty()) << lang << " " << id;
        // A translation of its own, not the English fallback.
        if (std::string(lang) != "en") EXPECT_NE(text, msnlsmsg_text(id, en)) << lang << " " << id;
      }
      msnlsmsg_end_client(c);
    }
    msnlsmsg_end_client(en);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

}  // namespace
