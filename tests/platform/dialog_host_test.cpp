// The in-memory dialog host: what a user can reach (hidden, disabled, below the dialog's
// height, wrong kind), typing limits and notifications in the Win32 message shape, a
// presenter that leaves the dialog open, owners, and headless refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dialog_host.h"

namespace dialog_host_test {

// Item 10 is the only edit a user can type into at first: 11 is disabled, 12 hidden, 13 starts at
// y 300 while the template is 100 high, and 20 is a label.
constexpr kvndlg_item kItems[] = {
    {10, KVNDLG_EDIT, "start", 5, 5, 50, 12, 0},
    {11, KVNDLG_EDIT, "", 5, 20, 50, 12, KVNDLG_S_DISABLED},
    {12, KVNDLG_EDIT, "", 5, 35, 50, 12, KVNDLG_S_HIDDEN},
    {13, KVNDLG_EDIT, "", 5, 300, 50, 12, 0},  // below the dialog
    {14, KVNDLG_LIST, "", 5, 50, 50, 40, 0},
    {KVNDLG_IDOK, KVNDLG_BUTTON, "OK", 60, 5, 40, 14, 0},
    {20, KVNDLG_LABEL, "label", 60, 25, 40, 10, 0},
};
// The test below expects the width 120 and height 100 to become pixels as 120 * KVNDLG_BASE_X / 4
// and 100 * KVNDLG_BASE_Y / 8.
constexpr kvndlg_template kTemplate = {900, 1033, 0, "Host test", "MS Sans Serif", 8, 120, 100, kItems, 7};

// proc and present are plain function pointers, so they reach each test's state only through the
// global g_log.
struct Log {
  std::vector<std::string> messages;
  std::function<void(kvndlg_dialog*)> user;
};
Log g_log;

// On init the last run argument arrives as l, so run(..., 7) logs "init 7". Each command logs
// low:high word, for example "10:768" for a change to edit 10 and "14:1" for a list choice.
intptr_t proc(kvndlg_dialog* d, uint32_t msg, uintptr_t w, intptr_t l) {
  if (msg == KVNDLG_WM_INITDIALOG) {
    g_log.messages.push_back("init " + std::to_string(l));
    kvndlg_list_add(d, 14, "a");
    kvndlg_list_add(d, 14, "b");
    // With a limit of 4 characters, typing "abcdefgh" leaves "abcd".
    kvndlg_set_limit(d, 10, 4);
    return 1;
  }
  if (msg == KVNDLG_WM_COMMAND) {
    g_log.messages.push_back(std::to_string(KVNDLG_LOWORD(w)) + ":" + std::to_string(KVNDLG_HIWORD(w)));
    // Ending with 42 is what lets the first test tell that OK went through proc.
    if (KVNDLG_LOWORD(w) == KVNDLG_IDOK) kvndlg_end(d, 42);
    if (KVNDLG_LOWORD(w) == KVNDLG_IDCANCEL) kvndlg_end(d, KVNDLG_IDCANCEL);
  }
  return 0;
}

void present(void*, kvndlg_dialog* d) {
  if (g_log.user) g_log.user(d);
}
// Only the show hook is set, and it runs the test's user action if there is one.
const kvndlg_presenter kPresenter = {nullptr, present, nullptr, nullptr, nullptr};

class Host : public testing::Test {
 protected:
  void SetUp() override {
    // Resetting g_log keeps one test's log and user action out of the next.
    g_log = Log{};
    kvndlg_set_presenter(&kPresenter);
  }
  // Unsetting the presenter leaves later tests headless.
  void TearDown() override { kvndlg_set_presenter(nullptr); }
};

TEST_F(Host, UserActionsReachOnlyWhatIsShownAndEnabled) {
  g_log.user = [](kvndlg_dialog* d) {
    EXPECT_STREQ(d->caption, "Host test");
    EXPECT_EQ(d->rect.w, 120 * KVNDLG_BASE_X / 4);
    EXPECT_EQ(d->rect.h, 100 * KVNDLG_BASE_Y / 8);
    EXPECT_TRUE(kvndlg_type(d, 10, "abcdefgh"));
    EXPECT_STREQ(kvndlg_text(d, 10), "abcd");  // the limit counts characters
    EXPECT_TRUE(kvndlg_type(d, 10, "日本語テキスト"));
    EXPECT_STREQ(kvndlg_text(d, 10), "日本語テ");
    EXPECT_FALSE(kvndlg_type(d, 11, "x"));  // disabled
    EXPECT_FALSE(kvndlg_type(d, 12, "x"));  // hidden
    EXPECT_FALSE(kvndlg_type(d, 13, "x"));  // below the dialog
    EXPECT_FALSE(kvndlg_type(d, 20, "x"));  // a label
    EXPECT_FALSE(kvndlg_click(d, 10));      // not a button
    EXPECT_FALSE(kvndlg_choose(d, 14, 2));  // no such item
    EXPECT_TRUE(kvndlg_choose(d, 14, 1));
    EXPECT_STREQ(kvndlg_text(d, 14), "b");
    kvndlg_move(d, d->rect.x, d->rect.y, d->rect.w, 400 * KVNDLG_BASE_Y / 8);
    EXPECT_TRUE(kvndlg_type(d, 13, "x"));  // reachable once the dialog is tall enough
    EXPECT_TRUE(kvndlg_click(d, KVNDLG_IDOK));
    EXPECT_FALSE(kvndlg_click(d, KVNDLG_IDOK));  // ended
  };
  EXPECT_EQ(kvndlg_run(&kTemplate, nullptr, proc, 7), 42);
  // Only the actions that succeeded are logged. That is two typings, the list choice, the late
  // typing into 13, and OK.
  EXPECT_EQ(g_log.messages, (std::vector<std::string>{"init 7", "10:768", "10:768", "14:1", "13:768", "1:0"}));
}

TEST_F(Host, ALeftOpenDialogIsClosedAsCancel) {
  EXPECT_EQ(kvndlg_run(&kTemplate, nullptr, proc, 0), KVNDLG_IDCANCEL);
  // With no user action the host sends a command with low word 2, and proc ends the dialog with
  // KVNDLG_IDCANCEL.
  EXPECT_EQ(g_log.messages.back(), "2:0");
}

TEST_F(Host, NestedDialogsKnowTheirOwner) {
  kvndlg_dialog* outer = nullptr;
  g_log.user = [&](kvndlg_dialog* d) {
    if (!outer) {
      outer = d;
      EXPECT_EQ(d->parent, nullptr);  // an owner the host does not know
      // The inner dialog has no one to close it, so it ends as cancel. The outer one then ends
      // with 5, which the outer run returns.
      kvndlg_run(&kTemplate, d, proc, 1);
      kvndlg_end(d, 5);
    } else {
      EXPECT_EQ(d->parent, outer);
      EXPECT_EQ(kvndlg_owner_rect(d).w, outer->rect.w);
    }
  };
  int not_a_window = 0;
  EXPECT_EQ(kvndlg_run(&kTemplate, &not_a_window, proc, 0), 5);
}

TEST_F(Host, HeadlessOrBrokenRequestsCannotBeShown) {
  EXPECT_EQ(kvndlg_run(nullptr, nullptr, proc, 0), -1);
  EXPECT_EQ(kvndlg_run(&kTemplate, nullptr, nullptr, 0), -1);
  kvndlg_set_presenter(nullptr);
  EXPECT_EQ(kvndlg_run(&kTemplate, nullptr, proc, 0), -1);
  // Without a presenter, the file and message dialogs also return 0.
  EXPECT_TRUE(g_log.messages.empty());  // no WM_INITDIALOG either
  char name[8] = "x";
  EXPECT_EQ(kvndlg_save_file(nullptr, "t", "/tmp", name, sizeof name), 0);
  EXPECT_EQ(kvndlg_message_box(nullptr, "t", "c", 0), 0);
}

}  // namespace dialog_host_test
