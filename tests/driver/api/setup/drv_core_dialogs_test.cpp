// The driver's dialogs on the in-memory host, from the inside: layout numbers and resources,
// centring, the login, yes/no/all and driver-connect prompt dialogs, the trace-file purge,
// driver-connect's completion modes, and the setup dialog behind ConfigDSN, each driven by
// a scripted presenter that stands for the user.
#include <gtest/gtest.h>
#include <odbcinst.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/dlg.h"
#include "driverconnect.h"
#include "drv_peer_site.h"
#include "kvn/msos.h"
#include "records.h"
#include "trace.h"

extern "C" BOOL ConfigDSN(HWND, WORD, LPCSTR, LPCSTR);

namespace drv_core_dialogs_test {

using drvtest::PeerSite;

// ---- the scripted presenter

using Handler = std::function<void(kvndlg_dialog*)>;

// All of the scripted user's input and everything recorded from it live here. SetUp resets it
// before each test.
struct Script {
  std::deque<Handler> dialogs;     // one per dialog shown, in order; none left: the user closes it
  std::vector<int> shown;          // resource of each dialog shown
  std::deque<int> box_answers;     // answers of message boxes; none left: OK
  std::vector<std::string> boxes;  // "caption|text" of each message box
  std::string save_name;           // the name the save dialog chooses ("" cancels)
  std::string save_folder;         // the folder it was opened in
};
Script g_script;

// Records every dialog shown, even one with no handler left. With no handler, the dialog returns
// unanswered, which the callers treat as the user closing it.
void present(void*, kvndlg_dialog* dlg) {
  g_script.shown.push_back(dlg->tpl->resource);
  if (g_script.dialogs.empty()) return;
  Handler h = std::move(g_script.dialogs.front());
  g_script.dialogs.pop_front();
  h(dlg);
}

// Records "caption|text" in order. When the scripted answers run out, it answers OK.
int32_t message_box(void*, const char* text, const char* caption, uint32_t) {
  g_script.boxes.push_back(std::string(caption) + "|" + text);
  if (g_script.box_answers.empty()) return KVNDLG_IDOK;
  int a = g_script.box_answers.front();
  g_script.box_answers.pop_front();
  return a;
}

// An empty save_name means cancel, so it returns 0 without touching name. Otherwise the choice is
// cut to size bytes, NUL included.
int32_t save_file(void*, const char*, const char* folder, char* name, int32_t size) {
  g_script.save_folder = folder;
  if (g_script.save_name.empty()) return 0;
  snprintf(name, static_cast<size_t>(size), "%s", g_script.save_name.c_str());
  return 1;
}

const kvndlg_presenter kPresenter = {nullptr, present, message_box, save_file, nullptr};

class WithPresenter : public testing::Test {
 protected:
  // The dialog table is registered after the presenter is installed, and the script is cleared so
  // that no handler leaks between tests.
  void SetUp() override {
    g_script = Script{};
    kvndlg_set_presenter(&kPresenter);
    dlg_register_connect_dialogs();
  }
  void TearDown() override { kvndlg_set_presenter(nullptr); }
};

std::string text(kvndlg_dialog* d, int id) { return kvndlg_text(d, id); }

// ---- layout numbers and resources

TEST(Layout, YesNoAllIsLaidOutForItsText) {
  // The first case's longest line is 80 characters. At 4 units a character, text_w is 320, and W =
  // 320 + 42 = 362. Three lines of 12 give H = 36. dialog_w = W + 24 = 386, dialog_h = H + 60 =
  // 96, the button row is H + 24 = 60, and cancel_x = 386 - 62 = 324. The empty text takes the
  // minimums W 230 and H 20, which gives 254, 80 and row 44.
  const std::string eighty(80, 'x');
  const struct {
    std::string text;
    int dialog_w, dialog_h, text_w, text_h, cancel_x, row;
  } kCases[] = {
      {"one\n" + eighty + "\nthree", 386, 96, 320, 36, 324, 60},  // W = 362, H = 36
      {"", 254, 80, 0, 12, 192, 44},                              // the minimum W 230, H 20
      {"short", 254, 80, 20, 12, 192, 44},
      {"ファイル", 254, 80, 16, 12, 192, 44},  // characters, not bytes
      {"a\nb", 254, 84, 4, 24, 192, 48},
  };
  for (const auto& c : kCases) {
    const dlg_yna_layout l = dlg_yes_no_all_layout(c.text.c_str());
    EXPECT_EQ(l.dialog.w, c.dialog_w) << c.text;
    EXPECT_EQ(l.dialog.h, c.dialog_h) << c.text;
    EXPECT_EQ(l.text.w, c.text_w) << c.text;
    EXPECT_EQ(l.text.h, c.text_h) << c.text;
    EXPECT_EQ(l.cancel.x, c.cancel_x) << c.text;
    EXPECT_EQ(l.cancel.y, c.row) << c.text;
    // The Yes, No and All buttons stand 56 units apart, to the left of Cancel.
    EXPECT_EQ(l.yes.x, c.cancel_x - 168);
    EXPECT_EQ(l.no.x, c.cancel_x - 112);
    EXPECT_EQ(l.all.x, c.cancel_x - 56);
    EXPECT_EQ(l.text.x, 42);
    EXPECT_EQ(l.text.y, 12);
  }
}

TEST(Layout, TemplatesOfBothLanguages) {
  const struct {
    int resource, language, w, h, count, extended;
    const char* caption;
  } kCases[] = {
      {101, DLG_LANG_ENGLISH, 151, 63, 6, 0, "Database Access Server Login"},
      {101, DLG_LANG_JAPANESE, 161, 64, 6, 0, "Database Access Server Login"},
      {107, DLG_LANG_ENGLISH, 283, 192, 34, 0, "Data Source Name Setup"},
      {107, DLG_LANG_JAPANESE, 315, 255, 34, 1, "データソース設定"},
      {108, DLG_LANG_ENGLISH, 309, 117, 6, 0, "Dialog"},
      {108, DLG_LANG_JAPANESE, 309, 117, 6, 0, "Dialog"},
  };
  for (const auto& c : kCases) {
    const kvndlg_template* t = dlg_template_lang(c.resource, c.language);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->language, c.language);
    EXPECT_EQ(t->w, c.w) << c.resource;
    EXPECT_EQ(t->h, c.h) << c.resource;
    EXPECT_EQ(t->count, c.count) << c.resource;
    EXPECT_EQ(t->extended, c.extended) << c.resource;
    EXPECT_STREQ(t->caption, c.caption);
  }
  // The setup template: the same controls in the same order; Advanced lower in Japanese.
  const kvndlg_template* en = dlg_template_lang(107, DLG_LANG_ENGLISH);
  const kvndlg_template* ja = dlg_template_lang(107, DLG_LANG_JAPANESE);
  // The English and Japanese setup templates are compared item by item. Only the Advanced button's
  // y differs among the checked ones.
  for (int i = 0; i < en->count; i++) {
    EXPECT_EQ(en->items[i].id, ja->items[i].id) << i;
    if (en->items[i].id == ID_ADVANCED) {
      EXPECT_EQ(en->items[i].y, 690);
      EXPECT_EQ(ja->items[i].y, 840);
    }
  }
  EXPECT_EQ(en->items[0].id, 1042);
  EXPECT_EQ(en->items[33].id, 1037);
  // Collapsed: the height less the distance from the Tracing group's bottom (142 + 46).
  EXPECT_EQ(dlg_collapsed_height(en), 188);
  EXPECT_EQ(dlg_template_lang(999, DLG_LANG_ENGLISH), nullptr);
}

TEST(Layout, StringTableInEnglishAndJapanese) {
  for (int id = 1; id <= 20; id++) {
    const std::string e = dlg_string_lang(id, DLG_LANG_ENGLISH), j = dlg_string_lang(id, DLG_LANG_JAPANESE);
    EXPECT_FALSE(e.empty()) << id;
    // Only strings 1 to 4 are translated; the rest are the same text in both languages.
    if (id <= 4)
      EXPECT_NE(e, j) << id;
    else
      EXPECT_EQ(e, j) << id;
  }
  EXPECT_STREQ(dlg_string_lang(20, DLG_LANG_ENGLISH), "61461");
  EXPECT_STREQ(dlg_string_lang(3, DLG_LANG_JAPANESE), "詳細");
  // An id past the table gives an empty string, not null.
  EXPECT_STREQ(dlg_string_lang(21, DLG_LANG_ENGLISH), "");
  const char* saved = getenv("LANG");
  std::string keep = saved ? saved : "";
  // LC_ALL and LC_MESSAGES are cleared so that LANG alone decides the language. The earlier LANG
  // is put back only if one was set.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(dlg_language(), DLG_LANG_JAPANESE);
  EXPECT_STREQ(dlg_string(1), "エラー");
  setenv("LANG", "C", 1);
  EXPECT_EQ(dlg_language(), DLG_LANG_ENGLISH);
  if (saved) setenv("LANG", keep.c_str(), 1);
}

// On a 1280×1024 desktop with no owner, (1280-300)/2 = 490 and (1024-200)/2 = 412; the window's
// own x and y are ignored. Over the owner at 100,100 with size 400×300, 100 + (400-200)/2 = 200.
// For the owner at 1000,900, 1050 is clamped to 1280-300 = 980 and 950 to 1024-200 = 824. A window
// larger than the desktop is clamped to 0,0.
TEST(Layout, CentringOverTheOwnerStaysOnTheDesktop) {
  kvndlg_set_desktop(1280, 1024);
  const struct {
    bool has_owner;
    kvndlg_rect owner, window;
    int x, y;
  } kCases[] = {
      {false, {}, {5, 5, 300, 200}, 490, 412},
      {true, {100, 100, 400, 300}, {0, 0, 200, 100}, 200, 200},
      {true, {1000, 900, 400, 300}, {0, 0, 300, 200}, 980, 824},  // past right and bottom
      {false, {}, {0, 0, 2000, 1500}, 0, 0},                      // larger than the desktop
  };
  for (const auto& c : kCases) {
    auto owner = std::make_unique<kvndlg_dialog>();
    auto dlg = std::make_unique<kvndlg_dialog>();
    owner->rect = c.owner;
    dlg->parent = c.has_owner ? owner.get() : nullptr;
    dlg->rect = c.window;
    center_window(dlg.get());
    EXPECT_EQ(dlg->rect.x, c.x);
    EXPECT_EQ(dlg->rect.y, c.y);
    EXPECT_EQ(dlg->rect.w, c.window.w);
    EXPECT_EQ(dlg->rect.h, c.window.h);
  }
}

// ---- the small dialogs

TEST_F(WithPresenter, LoginShowsNobodyAsEmptyAndReturnsWhatWasTyped) {
  // An 8-byte password buffer holds seven characters and a NUL. The typed "muchtoolongpassword"
  // therefore comes back as "muchtoo".
  char login[8] = "nobody", password[8] = "old";
  g_script.dialogs.push_back([](kvndlg_dialog* d) {
    EXPECT_EQ(text(d, ID_LOGIN_NAME), "");
    EXPECT_EQ(text(d, ID_LOGIN_PASSWORD), "old");
    EXPECT_EQ(d->focus, ID_LOGIN_NAME);
    EXPECT_TRUE(kvndlg_type(d, ID_LOGIN_PASSWORD, "muchtoolongpassword"));
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDOK));
  });
  EXPECT_EQ(login_dialog_show(nullptr, login, sizeof login, password, sizeof password), KVNDLG_IDOK);
  EXPECT_STREQ(login, "");
  EXPECT_STREQ(password, "muchtoo");  // cut to the buffer, NUL included

  // After a cancel, the login must come back as it was, even though the user typed "dave".
  strcpy(login, "carol");
  g_script.dialogs.push_back([](kvndlg_dialog* d) {
    EXPECT_EQ(text(d, ID_LOGIN_NAME), "carol");
    kvndlg_type(d, ID_LOGIN_NAME, "dave");
    kvndlg_click(d, KVNDLG_IDCANCEL);
  });
  EXPECT_EQ(login_dialog_show(nullptr, login, sizeof login, password, sizeof password), KVNDLG_IDCANCEL);
  EXPECT_STREQ(login, "carol");
  // A user who closes the window cancels.
  EXPECT_EQ(login_dialog_show(nullptr, login, sizeof login, password, sizeof password), KVNDLG_IDCANCEL);
  EXPECT_EQ(g_script.shown, (std::vector<int>{101, 101, 101}));
}

TEST_F(WithPresenter, WithoutAPresenterNothingCanBeShown) {
  kvndlg_set_presenter(nullptr);
  char login[8] = "a", password[8] = "b";
  // With no presenter, the login dialog reports -1 and leaves its buffers alone. The yes/no/all
  // question falls back to Cancel, and a message box returns 0.
  EXPECT_EQ(login_dialog_show(nullptr, login, sizeof login, password, sizeof password), -1);
  EXPECT_EQ(ask_yes_no_all(nullptr, "text", "caption"), KVNDLG_IDCANCEL);
  EXPECT_EQ(kvndlg_message_box(nullptr, "t", "c", 0), 0);
  EXPECT_STREQ(login, "a");
}

TEST_F(WithPresenter, YesNoAllEndsWithTheButtonPressed) {
  // ID_ALL is cast to int so that every element of the list has the same type.
  for (int button : {KVNDLG_IDYES, KVNDLG_IDNO, int(ID_ALL), KVNDLG_IDCANCEL}) {
    g_script.dialogs.push_back([button](kvndlg_dialog* d) {
      EXPECT_STREQ(d->caption, "Question");
      EXPECT_EQ(text(d, ID_YNA_TEXT), "line one\nline two");
      // Laid out for the text in pixels: 230 + 24 units wide, 24 + 60 high.
      EXPECT_EQ(d->rect.w, 254 * KVNDLG_BASE_X / 4);
      EXPECT_EQ(d->rect.h, 84 * KVNDLG_BASE_Y / 8);
      EXPECT_TRUE(kvndlg_click(d, button));
    });
    EXPECT_EQ(ask_yes_no_all(nullptr, "line one\nline two", "Question"), button);
  }
}

// ---- with a started runtime (heap, files, driver-connect)

class Started : public WithPresenter {
 protected:
  // The peer site starts the runtime that driver-connect and the file helpers need. Each test also
  // gets its own temporary directory, which TearDown removes.
  void SetUp() override {
    WithPresenter::SetUp();
    site_ = std::make_unique<PeerSite>();
    ASSERT_TRUE(site_->ready());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &h_), SQL_SUCCESS);
    dir_ = kvntest::make_temp_dir("dlg");
  }
  void TearDown() override {
    // A connection is only disconnected when it has a session, so tests that never connected tear
    // down without an error.
    if (h_ && static_cast<msdrv_dbc*>(h_)->session) SQLDisconnect(h_);
    if (h_) SQLFreeHandle(SQL_HANDLE_DBC, h_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    kvntest::remove_tree(dir_);
    WithPresenter::TearDown();
  }
  bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  SQLRETURN connect(const std::string& in, SQLUSMALLINT mode) {
    SQLCHAR out[1024];
    SQLSMALLINT len = 0;
    return SQLDriverConnect(h_, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &len, mode);
  }
  std::string state() {
    SQLCHAR st[6] = {0}, msg[600];
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, h_, 1, st, &native, msg, sizeof msg, &n))) return "";
    return reinterpret_cast<char*>(st);
  }
  bool connected() { return static_cast<msdrv_dbc*>(h_)->session != nullptr; }
  std::unique_ptr<PeerSite> site_;
  SQLHENV env_ = nullptr;
  SQLHDBC h_ = nullptr;
  std::string dir_;
};

using Purge = Started;

TEST_F(Purge, AMissingFileIsCreatedEmptyWithoutAsking) {
  const std::string path = dir_ + "/trace.log";
  // A missing file is created empty. The only message is the "was purged" notice; no question is
  // asked.
  EXPECT_EQ(purge_trace_file(nullptr, nullptr, path.c_str()), 1);
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(g_script.boxes, (std::vector<std::string>{"Purge Trace File|Trace File '" + path + "' was purged."}));
}

TEST_F(Purge, ADirectoryIsRefusedAndAnAnswerOtherThanYesKeepsTheFile) {
  // A directory returns 0 after one message box. A file answered No or Cancel returns 1 and keeps
  // its content; only Yes empties it.
  EXPECT_EQ(purge_trace_file(nullptr, nullptr, dir_.c_str()), 0);
  ASSERT_EQ(g_script.boxes.size(), 1u);
  EXPECT_EQ(g_script.boxes[0], "Purge Trace File|Trace file '" + dir_ + "' is a directory.");
  const std::string path = dir_ + "/t.log";
  kvntest::write_file(path, "old lines\n");
  for (int answer : {KVNDLG_IDNO, KVNDLG_IDCANCEL}) {
    g_script.box_answers = {answer};
    EXPECT_EQ(purge_trace_file(nullptr, nullptr, path.c_str()), 1);
    EXPECT_EQ(kvntest::read_file(path), "old lines\n");
  }
  g_script.box_answers = {KVNDLG_IDYES};
  EXPECT_EQ(purge_trace_file(nullptr, nullptr, path.c_str()), 1);
  EXPECT_EQ(kvntest::read_file(path), "");
  // Headless: the question is not answered Yes, nothing is emptied.
  kvntest::write_file(path, "x");
  kvndlg_set_presenter(nullptr);
  // With no presenter, the message box returns 0, which is not Yes, so the file keeps its content.
  EXPECT_EQ(purge_trace_file(nullptr, nullptr, path.c_str()), 1);
  EXPECT_EQ(kvntest::read_file(path), "x");
}

TEST_F(Purge, OffersExactlyTheFilesTheTraceLogWrites) {
  const std::string path = dir_ + "/drv.log";
  // The name the trace log gives this connection's file.
  trace_set_file(static_cast<msdrv_dbc*>(h_), path.c_str(), 1);
  const std::string own = static_cast<msdrv_dbc*>(h_)->trace_file;
  trace_set_file(static_cast<msdrv_dbc*>(h_), nullptr, 0);
  // Only the names in traces may be offered for removal. Every name in others must survive every
  // answer.
  const std::vector<std::string> traces = {own, path + ".1a2b3c", path + ".ff"};
  const std::vector<std::string> others = {path + ".001", path + ".txt", path + ".1A", path + ".123456789",
                                           dir_ + "/other.log.ff"};
  auto make_all = [&] {
    for (const auto& f : traces) kvntest::write_file(f, "t");
    for (const auto& f : others) kvntest::write_file(f, "o");
  };
  make_all();
  // Yes to the first, then Cancel: the rest stay and no final message.
  g_script.box_answers = {KVNDLG_IDYES};
  int asked = 0;
  auto answer = [&](int a) {
    return [&asked, a](kvndlg_dialog* d) {
      asked++;
      EXPECT_NE(text(d, ID_YNA_TEXT).find("will be purged"), std::string::npos);
      kvndlg_click(d, a);
    };
  };
  // Yes removes the first trace file and Cancel stops the run, so two of the three remain. No
  // final "was purged" box is shown.
  g_script.dialogs = {answer(KVNDLG_IDYES), answer(KVNDLG_IDCANCEL)};
  kvntest::write_file(path, "main");
  EXPECT_EQ(purge_trace_file(nullptr, nullptr, path.c_str()), 1);
  EXPECT_EQ(asked, 2);
  int left = 0;
  for (const auto& f : traces) left += exists(f);
  EXPECT_EQ(left, 2);
  EXPECT_EQ(g_script.boxes.size(), 1u);  // only the first question, no "was purged"
  for (const auto& f : others) EXPECT_TRUE(exists(f)) << f;

  // All at the first question removes every one without asking again.
  make_all();
  asked = 0;
  g_script.boxes.clear();
  g_script.box_answers = {KVNDLG_IDYES};
  // All at the first question removes every trace file with no further dialog, and the final "was
  // purged" box follows.
  g_script.dialogs = {answer(ID_ALL)};
  EXPECT_EQ(purge_trace_file(nullptr, nullptr, path.c_str()), 1);
  EXPECT_EQ(asked, 1);
  for (const auto& f : traces) EXPECT_FALSE(exists(f)) << f;
  for (const auto& f : others) EXPECT_TRUE(exists(f)) << f;
  ASSERT_EQ(g_script.boxes.size(), 2u);
  EXPECT_NE(g_script.boxes[1].find("was purged"), std::string::npos);
}

TEST_F(Purge, BrowseStartsInTheTemporaryFolderOrTheFilesFolder) {
  char name[512] = "";
  g_script.save_name = dir_ + "/chosen.log";
  // With an empty name, the save dialog opens in the site's temporary folder, and the chosen path
  // is copied back.
  EXPECT_NE(browse_trace_file(nullptr, nullptr, name, sizeof name), 0);
  EXPECT_EQ(std::string(name), dir_ + "/chosen.log");
  EXPECT_EQ(g_script.save_folder, site_->dir().tmp());
  snprintf(name, sizeof name, "%s/sub/x.log", dir_.c_str());
  g_script.save_name.clear();
  // With a path given, the dialog opens in that path's folder. Cancelling returns 0 and leaves
  // name holding only the file part, "x.log".
  EXPECT_EQ(browse_trace_file(nullptr, nullptr, name, sizeof name), 0);
  EXPECT_EQ(g_script.save_folder, dir_ + "/sub");
  EXPECT_STREQ(name, "x.log");
}

// ---- the driver-connect prompt on its own

msdrv_connect_rec sample_record() {
  msdrv_connect_rec r;
  // Zeroing first also clears the padding. That lets the cancel test compare whole records with
  // memcmp.
  memset(&r, 0, sizeof r);
  init_connect_record(&r);
  snprintf(r.dsn, sizeof r.dsn, "kvnpeer");
  snprintf(r.server, sizeof r.server, "127.0.0.1");
  snprintf(r.port, sizeof r.port, "6322");
  snprintf(r.database, sizeof r.database, "kvn");
  snprintf(r.login, sizeof r.login, "alice");
  // The prompt test expects 7 to show as level "0". The cache sizes are in bytes, and 65536 is
  // shown as 64.
  r.trace_level = 7;
  r.cache_size = 65536;
  r.file_cache_size = 131072;
  r.btree_cache_size = 131072;
  return r;
}

TEST_F(Started, PromptCancelLeavesTheRecordAsItWas) {
  msdrv_connect_rec rec = sample_record();
  const msdrv_connect_rec before = rec;
  g_script.save_name = "/tmp/elsewhere.log";
  g_script.dialogs.push_back([](kvndlg_dialog* d) {
    kvndlg_type(d, ID_SERVER, "10.0.0.1");
    kvndlg_type(d, ID_TRACE_FILE, "/tmp/t.log");
    kvndlg_click(d, ID_BROWSE);
    // The Advanced button is sent as a raw command so that expanding the dialog is part of what
    // Cancel must undo.
    d->proc(d, KVNDLG_WM_COMMAND, KVNDLG_MAKEWPARAM(ID_ADVANCED, KVNDLG_BN_CLICKED), 0);
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDCANCEL));
  });
  EXPECT_EQ(show_connect_dialog(nullptr, &rec), KVNDLG_IDCANCEL);
  EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
}

TEST_F(Started, PromptShowsTheRecordAndOkHandsItBack) {
  msdrv_connect_rec rec = sample_record();
  rec.login[0] = 0;
  char user[64] = "";
  uint32_t size = sizeof user;
  msos_getusername(user, &size);
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    EXPECT_STREQ(d->caption, "Korvane ODBC Driver Connect");
    EXPECT_EQ(text(d, ID_UID_LABEL), "Login");
    EXPECT_EQ(text(d, ID_AUTH_GROUP), "Connection Authorization");
    // An empty login is filled with the operating-system user name obtained above.
    EXPECT_EQ(text(d, ID_UID), user);         // an empty login shows the user's name
    EXPECT_EQ(text(d, ID_TRACE_LEVEL), "0");  // 7 is no level
    EXPECT_EQ(text(d, ID_CACHE_SIZE), "64");
    EXPECT_FALSE(kvndlg_reachable(d, ID_DSN));
    EXPECT_FALSE(kvndlg_reachable(d, ID_TEST));
    // Blank login: OK cannot be pressed.
    EXPECT_TRUE(kvndlg_type(d, ID_UID, "  "));
    // A login of spaces counts as blank, so the OK click is refused.
    EXPECT_FALSE(kvndlg_click(d, KVNDLG_IDOK));
    EXPECT_TRUE(kvndlg_type(d, ID_UID, "bob"));
    // A trace file turns an unset level into 1.
    EXPECT_FALSE(kvndlg_reachable(d, ID_TRACE_LEVEL));
    EXPECT_TRUE(kvndlg_type(d, ID_TRACE_FILE, "/tmp/p.log"));
    EXPECT_EQ(text(d, ID_TRACE_LEVEL), "1");
    EXPECT_TRUE(kvndlg_type(d, ID_TRACE_FILE, ""));
    EXPECT_EQ(text(d, ID_TRACE_LEVEL), "0");
    kvndlg_type(d, ID_TRACE_FILE, "/tmp/p.log");
    kvndlg_type(d, ID_PWD, "secret");
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDOK));
  });
  EXPECT_EQ(show_connect_dialog(nullptr, &rec), KVNDLG_IDOK);
  EXPECT_STREQ(rec.login, "bob");
  EXPECT_STREQ(rec.password, "secret");
  EXPECT_STREQ(rec.trace_file, "/tmp/p.log");
  EXPECT_EQ(rec.trace_level, 1);
  // OK also sets the ODBC version 3.51 and level 2 in the record, none of which the user typed.
  EXPECT_EQ(rec.odbc_major, 3);
  EXPECT_EQ(rec.odbc_minor, 51);
  EXPECT_EQ(rec.odbc_level, 2);
  EXPECT_EQ(rec.cache_size, 65536);
}

TEST_F(Started, PromptExpandsAndCollapses) {
  msdrv_connect_rec rec = sample_record();
  g_script.dialogs.push_back([](kvndlg_dialog* d) {
    const int collapsed = d->rect.h;
    // The dialog opens collapsed to 188 units, and the Advanced button grows it to the template's
    // full 192.
    EXPECT_EQ(collapsed, 188 * KVNDLG_BASE_Y / 8);
    EXPECT_FALSE(kvndlg_is_enabled(d, ID_CACHE_SIZE));
    d->proc(d, KVNDLG_WM_COMMAND, KVNDLG_MAKEWPARAM(ID_ADVANCED, KVNDLG_BN_CLICKED), 0);
    EXPECT_EQ(d->rect.h, 192 * KVNDLG_BASE_Y / 8);
    EXPECT_EQ(text(d, ID_ADVANCED), "<< General");
    EXPECT_TRUE(kvndlg_is_enabled(d, ID_CACHE_SIZE));
    EXPECT_TRUE(kvndlg_is_enabled(d, ID_SELECT));
    kvndlg_set_text(d, ID_CACHE_SIZE, "not a number");
    kvndlg_set_text(d, ID_FILE_CACHE, "256");
    d->proc(d, KVNDLG_WM_COMMAND, KVNDLG_MAKEWPARAM(ID_ADVANCED, KVNDLG_BN_CLICKED), 0);
    EXPECT_EQ(d->rect.h, collapsed);
    EXPECT_EQ(text(d, ID_ADVANCED), "Advanced >>");
    kvndlg_click(d, KVNDLG_IDOK);
  });
  EXPECT_EQ(show_connect_dialog(nullptr, &rec), KVNDLG_IDOK);
  // A field that isn't a number keeps the record's value. The file cache is typed in kilobytes and
  // stored in bytes: 256 becomes 262144.
  EXPECT_EQ(rec.cache_size, 65536);  // not a number: kept
  EXPECT_EQ(rec.file_cache_size, 256 * 1024);
}

// ---- driver-connect's completion modes through the host

TEST_F(Started, PromptModeShowsThePromptAndConnectsWithWhatWasTyped) {
  g_script.dialogs.push_back([](kvndlg_dialog* d) {
    EXPECT_EQ(d->tpl->resource, 107);
    EXPECT_EQ(text(d, ID_DSN), "kvnpeer");
    EXPECT_EQ(text(d, ID_DATABASE), "kvn");
    kvndlg_type(d, ID_UID, "alice");
    kvndlg_type(d, ID_PWD, "pw1");
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDOK));
  });
  // The prompt mode always shows the setup dialog (107), filled from the DSN, even though the text
  // only names a DSN.
  EXPECT_EQ(connect("DSN=kvnpeer", SQL_DRIVER_PROMPT), SQL_SUCCESS) << state();
  EXPECT_TRUE(connected());
  EXPECT_EQ(g_script.shown, std::vector<int>{107});
}

// SQL_DRIVER_COMPLETE with every key connects without a dialog. With only the password missing, it
// shows the small login dialog (101). A data source without a database opens the setup dialog
// (107). Closing that dialog gives SQL_NO_DATA, and SQL_DRIVER_NOPROMPT with a missing password
// fails without a dialog.
TEST_F(Started, CompletionModesAskOnlyWhatIsMissing) {
  const struct {
    const char* in;
    SQLUSMALLINT mode;
    std::vector<Handler> user;
    SQLRETURN rc;
    std::vector<int> shown;
  } kCases[] = {
      {"DSN=kvnpeer;UID=alice;PWD=pw1", SQL_DRIVER_COMPLETE, {}, SQL_SUCCESS, {}},
      {"DSN=kvnpeer;UID=alice",
       SQL_DRIVER_COMPLETE,
       {[](kvndlg_dialog* d) {
         EXPECT_EQ(text(d, ID_LOGIN_NAME), "alice");
         kvndlg_type(d, ID_LOGIN_PASSWORD, "pw1");
         kvndlg_click(d, KVNDLG_IDOK);
       }},
       SQL_SUCCESS,
       {101}},
      {"DSN=kvnpeer_nodb;UID=alice;PWD=pw1",
       SQL_DRIVER_COMPLETE_REQUIRED,
       {[](kvndlg_dialog* d) {
         kvndlg_type(d, ID_DATABASE, "kvn");
         kvndlg_click(d, KVNDLG_IDOK);
       }},
       SQL_SUCCESS,
       {107}},
      {"DSN=kvnpeer_nodb;UID=alice;PWD=pw1", SQL_DRIVER_COMPLETE, {}, SQL_NO_DATA, {107}},  // closed
      {"DSN=kvnpeer;UID=alice", SQL_DRIVER_NOPROMPT, {}, SQL_ERROR, {}},
  };
  for (const auto& c : kCases) {
    g_script.shown.clear();
    g_script.dialogs.assign(c.user.begin(), c.user.end());
    EXPECT_EQ(connect(c.in, c.mode), c.rc) << c.in << " " << state();
    EXPECT_EQ(g_script.shown, c.shown) << c.in;
    // Each case must start unconnected, so a successful connection is closed before the next one.
    if (connected()) SQLDisconnect(h_);
  }
}

TEST_F(Started, WithoutAPresenterDriverConnectTakesTheNoDialogPath) {
  kvndlg_set_presenter(nullptr);
  EXPECT_EQ(connect("DSN=kvnpeer;UID=alice;PWD=pw1", SQL_DRIVER_PROMPT), SQL_SUCCESS) << state();
  SQLDisconnect(h_);
  // Without a presenter, completing a missing password can't prompt, and the call fails with
  // IM008.
  EXPECT_EQ(connect("DSN=kvnpeer;UID=alice", SQL_DRIVER_COMPLETE), SQL_ERROR);
  EXPECT_EQ(state(), "IM008");
}

// ---- the setup dialog behind ConfigDSN

class Setup : public Started {
 protected:
  void SetUp() override {
    Started::SetUp();
    // The system and user ini files are redirected into the test directory. XDG_CONFIG_HOME places
    // the key file under dir_/home, where a later test changes its mode. The driver path in
    // odbcinst.ini is never loaded.
    odbc_ = dir_ + "/odbc";
    mkdir(odbc_.c_str(), 0700);
    kvntest::write_file(odbc_ + "/odbcinst.ini", "[KVN Test Driver]\nDriver=/nonexistent/libkvn.so\n");
    kvntest::write_file(odbc_ + "/odbc.ini", "");
    kvntest::write_file(odbc_ + "/user.ini", "");
    setenv("ODBCSYSINI", odbc_.c_str(), 1);
    setenv("ODBCINI", (odbc_ + "/user.ini").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/home").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    Started::TearDown();
  }
  bool config(WORD request, const std::string& attrs) {
    // A non-null pointer is passed as the parent window.
    return ConfigDSN(reinterpret_cast<HWND>(this), request, "KVN Test Driver", attrs.c_str());
  }
  std::string ini() { return kvntest::read_file(odbc_ + "/user.ini"); }
  std::string port() { return std::to_string(site_->peer().port()); }
  void fill(kvndlg_dialog* d) {
    kvndlg_type(d, ID_SERVER, "127.0.0.1");
    kvndlg_type(d, ID_PORT, port().c_str());
    kvndlg_type(d, ID_DATABASE, "kvn");
    kvndlg_type(d, ID_UID, "alice");
    kvndlg_type(d, ID_PWD, "pw1");
  }
  std::string odbc_;
};

// For example, "DSN=a;X=b" becomes "DSN=a\0X=b\0\0", the NUL-separated, double-NUL-ended form
// ConfigDSN reads.
std::string A(const std::string& pairs) {  // "a=b;c=d" as an attribute list
  std::string s;
  for (char c : pairs) s += c == ';' ? '\0' : c;
  return s + '\0' + '\0';
}

TEST_F(Setup, AddThroughTheDialogWritesEveryKeyWithThePasswordSealed) {
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    EXPECT_STREQ(d->caption, "Data Source Name Setup");
    EXPECT_EQ(text(d, ID_DSN), "dlg1");
    EXPECT_EQ(text(d, ID_PORT), "61461");
    // OK is refused until there is enough to connect to. Typing a trace file sets its level to 1,
    // as in the prompt.
    EXPECT_FALSE(kvndlg_click(d, KVNDLG_IDOK));  // nothing to connect to yet
    fill(d);
    kvndlg_type(d, ID_TRACE_FILE, (dir_ + "/s.log").c_str());
    EXPECT_EQ(text(d, ID_TRACE_LEVEL), "1");
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDOK));
  });
  EXPECT_TRUE(config(ODBC_ADD_DSN, A("DSN=dlg1")));
  const std::string s = ini();
  EXPECT_NE(s.find("[dlg1]"), std::string::npos) << s;
  EXPECT_NE(s.find("Database"), std::string::npos);
  EXPECT_NE(s.find("Description"), std::string::npos);  // empty values are written too
  EXPECT_NE(s.find("ODBCVERSION"), std::string::npos);
  EXPECT_NE(s.find("03.51"), std::string::npos);
  // The stored password carries the sealed form's prefix, and the clear "pw1" never appears as a
  // value. The connection test's scratch data source must not be left in the file.
  EXPECT_NE(s.find("kvnpw1:"), std::string::npos);
  EXPECT_EQ(s.find("pw1\n"), std::string::npos);
  EXPECT_EQ(s.find("__Korvane_testing_dsn__"), std::string::npos);
  // The driver connects with the stored default login.
  EXPECT_EQ(connect("DSN=dlg1", SQL_DRIVER_NOPROMPT), SQL_SUCCESS) << state();
}

TEST_F(Setup, ConfigureShowsTheStoredPasswordInClearAndRenameRemovesTheOldName) {
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    fill(d);
    kvndlg_click(d, KVNDLG_IDOK);
  });
  ASSERT_TRUE(config(ODBC_ADD_DSN, A("DSN=old1")));
  const std::string sealed_before = ini();
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    // Configure opens the sealed password back into clear text. Renaming the DSN removes the old
    // section and writes the new one.
    EXPECT_EQ(text(d, ID_PWD), "pw1");  // opened, not the sealed text
    EXPECT_EQ(text(d, ID_DATABASE), "kvn");
    EXPECT_TRUE(kvndlg_type(d, ID_DSN, "new1"));
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDOK));
  });
  EXPECT_TRUE(config(ODBC_CONFIG_DSN, A("DSN=old1")));
  const std::string s = ini();
  EXPECT_EQ(s.find("[old1]"), std::string::npos) << s;
  EXPECT_NE(s.find("[new1]"), std::string::npos);
  EXPECT_EQ(connect("DSN=new1", SQL_DRIVER_NOPROMPT), SQL_SUCCESS) << state();
}

TEST_F(Setup, CancelAndNoPresenterWriteNothing) {
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    fill(d);
    kvndlg_click(d, KVNDLG_IDCANCEL);
  });
  EXPECT_FALSE(config(ODBC_ADD_DSN, A("DSN=c1")));
  kvndlg_set_presenter(nullptr);
  EXPECT_FALSE(config(ODBC_ADD_DSN, A("DSN=c2")));
  EXPECT_EQ(ini().find("[c"), std::string::npos) << ini();
}

TEST_F(Setup, TheDefaultDataSourceKeepsItsNameAndANewOneGetsThePortShown) {
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    // The Default data source's name can't be typed over. Its untouched port field writes the
    // shown 61461.
    EXPECT_FALSE(kvndlg_type(d, ID_DSN, "other"));
    kvndlg_type(d, ID_SERVER, "127.0.0.1");
    kvndlg_type(d, ID_DATABASE, "kvn");
    kvndlg_click(d, KVNDLG_IDOK);
  });
  EXPECT_TRUE(config(ODBC_ADD_DSN, A("DSN=Default")));
  const std::string s = ini();
  EXPECT_NE(s.find("[Default]"), std::string::npos);
  EXPECT_EQ(s.find("[other]"), std::string::npos);
  EXPECT_NE(s.find("Port=61461"), std::string::npos) << s;
}

TEST_F(Setup, AFailedWriteKeepsTheOldDefinitionAndReportsFailure) {
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    fill(d);
    kvndlg_click(d, KVNDLG_IDOK);
  });
  ASSERT_TRUE(config(ODBC_ADD_DSN, A("DSN=keep1")));
  const std::string before = ini();
  // A key file others can read is refused: the password cannot be sealed.
  chmod((dir_ + "/home/kvn/userkey").c_str(), 0644);
  g_script.boxes.clear();
  // A stored password that cannot be opened is not shown, and not lost by a change.
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    // The stored password can't be opened, so it is shown empty. Saving other changes still keeps
    // the stored DefaultPwd bytes, compared over 60 characters.
    EXPECT_EQ(text(d, ID_PWD), "");
    kvndlg_type(d, ID_DESCRIPTION, "first change");
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDOK));
  });
  EXPECT_TRUE(config(ODBC_CONFIG_DSN, A("DSN=keep1")));
  const std::string changed = ini();
  EXPECT_NE(changed.find("first change"), std::string::npos);
  EXPECT_EQ(before.substr(before.find("DefaultPwd"), 60), changed.substr(changed.find("DefaultPwd"), 60));
  // A new password cannot be sealed now: the write fails and the definition stays as it was.
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    kvndlg_type(d, ID_DESCRIPTION, "second change");
    kvndlg_type(d, ID_PWD, "newpw");
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDOK));
  });
  // A new password that can't be sealed makes ConfigDSN fail and show a message. The ini file
  // stays exactly as it was after the first change.
  EXPECT_FALSE(config(ODBC_CONFIG_DSN, A("DSN=keep1")));
  EXPECT_FALSE(g_script.boxes.empty());
  const std::string after = ini();
  EXPECT_EQ(after.find("second change"), std::string::npos) << after;
  EXPECT_EQ(after.find("newpw"), std::string::npos) << after;
  EXPECT_EQ(after, changed);
}

TEST_F(Setup, WithoutPermissionAddingFailsWithoutOpeningTheDialog) {
  // The data sources live where nothing can be written: under a plain file.
  kvntest::write_file(dir_ + "/plain", "");
  // Both ini paths lie under a regular file, so nothing can be created there. ConfigDSN fails
  // before any dialog, with a box titled "No permission to add DSN".
  setenv("ODBCINI", (dir_ + "/plain/user.ini").c_str(), 1);
  setenv("ODBCSYSINI", (dir_ + "/plain").c_str(), 1);
  EXPECT_FALSE(config(ODBC_ADD_DSN, A("DSN=ro2")));
  EXPECT_TRUE(g_script.shown.empty());
  int titled = 0;
  for (const auto& b : g_script.boxes) titled += b.rfind("No permission to add DSN|", 0) == 0;
  EXPECT_GT(titled, 0) << testing::PrintToString(g_script.boxes);
}

TEST_F(Setup, TestButtonConnectsWithTheTypedLogin) {
  g_script.dialogs.push_back([&](kvndlg_dialog* d) {
    fill(d);
    EXPECT_TRUE(kvndlg_click(d, ID_TEST));
    // The first test connects with the typed login and reports success. The wrong password reports
    // a failure containing "SQLConnect fails".
    kvndlg_type(d, ID_PWD, "wrong");
    EXPECT_TRUE(kvndlg_click(d, ID_TEST));
    // Without a login driver-connect asks for one; cancelling it shows nothing.
    kvndlg_type(d, ID_UID, "");
    // The login dialog opens inside this click, while the setup dialog's handler is still running.
    // Its handler must therefore be at the front of the queue.
    g_script.dialogs.push_front([](kvndlg_dialog* login) { kvndlg_click(login, KVNDLG_IDCANCEL); });
    EXPECT_TRUE(kvndlg_click(d, ID_TEST));
    kvndlg_click(d, KVNDLG_IDCANCEL);
  });
  // Cancelling the setup dialog after the tests returns false. Exactly two boxes remain, because
  // the cancelled login adds none.
  EXPECT_FALSE(config(ODBC_ADD_DSN, A("DSN=t1")));
  EXPECT_EQ(g_script.shown, (std::vector<int>{107, 101}));
  ASSERT_EQ(g_script.boxes.size(), 2u);
  EXPECT_EQ(g_script.boxes[0], "DSN Connection test|Test connection to DSN 't1' is success.");
  EXPECT_NE(g_script.boxes[1].find("SQLConnect fails"), std::string::npos) << g_script.boxes[1];
  EXPECT_EQ(ini().find("__Korvane_testing_dsn__"), std::string::npos);
}

}  // namespace drv_core_dialogs_test
