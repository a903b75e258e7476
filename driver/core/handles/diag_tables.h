/* The driver's two SQLSTATE tables, ODBC 3 and ODBC 2, as data: {error index, SQLSTATE,
 * message id} sorted by index. The environment's ODBC version picks the table; the
 * message id names the record's standard text in the message catalogue. */
#pragma once

#include <stdint.h>

#include "diag_codes.h"

/* A row: what diag_lookup (diag.h) answers for an error index. */
struct msdrv_sqlstate_row {
  /* The error index (MSDRV_E_*) this row answers for; diag_table_dense requires it to equal the
     row's position. */
  int32_t index;
  /* Five SQLSTATE characters plus the NUL; diag_same_state compares all six bytes, so the
     terminator takes part in the match. */
  char sqlstate[6];
  /* Key of the standard text in the message catalogue; two rows may share one key, as 42S11 and
     42S12 do. */
  int32_t message_id;
};

/* The table for an ODBC 3 environment. The checks at the end of this file tie each row to the
   error index named by its SQLSTATE and tie its message id to diag_odbc3_message, so a row cannot
   be inserted, moved or renumbered by hand without a compile failure. */
constexpr msdrv_sqlstate_row kDiagOdbc3[] = {
    {0, "00000", 19000},   {1, "01000", 19001},   {2, "01001", 19002},   {3, "01002", 19003},   {4, "01003", 19004},
    {5, "01004", 19005},   {6, "01006", 19006},   {7, "01007", 19007},   {8, "01S00", 19008},   {9, "01S01", 19010},
    {10, "01S02", 19011},  {11, "01S03", 19012},  {12, "01S04", 19013},  {13, "01S06", 19014},  {14, "01S07", 19015},
    {15, "01S08", 19016},  {16, "01S09", 19017},  {17, "07001", 19018},  {18, "07002", 19019},  {19, "07005", 19020},
    {20, "07006", 19021},  {21, "07009", 19022},  {22, "07S01", 19023},  {23, "08001", 19024},  {24, "08002", 19025},
    {25, "08003", 19026},  {26, "08004", 19027},  {27, "08007", 19028},  {28, "08S01", 19029},  {29, "21S01", 19030},
    {30, "21S02", 19031},  {31, "22001", 19032},  {32, "22002", 19033},  {33, "22003", 19034},  {34, "22005", 19035},
    {35, "22007", 19036},  {36, "22008", 19037},  {37, "22012", 19038},  {38, "22015", 19039},  {39, "22018", 19040},
    {40, "22019", 19041},  {41, "22025", 19042},  {42, "22026", 19043},  {43, "23000", 19044},  {44, "24000", 19045},
    {45, "25000", 19046},  {46, "25S01", 19047},  {47, "25S02", 19048},  {48, "25S03", 19049},  {49, "28000", 19050},
    {50, "34000", 19051},  {51, "37000", 19052},  {52, "3C000", 19053},  {53, "3D000", 19054},  {54, "3F000", 19055},
    {55, "40001", 19056},  {56, "40003", 19057},  {57, "42000", 19058},  {58, "42S01", 19059},  {59, "42S02", 19060},
    {60, "42S11", 19061},  {61, "42S12", 19061},  {62, "42S21", 19063},  {63, "42S22", 19064},  {64, "44000", 19065},
    {65, "70100", 19066},  {66, "HY000", 19067},  {67, "HY001", 19068},  {68, "HY003", 19069},  {69, "HY004", 19070},
    {70, "HY007", 19071},  {71, "HY008", 19072},  {72, "HY009", 19073},  {73, "HY010", 19074},  {74, "HY011", 19075},
    {75, "HY012", 19076},  {76, "HY013", 19077},  {77, "HY014", 19078},  {78, "HY015", 19079},  {79, "HY016", 19080},
    {80, "HY017", 19081},  {81, "HY018", 19082},  {82, "HY019", 19083},  {83, "HY020", 19084},  {84, "HY022", 19085},
    {85, "HY024", 19086},  {86, "HY090", 19087},  {87, "HY091", 19088},  {88, "HY092", 19089},  {89, "HY093", 19090},
    {90, "HY095", 19091},  {91, "HY096", 19092},  {92, "HY097", 19093},  {93, "HY098", 19094},  {94, "HY099", 19095},
    {95, "HY100", 19096},  {96, "HY101", 19097},  {97, "HY103", 19098},  {98, "HY104", 19099},  {99, "HY105", 19100},
    {100, "HY106", 19101}, {101, "HY107", 19102}, {102, "HY109", 19103}, {103, "HY110", 19104}, {104, "HY111", 19105},
    {105, "HYC00", 19106}, {106, "HYT00", 19107}, {107, "HYT01", 19108}, {108, "IM001", 19109}, {109, "IM002", 19110},
    {110, "IM003", 19111}, {111, "IM004", 19112}, {112, "IM005", 19113}, {113, "IM006", 19114}, {114, "IM007", 19115},
    {115, "IM008", 19116}, {116, "IM009", 19117}, {117, "IM010", 19118}, {118, "IM011", 19119}, {119, "IM012", 19120},
    {120, "IM013", 19121}, {121, "IM014", 19122}, {122, "IM015", 19123}, {123, "S1T00", 19107}, {124, "40002", 19125},
};

/* The table for an ODBC 2 environment, with the same indexes and often an S1xxx state in place of
   HYxxx. Some rows repeat another index's state and text: 76 answers as 67 (S1001, 19068), 85 as
   72 (S1009, 19136), and 106, 107 and 123 all as S1T00. Apart from count and density, nothing in
   this file checks its states or message ids. */
constexpr msdrv_sqlstate_row kDiagOdbc2[] = {
    {0, "00000", 19000},
    {1, "01000", 19001},
    {2, "01001", 19002},
    {3, "01002", 19003},
    {4, "01003", 19004},
    {5, "01004", 19005},
    {6, "01006", 19006},
    {7, "01007", 19007},
    {8, "01S00", 19008},
    {9, "01S01", 19010},
    {10, "01S02", 19011},
    {11, "01S03", 19012},
    {12, "01S04", 19013},
    {13, "01S06", 19014},
    {14, "01S07", 19015},
    {15, "01S08", 19016},
    {16, "01S09", 19017},
    {17, "07001", 19018},
    {18, "07002", 19019},
    {19, "07005", 19020},
    {20, "07006", 19021},
    {21, "S1002", 19191},
    {22, "07S01", 19023},
    {23, "08001", 19024},
    {24, "08002", 19025},
    {25, "08003", 19026},
    {26, "08004", 19027},
    {27, "08007", 19028},
    {28, "08S01", 19029},
    {29, "21S01", 19030},
    {30, "21S02", 19031},
    {31, "22001", 19032},
    {32, "22002", 19033},
    {33, "22003", 19034},
    {34, "22005", 19035},
    {35, "22007", 19036},
    {36, "22008", 19037},
    {37, "22012", 19038},
    {38, "22015", 19039},
    {39, "22018", 19040},
    {40, "22019", 19041},
    {41, "22025", 19042},
    {42, "22026", 19043},
    {43, "23000", 19044},
    {44, "24000", 19045},
    {45, "25000", 19046},
    {46, "25S01", 19047},
    {47, "25S02", 19048},
    {48, "25S03", 19049},
    {49, "28000", 19050},
    {50, "34000", 19051},
    {51, "37000", 19052},
    {52, "3C000", 19053},
    {53, "S1000", 19181},
    {54, "3F000", 19055},
    {55, "40001", 19056},
    {56, "40003", 19057},
    {57, "42000", 19058},
    {58, "42S01", 19059},
    {59, "42S02", 19060},
    {60, "42S11", 19061},
    {61, "42S12", 19061},
    {62, "42S21", 19063},
    {63, "42S22", 19064},
    {64, "44000", 19065},
    {65, "70100", 19066},
    {66, "S1000", 19067},
    {67, "S1001", 19068},
    {68, "S1003", 19133},
    {69, "S1004", 19134},
    {70, "HY007", 19071},
    {71, "S1008", 19072},
    {72, "S1009", 19136},
    {73, "S1010", 19074},
    {74, "HY011", 19075},
    {75, "S1012", 19076},
    {76, "S1001", 19068},
    {77, "HY014", 19078},
    {78, "S1015", 19140},
    {79, "HY016", 19080},
    {80, "HY017", 19081},
    {81, "HY018", 19082},
    {82, "HY019", 19083},
    {83, "HY020", 19084},
    {84, "HY022", 19085},
    {85, "S1009", 19136},
    {86, "S1090", 19087},
    {87, "S1091", 19142},
    {88, "S1092", 19143},
    {89, "S1093", 19144},
    {90, "S1095", 19091},
    {91, "HY096", 19092},
    {92, "S1097", 19093},
    {93, "S1098", 19094},
    {94, "S1099", 19095},
    {95, "S1100", 19096},
    {96, "HY101", 19097},
    {97, "HY103", 19098},
    {98, "HY104", 19099},
    {99, "S1105", 19100},
    {100, "HY106", 19101},
    {101, "S1107", 19102},
    {102, "HY109", 19103},
    {103, "S1110", 19104},
    {104, "HY111", 19105},
    {105, "S1C00", 19106},
    {106, "S1T00", 19107},
    {107, "S1T00", 19107},
    {108, "IM001", 19109},
    {109, "IM002", 19110},
    {110, "IM003", 19111},
    {111, "IM004", 19112},
    {112, "IM005", 19113},
    {113, "IM006", 19114},
    {114, "IM007", 19115},
    {115, "IM008", 19116},
    {116, "IM009", 19117},
    {117, "IM010", 19118},
    {118, "IM011", 19119},
    {119, "IM012", 19120},
    {120, "IM013", 19121},
    {121, "IM014", 19122},
    {122, "IM015", 19123},
    {123, "S1T00", 19107},
    /* ODBC 2 has no 40002: its integrity constraint state. */
    {124, "23000", 19044},
};
/* The count is taken from the array itself, so adding or removing a row changes it and trips the
   static_assert below. */
constexpr int32_t kDiagOdbc3Count = static_cast<int32_t>(sizeof kDiagOdbc3 / sizeof kDiagOdbc3[0]);
constexpr int32_t kDiagOdbc2Count = static_cast<int32_t>(sizeof kDiagOdbc2 / sizeof kDiagOdbc2[0]);
/* Both tables must have exactly 125 rows, so no index has a row in one table and lacks one in the
   other. */
static_assert(kDiagOdbc3Count == 125 && kDiagOdbc2Count == 125);

/* Both tables are sorted by index with no gaps: the row of index i is row i. */
constexpr bool diag_table_dense(const msdrv_sqlstate_row* t, int32_t n) {
  /* Compares each row's index with its position and stops at the first mismatch; an empty table
     passes. */
  for (int32_t i = 0; i < n; i++)
    if (t[i].index != i) return false;
  return true;
}
/* This check, together with the count check above, is the only compile-time check on the ODBC 2
   table. */
static_assert(diag_table_dense(kDiagOdbc3, kDiagOdbc3Count) && diag_table_dense(kDiagOdbc2, kDiagOdbc2Count));

/* Each error index against the SQLSTATE its name carries: the name and the text below come
 * from one token, so an index moved, missing or named twice fails to compile. */
struct diag_code_state {
  /* The value of the MSDRV_E_ enumerator. */
  int32_t index;
  /* The enumerator's name without its prefix, as a string, e.g. "HY010". */
  const char* sqlstate;
};
/* MSDRV_E_ROW(HY010) expands to { MSDRV_E_HY010, "HY010" }. The pasted name fails to compile if no
   such enumerator exists, and the text is the same token turned into a string. */
#define MSDRV_E_ROW(state) \
  { MSDRV_E_##state, #state }
/* Listed in index order: diag_codes_match requires entry i to carry index i, so the enumerators
   must run 0, 1, 2, … in this order. */
constexpr diag_code_state kDiagCodeStates[] = {
    MSDRV_E_ROW(00000), MSDRV_E_ROW(01000), MSDRV_E_ROW(01001), MSDRV_E_ROW(01002), MSDRV_E_ROW(01003),
    MSDRV_E_ROW(01004), MSDRV_E_ROW(01006), MSDRV_E_ROW(01007), MSDRV_E_ROW(01S00), MSDRV_E_ROW(01S01),
    MSDRV_E_ROW(01S02), MSDRV_E_ROW(01S03), MSDRV_E_ROW(01S04), MSDRV_E_ROW(01S06), MSDRV_E_ROW(01S07),
    MSDRV_E_ROW(01S08), MSDRV_E_ROW(01S09), MSDRV_E_ROW(07001), MSDRV_E_ROW(07002), MSDRV_E_ROW(07005),
    MSDRV_E_ROW(07006), MSDRV_E_ROW(07009), MSDRV_E_ROW(07S01), MSDRV_E_ROW(08001), MSDRV_E_ROW(08002),
    MSDRV_E_ROW(08003), MSDRV_E_ROW(08004), MSDRV_E_ROW(08007), MSDRV_E_ROW(08S01), MSDRV_E_ROW(21S01),
    MSDRV_E_ROW(21S02), MSDRV_E_ROW(22001), MSDRV_E_ROW(22002), MSDRV_E_ROW(22003), MSDRV_E_ROW(22005),
    MSDRV_E_ROW(22007), MSDRV_E_ROW(22008), MSDRV_E_ROW(22012), MSDRV_E_ROW(22015), MSDRV_E_ROW(22018),
    MSDRV_E_ROW(22019), MSDRV_E_ROW(22025), MSDRV_E_ROW(22026), MSDRV_E_ROW(23000), MSDRV_E_ROW(24000),
    MSDRV_E_ROW(25000), MSDRV_E_ROW(25S01), MSDRV_E_ROW(25S02), MSDRV_E_ROW(25S03), MSDRV_E_ROW(28000),
    MSDRV_E_ROW(34000), MSDRV_E_ROW(37000), MSDRV_E_ROW(3C000), MSDRV_E_ROW(3D000), MSDRV_E_ROW(3F000),
    MSDRV_E_ROW(40001), MSDRV_E_ROW(40003), MSDRV_E_ROW(42000), MSDRV_E_ROW(42S01), MSDRV_E_ROW(42S02),
    MSDRV_E_ROW(42S11), MSDRV_E_ROW(42S12), MSDRV_E_ROW(42S21), MSDRV_E_ROW(42S22), MSDRV_E_ROW(44000),
    MSDRV_E_ROW(70100), MSDRV_E_ROW(HY000), MSDRV_E_ROW(HY001), MSDRV_E_ROW(HY003), MSDRV_E_ROW(HY004),
    MSDRV_E_ROW(HY007), MSDRV_E_ROW(HY008), MSDRV_E_ROW(HY009), MSDRV_E_ROW(HY010), MSDRV_E_ROW(HY011),
    MSDRV_E_ROW(HY012), MSDRV_E_ROW(HY013), MSDRV_E_ROW(HY014), MSDRV_E_ROW(HY015), MSDRV_E_ROW(HY016),
    MSDRV_E_ROW(HY017), MSDRV_E_ROW(HY018), MSDRV_E_ROW(HY019), MSDRV_E_ROW(HY020), MSDRV_E_ROW(HY022),
    MSDRV_E_ROW(HY024), MSDRV_E_ROW(HY090), MSDRV_E_ROW(HY091), MSDRV_E_ROW(HY092), MSDRV_E_ROW(HY093),
    MSDRV_E_ROW(HY095), MSDRV_E_ROW(HY096), MSDRV_E_ROW(HY097), MSDRV_E_ROW(HY098), MSDRV_E_ROW(HY099),
    MSDRV_E_ROW(HY100), MSDRV_E_ROW(HY101), MSDRV_E_ROW(HY103), MSDRV_E_ROW(HY104), MSDRV_E_ROW(HY105),
    MSDRV_E_ROW(HY106), MSDRV_E_ROW(HY107), MSDRV_E_ROW(HY109), MSDRV_E_ROW(HY110), MSDRV_E_ROW(HY111),
    MSDRV_E_ROW(HYC00), MSDRV_E_ROW(HYT00), MSDRV_E_ROW(HYT01), MSDRV_E_ROW(IM001), MSDRV_E_ROW(IM002),
    MSDRV_E_ROW(IM003), MSDRV_E_ROW(IM004), MSDRV_E_ROW(IM005), MSDRV_E_ROW(IM006), MSDRV_E_ROW(IM007),
    MSDRV_E_ROW(IM008), MSDRV_E_ROW(IM009), MSDRV_E_ROW(IM010), MSDRV_E_ROW(IM011), MSDRV_E_ROW(IM012),
    MSDRV_E_ROW(IM013), MSDRV_E_ROW(IM014), MSDRV_E_ROW(IM015), MSDRV_E_ROW(S1T00), MSDRV_E_ROW(40002),
};
#undef MSDRV_E_ROW

/* Compares a fixed six bytes, so it can run in a constant expression; a shorter or longer state
   differs at or before the NUL. */
constexpr bool diag_same_state(const char* a, const char* b) {
  for (int32_t i = 0; i < 6; i++)
    if (a[i] != b[i]) return false;
  return true;
}
constexpr bool diag_codes_match(const msdrv_sqlstate_row* t, int32_t n) {
  /* The list's length must equal both the table's row count and MSDRV_E_COUNT: an enumerator
     without a list entry, or an entry without an enumerator, fails here. */
  if (n != static_cast<int32_t>(sizeof kDiagCodeStates / sizeof kDiagCodeStates[0]) || n != MSDRV_E_COUNT) return false;
  /* At each position the enumerator must equal the position, and the table's SQLSTATE must equal
     the enumerator's name. */
  for (int32_t i = 0; i < n; i++)
    if (kDiagCodeStates[i].index != i || !diag_same_state(t[i].sqlstate, kDiagCodeStates[i].sqlstate)) return false;
  return true;
}
/* Only the ODBC 3 table is checked this way; the ODBC 2 table deliberately has states that differ
   from the names, for example S1000 at HY000's index. */
static_assert(diag_codes_match(kDiagOdbc3, kDiagOdbc3Count), "every error index names the ODBC 3 SQLSTATE of its row");

/* The ODBC 3 rows' message ids follow the catalogue's order: 19000 on, one id skipped after
 * 01S00; 42S12 shares 42S11's text and S1T00 HYT00's. */
constexpr int32_t diag_odbc3_message(int32_t index) {
  /* Indexes up to 01S00 map directly: index 8 (01S00) gives 19008. */
  if (index <= MSDRV_E_01S00) return 19000 + index;
  /* 42S12 (index 61) takes 42S11's 19061; the general rule would have given 19062. */
  if (index == MSDRV_E_42S12) return diag_odbc3_message(MSDRV_E_42S11);
  /* S1T00 (index 123) takes HYT00's id: index 106 gives 19001 + 106 = 19107. */
  if (index == MSDRV_E_S1T00) return diag_odbc3_message(MSDRV_E_HYT00);
  /* After 01S00 every id is one higher than the index would give: index 9 (01S01) gives 19010, and
     index 124 (40002) gives 19125. */
  return 19001 + index;
}
constexpr bool diag_messages_in_order(const msdrv_sqlstate_row* t, int32_t n) {
  /* Each row's stored id must equal the id computed by the rule; the first difference fails the
     check. */
  for (int32_t i = 0; i < n; i++)
    if (t[i].message_id != diag_odbc3_message(i)) return false;
  return true;
}
static_assert(diag_messages_in_order(kDiagOdbc3, kDiagOdbc3Count), "ODBC 3 message ids in catalogue order");
