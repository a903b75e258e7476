/* The driver's dialog and string resources as data: templates 101 (login), 107 (setup and
 * driver-connect prompt) and 108 (yes/no/all) and the string table, in English (1033) and
 * Japanese (1041), all texts UTF-8. Looked up by the dialogs through one search each. */
#include <stdlib.h>
#include <string.h>

#include "dlg.h"

namespace {

// Short style names used to keep the item tables below readable.
constexpr uint32_t H = KVNDLG_S_HIDDEN;
constexpr uint32_t D = KVNDLG_S_DISABLED;
constexpr uint32_t P = KVNDLG_S_PASSWORD;
constexpr uint32_t DEF = KVNDLG_S_DEFAULT;
constexpr uint32_t R = KVNDLG_S_RIGHT;

// Each item is id, kind, text, x, y, width and height in dialog units, then styles. Ids 1003,
// 1004, 1006 and 1007 are the ones login_proc addresses.
constexpr kvndlg_item kLoginEn[] = {
    {1006, KVNDLG_LABEL, "Login Name", 13, 7, 35, 8, 0}, {1007, KVNDLG_LABEL, "Password", 13, 25, 35, 8, 0},
    {1003, KVNDLG_EDIT, "", 50, 5, 85, 12, 0},           {1004, KVNDLG_EDIT, "", 50, 23, 85, 12, P},
    {1, KVNDLG_BUTTON, "OK", 15, 40, 50, 14, DEF},       {2, KVNDLG_BUTTON, "Cancel", 85, 40, 50, 14, 0},
};
// The layout matches the English one; only the texts differ, and the template is slightly larger.
constexpr kvndlg_item kLoginJa[] = {
    {1006, KVNDLG_LABEL, "ログイン名", 13, 7, 35, 8, 0}, {1007, KVNDLG_LABEL, "パスワード", 13, 25, 35, 8, 0},
    {1003, KVNDLG_EDIT, "", 50, 5, 85, 12, 0},           {1004, KVNDLG_EDIT, "", 50, 23, 85, 12, P},
    {1, KVNDLG_BUTTON, "OK", 15, 40, 50, 14, DEF},       {2, KVNDLG_BUTTON, "キャンセル", 85, 40, 50, 14, 0},
};

/* The 34 controls of the setup template, in their order; the Japanese one differs in the
 * texts and in the Advanced button's place. */
#define SETUP_ITEMS(T_DSN, T_DESC, T_SERVER, T_PORT, T_DB, T_AUTH, T_LOGIN, T_PWD, T_TRACING, T_TFILE, T_TLEVEL, \
                    T_PURGE, T_BROWSE, T_CANCEL, T_TEST, T_ADV, ADV_Y)                                           \
  {1042, KVNDLG_LABEL, T_DSN, 10, 7, 65, 10, R}, {-1, KVNDLG_LABEL, T_DESC, 10, 22, 65, 10, R},                  \
      {-1, KVNDLG_LABEL, T_SERVER, 10, 37, 65, 10, R}, {-1, KVNDLG_LABEL, T_PORT, 10, 52, 65, 10, R},            \
      {1046, KVNDLG_LABEL, T_DB, 10, 67, 65, 10, R}, {1047, KVNDLG_BUTTON, T_DB, 10, 65, 65, 14, H},             \
      {1026, KVNDLG_EDIT, "", 81, 5, 130, 12, 0}, {1027, KVNDLG_EDIT, "", 81, 20, 130, 12, 0},                   \
      {1000, KVNDLG_EDIT, "", 81, 35, 130, 12, 0}, {1001, KVNDLG_EDIT, "", 81, 50, 130, 12, 0},                  \
      {1030, KVNDLG_EDIT, "", 81, 65, 130, 12, 0}, {1041, KVNDLG_GROUP, T_AUTH, 10, 92, 266, 45, 0},             \
      {1044, KVNDLG_LABEL, T_LOGIN, 16, 104, 65, 10, 0}, {1045, KVNDLG_LABEL, T_PWD, 16, 119, 65, 10, 0},        \
      {1032, KVNDLG_EDIT, "", 81, 102, 130, 12, 0}, {1033, KVNDLG_EDIT, "", 81, 117, 130, 12, P},                \
      {1043, KVNDLG_GROUP, T_TRACING, 10, 142, 266, 46, 0}, {-1, KVNDLG_LABEL, T_TFILE, 15, 154, 45, 10, 0},     \
      {-1, KVNDLG_LABEL, T_TLEVEL, 15, 172, 45, 10, 0}, {1040, KVNDLG_EDIT, "", 66, 151, 204, 12, 0},            \
      {1078, KVNDLG_LIST, "", 66, 170, 30, 90, 0}, {1079, KVNDLG_BUTTON, T_PURGE, 100, 170, 124, 12, 0},         \
      {1067, KVNDLG_BUTTON, T_BROWSE, 228, 170, 42, 12, 0}, {1, KVNDLG_BUTTON, "OK", 217, 5, 50, 14, DEF},       \
      {2, KVNDLG_BUTTON, T_CANCEL, 217, 26, 50, 14, 0}, {1009, KVNDLG_BUTTON, T_TEST, 217, 48, 50, 14, 0},       \
      {1022, KVNDLG_BUTTON, T_ADV, 217, ADV_Y, 50, 14, 0}, {1074, KVNDLG_EDIT, "", 47, 400, 38, 13, 0},          \
      {1075, KVNDLG_EDIT, "", 222, 420, 38, 13, 0}, {1076, KVNDLG_EDIT, "", 133, 440, 38, 13, 0},                \
      {1035, KVNDLG_EDIT, "", 15, 480, 115, 13, D}, {1036, KVNDLG_EDIT, "", 140, 500, 55, 13, D},                \
      {1038, KVNDLG_EDIT, "", 185, 550, 25, 13, H | D}, {                                                        \
    1037, KVNDLG_BUTTON, "Select", 215, 600, 50, 13, 0                                                           \
  }

// Items with id -1 are labels that no procedure addresses. The cache, translator and Select
// controls sit at y 400 and beyond, past the template's height of 192.
constexpr kvndlg_item kSetupEn[] = {SETUP_ITEMS("Data Source Name ", "Description ", "Server ", "Port ", "Database ",
                                                "Default Authorization", "Login Name", "Password", "Tracing",
                                                "Trace File", "Trace Level", "Purge Trace File", "Browse ...", "Cancel",
                                                "Test", "Advanced >>", 690)};
// The Tracing group keeps the same place as in English, so dlg_collapsed_height is 188 here too,
// even though the template is 255 high.
constexpr kvndlg_item kSetupJa[] = {SETUP_ITEMS("データソース名", "詳細", "サーバ名", "ポート番号", "データベース",
                                                "デフォルトユーザ", "ログイン名", "パスワード", "トレース",
                                                "ファイル名", "レベル", "トレースファイルを空にする", "Browse",
                                                "キャンセル", "テスト", "詳細 >>", 840)};
#undef SETUP_ITEMS

/* Laid out again for each text; these places fit an empty one. */
constexpr kvndlg_item kYesNoAll[] = {
    {6, KVNDLG_BUTTON, "Yes", 24, 44, 50, 14, DEF},   {7, KVNDLG_BUTTON, "No", 80, 44, 50, 14, 0},
    {1011, KVNDLG_BUTTON, "All", 136, 44, 50, 14, 0}, {2, KVNDLG_BUTTON, "Cancel", 192, 44, 50, 14, 0},
    {1010, KVNDLG_LABEL, "", 42, 12, 0, 12, 0},       {1012, KVNDLG_ICON, "", 12, 12, 20, 20, 0},
};

// This gives an array's length as the template's int32_t count, taken from the type so it cannot
// drift from the table.
template <size_t N>
constexpr int32_t count_of(const kvndlg_item (&)[N]) {
  return static_cast<int32_t>(N);
}

// The lookup walks these rows in order. An exact language match returns at once, and the English
// row is kept as the fallback.
constexpr kvndlg_template kTemplates[] = {
    {101, DLG_LANG_ENGLISH, 0, "Database Access Server Login", "MS Sans Serif", 8, 151, 63, kLoginEn,
     count_of(kLoginEn)},
    {101, DLG_LANG_JAPANESE, 0, "Database Access Server Login", "ＭＳ ゴシック", 8, 161, 64, kLoginJa,
     count_of(kLoginJa)},
    {107, DLG_LANG_ENGLISH, 0, "Data Source Name Setup", "MS Sans Serif", 8, 283, 192, kSetupEn, count_of(kSetupEn)},
    {107, DLG_LANG_JAPANESE, 1, "データソース設定", "ＭＳ ゴシック", 9, 315, 255, kSetupJa, count_of(kSetupJa)},
    {108, DLG_LANG_ENGLISH, 0, "Dialog", "MS Sans Serif", 8, 309, 117, kYesNoAll, count_of(kYesNoAll)},
    {108, DLG_LANG_JAPANESE, 0, "Dialog", "MS Sans Serif", 8, 309, 117, kYesNoAll, count_of(kYesNoAll)},
};

struct string_row {
  int32_t id;
  const char* en;
  // When ja is null, a Japanese lookup falls back to the English text.
  const char* ja; /* NULL: as English */
};

// Lookup is a linear search by id. Ids 3 and 4 label the Advanced toggle in set_expanded.
constexpr string_row kStrings[] = {
    {1, "Error.....", "エラー"},
    {2, "Invalid DSN Name", "DSN 名が無効です"},
    {3, "Advanced >>", "詳細"},
    {4, "<< General", "閉じる"},
    {5, "DSN Connection test", nullptr},
    {6, "Test connection to DSN '%s' is success.", nullptr},
    {7, "Test connection to DSN '%s' failed\n\nSQLAllocEnv fails", nullptr},
    {8, "Test connection to DSN '%s' failed\n\nSQLAllocConnect fails.\nhenv: State: %s\nMessage: %s", nullptr},
    {9, "Test connection to DSN '%s' failed\n\nSQLConnect fails.\nhdbc: State: %s\nMessage: %s", nullptr},
    {10, "Test connection to DSN '%s' failed\n\nSQLDriverConnect fails.\nhdbc: State: %s\nMessage: %s", nullptr},
    {11, "Trace file '%s' is a directory.", nullptr},
    {12, "Trace file '%s' will be purged. Are you sure?", nullptr},
    {13, "Purge Trace File", nullptr},
    {14, "Cannot purge file '%s'", nullptr},
    {15, "Trace File '%s' was purged.", nullptr},
    {16, "Select Trace Log File ...", nullptr},
    {17, "OK button will be activated if a valid Database is selected", nullptr},
    {18, "is a Database", nullptr},
    {19, "is a regular Folder", nullptr},
    {20, "61461", nullptr},
};

// The check is a case-insensitive "ja" prefix. v[1] is read only after v[0] matched, so a
// one-character value stops at its NUL.
bool starts_japanese(const char* v) { return v && (v[0] == 'j' || v[0] == 'J') && (v[1] == 'a' || v[1] == 'A'); }

}  // namespace

int32_t dlg_language(void) {
  // The first set, non-empty variable decides. With LC_ALL empty and LANG=ja_JP.UTF-8 the result
  // is Japanese, while LC_ALL=C gives English even when LANG is Japanese.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    if (v && *v) return starts_japanese(v) ? DLG_LANG_JAPANESE : DLG_LANG_ENGLISH;
  }
  return DLG_LANG_ENGLISH;
}

// An unknown resource such as 999 gives NULL, and a language with no row gives the English
// template.
const kvndlg_template* dlg_template_lang(int32_t resource, int32_t language) {
  const kvndlg_template* english = nullptr;
  for (const kvndlg_template& t : kTemplates) {
    if (t.resource != resource) continue;
    if (t.language == language) return &t;
    if (t.language == DLG_LANG_ENGLISH) english = &t;
  }
  return english;
}

const kvndlg_template* dlg_template(int32_t resource) { return dlg_template_lang(resource, dlg_language()); }

const char* dlg_string_lang(int32_t id, int32_t language) {
  for (const string_row& r : kStrings)
    if (r.id == id) return language == DLG_LANG_JAPANESE && r.ja ? r.ja : r.en;
  // An unknown id gives an empty text rather than NULL, so callers can format or show it directly.
  return "";
}

const char* dlg_string(int32_t id) { return dlg_string_lang(id, dlg_language()); }
