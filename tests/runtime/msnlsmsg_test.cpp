// The message catalogue: language names, lookup order over built-in tables and message
// files, the file format's edge cases, the text ring, clients and stack printing.
#include <gtest/gtest.h>

#include <string>

#include "kvn/mserror.h"
#include "kvn/msnls_builtin.h"
#include "kvn/msnlsmsg.h"
#include "kvn/msvars.h"
#include "kvntest.h"
#include "rt_fixture.h"

namespace msnlsmsg_test {

// Maps null to "(null)" so that missing texts can be compared and printed like any other string.
std::string str(const char* s) { return s ? s : "(null)"; }

// Only the leading part of the name counts: "fr.x_y" gives 1 and "x.fr_y" gives 0. Names match in
// any letter case. Unknown languages such as "de_DE" or "primary" give 0, the same id as English.
// Null and empty names also give 0.
TEST(Catalogue, LanguageNameToId) {
  struct Case {
    const char* name;
    int32_t id;
  };
  const Case cases[] = {
      {nullptr, 0},  {"", 0},       {"ja_JP.SJIS", 4},  {"japanese", 4},    {"JAPANESE", 4},
      {"fr_FR", 1},  {"C", 0},      {"C.UTF-8", 0},     {"en_US.UTF-8", 0}, {"zh_CN.UTF-8", 2},
      {"zh_TW", 2},  {"de_DE", 0},  {"fr_FR.UTF-8", 1}, {"de_DE.UTF-8", 0}, {"zh_TW.Big5", 2},
      {"fr.x_y", 1}, {"x.fr_y", 0}, {"ja", 4},          {"chinese", 2},     {"primary", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(msnlsmsg_lang_id(c.name), c.id) << str(c.name);
}

// The number of entries in each built-in table; a table that gains or loses a text fails here.
TEST(Catalogue, BuiltInTablesHoldTheirIds) {
  EXPECT_EQ(msnls_builtin_en_count, 193);
  EXPECT_EQ(msnls_builtin_ja_count, 191);
  EXPECT_EQ(msnls_builtin_zh_count, 174);
}

// Runs in a child because it changes the environment and the runtime's state. Before the runtime
// starts, only built-in texts answer. The language is taken from the runtime's environment copy,
// which msvars_envinit refreshes, so changing LANG alone has no effect. An id with no built-in
// text (19001) gives null, and msnlsmsg_lang stays null without a started catalogue.
TEST(Catalogue, BeforeStartOnlyBuiltInTextsAnswer) {
  auto r = kvntest::run_in_child([] {
    unsetenv("MSLANG");
    setenv("LANG", "C", 1);
    if (str(msnlsmsg_text(16007, nullptr)) != "space limitation is reached") return 1;
    // The language comes from the runtime's view of the environment, not the live one.
    setenv("LANG", "ja_JP.UTF-8", 1);
    if (str(msnlsmsg_text(16007, nullptr)) != "space limitation is reached") return 5;
    msvars_envinit();
    const char* ja = msnlsmsg_text(16007, nullptr);
    if (!ja || std::string(ja) == "space limitation is reached") return 2;
    if (msnlsmsg_text(19001, nullptr) != nullptr) return 3;
    if (msnlsmsg_lang() != nullptr) return 4;
    msvars_envend();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

// Each case runs in its own child with an installed directory and its own LANG. A client looks up
// its own language first and then the English catalogue, whatever the process language. An id
// found nowhere gives the not-found text rather than null.
TEST(Catalogue, ClientsFallBackToTheEnglishCatalogue) {
  struct Case {
    const char* process_lang;
    const char* client_lang;
    int32_t id;
    const char* text;
  };
  const char* server_block = "server %s: no block of that name in the server configuration file";
  const Case cases[] = {
      {"C", "french", 17101, server_block},  // empty French file, then utf8_en
      {"fr_FR.UTF-8", "french", 17101, server_block},
      {"C", "french", 16007, "space limitation is reached"},
      {"C", "english", 17101, server_block},
      {"fr_FR.UTF-8", "english", 17101, server_block},
      {"C", "french", 17999, "message id 17999 not found in NLS file"},
  };
  for (const Case& c : cases) {
    auto r = kvntest::run_in_child([&] {
      kvntest::InstallDir dir;
      setenv("LANG", c.process_lang, 1);
      rttest::Started rt{rttest::UseEnvironment{}};
      if (!rt.ok()) return 1;
      // '|' is the separator that msnlsmsg_error_msg_all puts between frames for this client, as
      // the frames test shows.
      msnlsmsg_client* client = msnlsmsg_init_client(c.client_lang, '|');
      if (!client) return 2;
      std::string got = str(msnlsmsg_str_real(c.id, client));
      msnlsmsg_end_client(client);
      printf("%s", got.c_str());
      return got == c.text ? 0 : 3;
    });
    EXPECT_EQ(r.exit_code, 0) << c.process_lang << " " << c.client_lang << " " << c.id << ": " << r.out;
  }
}

// Under a Japanese start, 16007 answers with a text that differs from the English one. 16490, with
// no Japanese text, falls back to the English file.
TEST(Catalogue, JapaneseStartFallsBackToEnglishForMissingIds) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    setenv("LANG", "ja_JP.UTF-8", 1);
    rttest::Started rt{rttest::UseEnvironment{}};
    if (!rt.ok()) return 1;
    if (str(msnlsmsg_lang()) != "japanese") return 2;
    std::string t = str(msnlsmsg_str_real(16007, nullptr));
    if (t == "space limitation is reached" || t == "(null)") return 3;
    if (str(msnlsmsg_str_real(16490, nullptr)) != "cannot remove directory '%s'") return 4;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Removing the English file makes the start fail even though the Japanese file is present.
TEST(Catalogue, StartNeedsBothTheLanguageFileAndTheEnglishFile) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    setenv("LANG", "ja_JP.UTF-8", 1);
    unlink((dir.nls() + "utf8_en").c_str());
    rttest::Started rt{rttest::UseEnvironment{}};
    printf("%s", rt.failure().c_str());
    return rt.ok() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  // The cause names the missing English file (the text itself is Japanese here).
  EXPECT_NE(r.out.find("/nls/utf8_en'"), std::string::npos) << r.out;
}

// A started runtime whose catalogue files are one of the generated test files.
int with_test_file(const std::string& name, const std::function<int()>& fn) {
  kvntest::InstallDir dir;
  setenv("MSNLSFILE", (kvntest::broken_nls_dir() + "/" + name + "_").c_str(), 1);
  rttest::Started rt{rttest::UseEnvironment{}};
  if (!rt.ok()) {
    printf("start failed: %s\n", rt.failure().c_str());
    return 100;
  }
  return fn();
}

// 10001 and 10003 come from the generated file. The 3000-byte text must come back whole, and the
// title says it crosses KiB boundaries. A missing id also leaves error 16208 set.
TEST(Catalogue, FileTextsAreFoundAcrossKiBBoundaries) {
  auto r = kvntest::run_in_child([] {
    return with_test_file("ok_small", [] {
      std::string first = str(msnlsmsg_str_real(10001, nullptr));
      if (first != "first test message") {
        fprintf(stderr, "got: %s\n", first.c_str());
        return 1;
      }
      const char* long_text = msnlsmsg_str_real(10003, nullptr);
      if (!long_text || std::string(long_text).size() != 3000) return 2;
      // Built-in texts still win for the runtime's own ids.
      if (str(msnlsmsg_str_real(16007, nullptr)) != "space limitation is reached") return 3;
      // A missing id answers with the not-found message.
      if (str(msnlsmsg_str_real(10099, nullptr)) != "message id 10099 not found in NLS file") return 4;
      // The not-found answer leaves its own error id behind.
      if (mserror_geterr_id() != 16208) return 5;
      return 0;
    });
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Each defective header makes the start fail. The failure text is "NLS file error" on one line,
// followed by the reason.
TEST(Catalogue, BrokenHeadersFailTheStartWithTheirReason) {
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"broken_magic", "NLS file does not have the proper format"},
      {"broken_version_old", "NLS file version is not supported"},
      {"broken_version_below", "NLS file version is not supported"},
      {"broken_version_new", "NLS file version is not supported"},
      {"broken_version_minor", "NLS file version is not supported"},
      {"broken_short_header", "cannot read NLS file header"},
      {"broken_empty", "cannot read NLS file header"},
      {"broken_bucket_count0", "NLS file does not have the proper format"},
      {"broken_bucket_size0", "NLS file does not have the proper format"},
      {"broken_bucket_oversize", "NLS file does not have the proper format"},
      {"broken_bucket_huge", "NLS file does not have the proper format"},
  };
  for (const auto& c : cases) {
    auto r = kvntest::run_in_child([&] {
      kvntest::InstallDir dir;
      setenv("MSNLSFILE", (kvntest::broken_nls_dir() + "/" + c.file + "_").c_str(), 1);
      rttest::Started rt{rttest::UseEnvironment{}};
      printf("%s", rt.failure().c_str());
      return rt.ok() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << c.file;
    EXPECT_EQ(r.out, std::string("NLS file error\n") + c.reason) << c.file;
  }
}

// Damaged file bodies must make lookups return the not-found text rather than crash. For
// broken_no_nul, only a clean return is required, so its expected text is null.
TEST(Catalogue, DamagedBodiesGiveLookupErrorsNotCrashes) {
  struct Case {
    const char* file;
    int32_t id;
    const char* expected;  // the answer of msnlsmsg_str_real
  };
  const Case cases[] = {
      // An id-0 entry ends the bucket even when the id follows it.
      {"broken_zero_entry_first", 10001, "message id 10001 not found in NLS file"},
      {"broken_offset_past_eof", 10002, "message id 10002 not found in NLS file"},
      {"broken_truncated_bucket", 10001, "message id 10001 not found in NLS file"},
      {"broken_no_nul", 10002, nullptr},  // text up to the end of the file
  };
  for (const auto& c : cases) {
    auto r = kvntest::run_in_child([&] {
      return with_test_file(c.file, [&] {
        std::string t = str(msnlsmsg_str_real(c.id, nullptr));
        printf("%s", t.c_str());
        if (c.expected && t != c.expected) return 1;
        return 0;
      });
    });
    EXPECT_EQ(r.exit_code, 0) << c.file << ": " << r.out;
  }
}

// A text longer than the lookup buffer comes back cut: over 8000 and at most 8191 characters.
TEST(Catalogue, OverlongFileTextIsCutInsideTheBuffer) {
  auto r = kvntest::run_in_child([] {
    return with_test_file("broken_long_text", [] {
      const char* t = msnlsmsg_str_real(10002, nullptr);
      return (t && std::string(t).size() <= 8191 && std::string(t).size() > 8000) ? 0 : 1;
    });
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// MSDEBUG is a comma-separated list, and the word nlsmessage makes every id answer "NLS Message
// <id>", even ids with no text such as 4711.
TEST(Catalogue, DebugWordAnswersEveryIdWithItsNumber) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    setenv("MSDEBUG", "x,nlsmessage", 1);
    rttest::Started rt{rttest::UseEnvironment{}};
    if (!rt.ok()) return 1;
    if (str(msnlsmsg_str_real(16001, nullptr)) != "NLS Message 16001") return 2;
    if (str(msnlsmsg_str_real(4711, nullptr)) != "NLS Message 4711") return 3;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

// A copy stays valid until two more copies are made, even when one of them grows its own buffer to
// 5000 bytes. The fourth copy gets the first copy's buffer back, so the ring has three slots.
TEST(Catalogue, RingKeepsATextUntilTwoMoreAreCopied) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    rttest::Started rt{rttest::UseEnvironment{}};
    if (!rt.ok()) return 1;
    const char* a = msnlsmsg_ring_copy("first");
    msnlsmsg_ring_copy(std::string(5000, 'b').c_str());  // grows its buffer
    if (std::string(a) != "first") return 2;
    msnlsmsg_ring_copy("third");
    const char* d = msnlsmsg_ring_copy("fourth");
    if (d != a) return 3;  // the first buffer is reused
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

// With no frame, msnlsmsg_error_msg returns 0. An unknown id gives "no message for error id N" and
// leaves the frame in place. Printing a frame whose text wants more arguments than it holds shows
// "(badarg)" for the missing one. The mismatched-type case at 16473 is only printed, not compared.
TEST(Catalogue, FramesFormatWithArgumentsAndFallbacks) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    rttest::Started rt{rttest::UseEnvironment{}};
    if (!rt.ok()) return 1;
    char buf[256];
    mserror_reset();
    if (msnlsmsg_error_msg(buf, sizeof buf, nullptr) != 0) return 2;
    mserror_seterr_1arg(12345, 7);
    msnlsmsg_error_msg(buf, sizeof buf, nullptr);
    if (std::string(buf) != "no message for error id 12345") return 3;
    // The failed lookup left the frame alone.
    if (mserror_geterr_id() != 12345) return 4;
    // A text whose placeholder does not match its argument never reads a wrong type.
    mserror_reset_seterr_1arg(16473, 42);  // "%s" given an integer
    msnlsmsg_error_msg(buf, sizeof buf, nullptr);
    printf("%s\n", buf);
    mserror_reset_seterr_1arg_str(16475, "a");
    mserror_seterr_2arg_str(16475, "from", "to");
    // A 12-byte buffer still returns 1, with the text cut to 11 characters.
    if (msnlsmsg_error_msg_all(buf, 12, nullptr) != 1 || std::string(buf).size() != 11) return 5;
    msnlsmsg_client* c = msnlsmsg_init_client("english", '|');
    if (!c) return 6;
    // Frames are joined with the client's '|', the most recently set frame first: the two-argument
    // frame prints before the one-argument one.
    msnlsmsg_error_msg_all(buf, sizeof buf, c);
    printf("%s\n", buf);
    // The frame with one argument for two placeholders prints the marker, never garbage.
    if (std::string(buf) != "cannot rename file 'from' to 'to'|cannot rename file 'a' to '(badarg)'") return 7;
    msnlsmsg_end_client(c);
    // A client is only made for a known whole language name such as "english"; "klingon" and
    // "en_US" both give null.
    if (msnlsmsg_init_client("klingon", '|') != nullptr) return 8;
    if (msnlsmsg_init_client("en_US", '|') != nullptr) return 9;  // clients match whole names
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The program name is the last path part of the argument and prefixes only the first line. The O/S
// error frame was set first and prints after the file message. After a reset, printing gives "no
// error information".
TEST(Catalogue, StackPrintsWithProgramNameOnStandardError) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    rttest::Started rt{rttest::UseEnvironment{}};
    if (!rt.ok()) return 1;
    mserror_seterr_os(2);
    mserror_seterr_1arg_str(16473, "/no");
    msprtmsg_stderr_arg("/opt/kit/bin/prog.exe");
    mserror_reset();
    msprtmsg_stderr();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "prog.exe: cannot open file '/no'\nO/S error 2: No such file or directory\n"
            "no error information\n");
}

}  // namespace msnlsmsg_test
