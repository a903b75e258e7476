// The driver's SQLSTATE tables (the ODBC 3 rows are checked against the error indexes at
// compile time, diag_tables.h; here the ODBC 2 rows against them), and the message
// catalogue: every message id the tables name has a text in English, Japanese and Chinese.
#include "connect.h"
#include "diag.h"
#include "diag_tables.h"
#include "drv_child.h"
#include "kvn/msnlsmsg.h"
#include "records.h"
#include "svreq.h"

namespace drv_core_tables_test {

// Where the ODBC 2 table differs: index (named by its ODBC 3 SQLSTATE), SQLSTATE, message id.
struct Odbc2Row {
  int32_t index;
  const char* state;
  int32_t message;
};
constexpr Odbc2Row kOdbc2Differences[] = {
    {MSDRV_E_07009, "S1002", 19191}, {MSDRV_E_3D000, "S1000", 19181}, {MSDRV_E_HY000, "S1000", 19067},
    {MSDRV_E_HY001, "S1001", 19068}, {MSDRV_E_HY003, "S1003", 19133}, {MSDRV_E_HY004, "S1004", 19134},
    {MSDRV_E_HY008, "S1008", 19072}, {MSDRV_E_HY009, "S1009", 19136}, {MSDRV_E_HY010, "S1010", 19074},
    {MSDRV_E_HY012, "S1012", 19076}, {MSDRV_E_HY013, "S1001", 19068}, {MSDRV_E_HY015, "S1015", 19140},
    {MSDRV_E_HY024, "S1009", 19136}, {MSDRV_E_HY090, "S1090", 19087}, {MSDRV_E_HY091, "S1091", 19142},
    {MSDRV_E_HY092, "S1092", 19143}, {MSDRV_E_HY093, "S1093", 19144}, {MSDRV_E_HY095, "S1095", 19091},
    {MSDRV_E_HY097, "S1097", 19093}, {MSDRV_E_HY098, "S1098", 19094}, {MSDRV_E_HY099, "S1099", 19095},
    {MSDRV_E_HY100, "S1100", 19096}, {MSDRV_E_HY105, "S1105", 19100}, {MSDRV_E_HY107, "S1107", 19102},
    {MSDRV_E_HY110, "S1110", 19104}, {MSDRV_E_HYC00, "S1C00", 19106}, {MSDRV_E_HYT00, "S1T00", 19107},
    {MSDRV_E_HYT01, "S1T00", 19107}, {MSDRV_E_40002, "23000", 19044},
};

TEST(SqlstateTables, Odbc2RowsAreOdbc3RowsExceptItsOwn) {
  for (int32_t i = 0; i < MSDRV_E_COUNT; i++) {
    std::string state = diag_lookup(static_cast<msdrv_errindex>(i), 3)->sqlstate;
    int32_t message = diag_lookup(static_cast<msdrv_errindex>(i), 3)->message_id;
    for (const Odbc2Row& d : kOdbc2Differences)
      if (d.index == i) {
        state = d.state;
        message = d.message;
      }
    const msdrv_sqlstate_row* r = diag_lookup(static_cast<msdrv_errindex>(i), 2);
    EXPECT_EQ(r->index, i);
    EXPECT_EQ(r->sqlstate, state) << "index " << i;
    EXPECT_EQ(r->message_id, message) << "index " << i;
  }
}

TEST(SqlstateTables, IndexesOutsideATableReadAsRowZero) {
  struct Case {
    int32_t index, version;
  };
  for (const Case& c : {Case{-1, 3}, Case{MSDRV_E_COUNT, 3}, Case{MSDRV_E_COUNT, 2}, Case{1000, 2}, Case{-7, 2}}) {
    EXPECT_STREQ(diag_sqlstate(static_cast<msdrv_errindex>(c.index), c.version), "00000")
        << c.index << " under " << c.version;
    EXPECT_EQ(diag_lookup(static_cast<msdrv_errindex>(c.index), c.version)->message_id, 19000);
  }
}

// Message ids that cores post as texts of their own, beside the tables' ids.
constexpr int32_t kTextIds[] = {CONNECT_MSG_NO_ODBC_INI,
                                CONNECT_MSG_NO_SERVER,
                                CONNECT_MSG_NO_LOGIN,
                                CONNECT_MSG_NO_HOST_NAME,
                                19179,
                                CONNECT_MSG_NO_CATALOG,
                                19182,
                                19183,
                                SVREQ_MSG_BAD_CONVERSION,
                                19300};

TEST(MessageCatalogue, EveryDriverMessageHasATextInEachLanguage) {
  drvtest::in_child([] {
    kvntest::InstallDir dir;
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);  // starts the runtime
    ASSERT_FALSE(msdrv_is_static(env));
    msnlsmsg_client* en = msnlsmsg_init_client("en", '\n');
    ASSERT_NE(en, nullptr);
    std::vector<int32_t> ids(std::begin(kTextIds), std::end(kTextIds));
    for (int32_t v : {2, 3})
      for (int32_t i = 0; i < MSDRV_E_COUNT; i++)
        ids.push_back(diag_lookup(static_cast<msdrv_errindex>(i), v)->message_id);
    for (const char* lang : {"en", "ja", "zh"}) {
      msnlsmsg_client* c = msnlsmsg_init_client(lang, '\n');
      ASSERT_NE(c, nullptr) << lang;
      for (int32_t id : ids) {
        const char* t = msnlsmsg_text(id, c);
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

}  // namespace drv_core_tables_test
