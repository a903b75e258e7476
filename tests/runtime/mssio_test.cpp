// Buffered streams: the write rules with exact file contents, readline, the flush of
// pending output before a read, positions over text-mode input, failed writes that keep
// accepted bytes, formatted output, and the task's standard streams.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/mssio.h"
#include "rt_fixture.h"

namespace mssio_test {

// Each test gets a started runtime and its own temporary directory, which TearDown removes. path()
// names files inside that directory, and file() reads what has reached the disk so far, so tests
// can see data before and after a close.
class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // rt_ is built before SetUp runs, so a runtime that failed to start stops the test here with
    // its failure text.
    ASSERT_TRUE(rt_.ok()) << rt_.failure();
    dir_ = kvntest::make_temp_dir("mssio");
  }
  void TearDown() override { kvntest::remove_tree(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string file(const std::string& name) const { return kvntest::read_file(path(name)); }

  rttest::Started rt_;
  std::string dir_;
};

std::string rep(char c, size_t n) { return std::string(n, c); }

// ---------------------------------------------------------------- writes

TEST_F(Streams, WritesReachTheFileByTheBufferRules) {
  // in_file lets each case state exactly which prefix of its writes the buffer rules have already
  // sent.
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    size_t in_file;  // bytes of the concatenated writes in the file before the close
  };
  // Taken together, the cases imply a 512-byte buffer. For "300 and 300", the first chunk is
  // gathered; the second fills the buffer to 512, which is written, and the remaining 88 wait. A
  // chunk larger than the buffer bypasses it when the buffer is empty (600, 700). A full 512 bytes
  // without LF still waits until the close.
  const Case cases[] = {
      {"text without LF waits", {"abc"}, 0},
      {"a line goes at once", {"abc\n"}, 4},
      {"a line completes gathered text", {"ab", "c\n"}, 4},
      {"text after the LF of a chunk goes with it", {"line1\nline2"}, 11},
      {"600 bytes into an empty buffer go directly", {rep('x', 600)}, 600},
      {"300 and 300 write 512 and keep 88", {rep('x', 300), rep('y', 300)}, 512},
      {"a line that does not fit goes after the buffer", {rep('x', 400), "\n" + rep('y', 200)}, 601},
      {"gathered text and a chunk past 1024 go in turn", {rep('x', 200), rep('y', 900)}, 1100},
      {"a long chunk bypasses, the next is gathered", {rep('x', 700), rep('y', 400)}, 700},
      {"exactly 512 without LF is gathered", {rep('x', 512)}, 0},
      {"a line of exactly 512 goes at once", {rep('x', 511) + "\n"}, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mssio_stream* s = mssio_open(path("w").c_str(), 'w');
    ASSERT_NE(s, nullptr);
    std::string all;
    for (const auto& w : c.writes) {
      EXPECT_EQ(mssio_write(s, w.data(), static_cast<int64_t>(w.size())), static_cast<int64_t>(w.size()));
      all += w;
    }
    // Checked before the close, so only what the rules already wrote may be there; the close at
    // the next step must then write the rest.
    EXPECT_EQ(file("w"), all.substr(0, c.in_file));
    EXPECT_EQ(mssio_close(s), 1);
    EXPECT_EQ(file("w"), all);
  }
}

TEST_F(Streams, FlushTellAndCloseWithoutFlush) {
  mssio_stream* s = mssio_open(path("w").c_str(), 'w');
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(mssio_write(s, "abc", 3), 3);
  // tell reports 3 for bytes still in the buffer and writes them out, as the next check shows.
  EXPECT_EQ(mssio_tell(s), 3) << "the position counts what is buffered";
  EXPECT_EQ(file("w"), "abc") << "asking the position writes the buffer first";
  EXPECT_EQ(mssio_write(s, "def", 3), 3);
  EXPECT_EQ(mssio_flush(s), 1);
  EXPECT_EQ(file("w"), "abcdef");
  // flush reports success both when nothing is pending and for a null stream, unlike close, which
  // returns 0 for null.
  EXPECT_EQ(mssio_flush(s), 1) << "a clean stream";
  EXPECT_EQ(mssio_flush(nullptr), 1);
  EXPECT_EQ(mssio_write(s, "gone", 4), 4);
  EXPECT_EQ(mssio_close_ex(s, 0), 1);
  EXPECT_EQ(file("w"), "abcdef") << "closing without flush drops the buffer";
  EXPECT_EQ(mssio_close(nullptr), 0);
}

TEST_F(Streams, UnbufferedStreamsWriteEachChunk) {
  mssio_stream* s = mssio_open(path("w").c_str(), 'w');
  EXPECT_EQ(mssio_write(s, "ab", 2), 2);
  // buf_off writes the pending "ab" and returns 1; from then on each write reaches the file at
  // once, as "c" does.
  EXPECT_EQ(mssio_buf_off(s), 1);
  EXPECT_EQ(file("w"), "ab") << "taking the buffer away writes it";
  EXPECT_EQ(mssio_write(s, "c", 1), 1);
  EXPECT_EQ(file("w"), "abc");
  EXPECT_EQ(mssio_buf_on(s), 1);
  EXPECT_EQ(mssio_write(s, "d", 1), 1);
  // buf_reset discards the buffered "d" instead of writing it, so the close finds nothing to send.
  EXPECT_EQ(mssio_buf_reset(s), 1);
  mssio_close(s);
  EXPECT_EQ(file("w"), "abc") << "a reset buffer is not written";
}

TEST_F(Streams, OpeningModesAndDirections) {
  mserror_reset();
  // Mode 'x' is refused with id 16254, and reading a file that does not exist fails with 16473.
  EXPECT_EQ(mssio_open(path("x").c_str(), 'x'), nullptr);
  EXPECT_EQ(mserror_geterr_id(), 16254);
  EXPECT_EQ(mssio_open(path("missing").c_str(), 'r'), nullptr);
  EXPECT_EQ(mserror_geterr_id(), 16473);

  // Modes 'a' and 'e' both create a missing file and append to an existing one, so the second open
  // adds "two" after "one".
  for (char mode : {'a', 'e'}) {
    SCOPED_TRACE(mode);
    std::string name = std::string("new_") + mode;
    mserror_reset();
    mssio_stream* s = mssio_open(path(name).c_str(), mode);
    ASSERT_NE(s, nullptr) << rttest::stack_text();
    EXPECT_EQ(mserror_geterr_id(), 0) << "the failed open is not left on the stack";
    EXPECT_EQ(mssio_write(s, "one\n", 4), 4);
    mssio_close(s);
    s = mssio_open(path(name).c_str(), mode);
    EXPECT_EQ(mssio_write(s, "two\n", 4), 4);
    mssio_close(s);
    EXPECT_EQ(file(name), "one\ntwo\n");
  }

  // Both streams are open on the same file, one for appending and one for reading. Using either in
  // the wrong direction returns -1, with 16252 for a read and 16253 for a write. A null stream or
  // a zero length returns 0 instead.
  mssio_stream* out = mssio_open(path("new_a").c_str(), 'a');
  mssio_stream* in = mssio_open(path("new_a").c_str(), 'r');
  char buf[4];
  mserror_reset();
  EXPECT_EQ(mssio_read(out, buf, 4), -1);
  EXPECT_EQ(mserror_geterr_id(), 16252);
  EXPECT_EQ(mssio_readline(out, buf, 4), -1);
  EXPECT_EQ(mssio_write(in, "x", 1), -1);
  EXPECT_EQ(mserror_geterr_id(), 16253);
  EXPECT_EQ(mssio_read(nullptr, buf, 4), 0);
  EXPECT_EQ(mssio_read(in, buf, 0), 0);
  EXPECT_EQ(mssio_write(nullptr, "x", 1), 0);
  mssio_close(out);
  mssio_close(in);
}

// ---------------------------------------------------------------- reads

TEST_F(Streams, ReadlineDeliversLinesInPiecesOfTheBufferSize) {
  // The case's size is the limit passed to each readline call; terminator lets a case end lines on
  // ';' instead of LF.
  struct Case {
    const char* name;
    std::string file;
    int size;
    int terminator;
    std::vector<std::string> lines;  // each call's bytes; a NUL follows when shorter than size
  };
  const Case cases[] = {
      {"long line in pieces", "abcdef\n", 4, '\n', {"abcd", "ef\n"}},
      {"CR LF lines", "l1\r\nl2\r\n", 16, '\n', {"l1\n", "l2\n"}},
      {"last line without LF", "a\nbc", 16, '\n', {"a\n", "bc"}},
      {"own terminator", "k=v;x=y;", 16, ';', {"k=v;", "x=y;"}},
      {"line longer than the stream buffer", rep('q', 1000) + "\nz", 2000, '\n', {rep('q', 1000) + "\n", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvntest::write_file(path("r"), c.file);
    mssio_stream* s = mssio_open(path("r").c_str(), 'r');
    ASSERT_NE(s, nullptr);
    // One spare byte past size, prefilled with '#', shows whether the call wrote a NUL after the n
    // bytes it returned.
    std::vector<char> buf(static_cast<size_t>(c.size) + 1);
    for (const auto& want : c.lines) {
      std::fill(buf.begin(), buf.end(), '#');
      int32_t n = mssio_readline_ex(s, buf.data(), c.size, c.terminator);
      ASSERT_EQ(n, static_cast<int32_t>(want.size()));
      EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), want);
      // A piece that fills all of size gets no NUL. For example, "abcd" from a size-4 call leaves
      // buf[4] as '#', while "ef\n" has its NUL at buf[3].
      EXPECT_EQ(buf[static_cast<size_t>(n)], n < c.size ? '\0' : '#');
    }
    // After the last line, including one without LF, readline returns 0.
    EXPECT_EQ(mssio_readline_ex(s, buf.data(), c.size, c.terminator), 0) << "end of file";
    mssio_close(s);
  }
}

TEST_F(Streams, ReadFillsTheRequestAcrossRefills) {
  std::string data;
  for (int i = 0; i < 3000; i++) data += static_cast<char>('a' + i % 26);
  kvntest::write_file(path("r"), data);
  mssio_stream* s = mssio_open_ex(path("r").c_str(), 1, 'r');
  std::string got(3000, '\0');
  // Asking 5000 after the first 1000 returns the 2000 left, so a single read keeps refilling until
  // the request or the file runs out; the next read returns 0.
  EXPECT_EQ(mssio_read(s, got.data(), 1000), 1000);
  EXPECT_EQ(mssio_read(s, got.data() + 1000, 5000), 2000);
  EXPECT_EQ(got, data);
  EXPECT_EQ(mssio_read(s, got.data(), 10), 0);
  mssio_close(s);
}

// Before any read, output pending on every writing stream is written, not only on stdout. Both
// "prompt" and "other" are empty until the readline and hold their text after it.
TEST_F(Streams, PendingOutputIsWrittenBeforeAnyRead) {
  kvntest::write_file(path("answer"), "yes\n");
  mssio_stream* prompt = mssio_open(path("prompt").c_str(), 'w');
  mssio_stream* other = mssio_open(path("other").c_str(), 'w');
  mssio_stream* in = mssio_open(path("answer").c_str(), 'r');
  mssio_stream* saved = mssio_get_stdout();
  // Passing a name makes get_stdout_name report it, and restoring with nullptr clears it again.
  ASSERT_EQ(mssio_set_stdout_ex(prompt, path("prompt").c_str()), 1);
  EXPECT_STREQ(mssio_get_stdout_name(), path("prompt").c_str());
  EXPECT_EQ(mssio_printf("%s? ", "Continue"), 1);
  EXPECT_EQ(mssio_write(other, "x", 1), 1);
  EXPECT_EQ(file("prompt"), "");
  EXPECT_EQ(file("other"), "");
  char line[16];
  EXPECT_EQ(mssio_readline(in, line, sizeof line), 4);
  EXPECT_EQ(file("prompt"), "Continue? ");
  EXPECT_EQ(file("other"), "x");
  // The saved stdout is restored before prompt is closed, so the task's stdout does not go on
  // naming a closed stream.
  ASSERT_EQ(mssio_set_stdout_ex(saved, nullptr), 1);
  EXPECT_EQ(mssio_get_stdout_name(), nullptr);
  mssio_close(prompt);
  mssio_close(other);
  mssio_close(in);
}

TEST_F(Streams, PositionsOverTextInputCountTheFileBytes) {
  // The file offsets are: "first\r\n" ends at 7, "second\r\n" at 15, and "third\n" at 21.
  kvntest::write_file(path("t"), "first\r\nsecond\r\nthird\n");
  mssio_stream* s = mssio_open(path("t").c_str(), 'r');
  char line[32];
  // readline delivers "first\n", which is 6 bytes, but tell reports 7 because the dropped CR still
  // counts as a file byte.
  ASSERT_EQ(mssio_readline(s, line, sizeof line), 6);
  EXPECT_EQ(mssio_tell(s), 7) << "first CR LF";
  struct Case {
    int64_t seek;
    std::string next_line;
  };
  // For 10, "sec" fills offsets 7 to 9, so reading resumes at "ond". For 6, the position sits on
  // the LF of the first pair, so only "\n" is left of that line.
  const Case cases[] = {
      {10, "ond\n"},    // inside the buffer, forward
      {16, "hird\n"},   // forward again
      {0, "first\n"},   // before what is buffered: from the file
      {6, "\n"},        // between a CR and its LF: from the file
      {15, "third\n"},  // past a CR LF pair within the buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seek);
    EXPECT_EQ(mssio_seek(s, c.seek), c.seek);
    EXPECT_EQ(mssio_tell(s), c.seek);
    int32_t n = mssio_readline(s, line, sizeof line);
    EXPECT_EQ(std::string(line, static_cast<size_t>(n > 0 ? n : 0)), c.next_line);
  }
  // Seeking to -1 goes to the end and returns the file size of 21; a readline there returns 0.
  EXPECT_EQ(mssio_seek(s, -1), 21);
  EXPECT_EQ(mssio_readline(s, line, sizeof line), 0);
  EXPECT_EQ(mssio_size(s), 21);
  mssio_close(s);
}

TEST_F(Streams, InputBufferWithUnreadBytesStays) {
  kvntest::write_file(path("r"), "abcdef");
  mssio_stream* s = mssio_open(path("r").c_str(), 'r');
  char buf[8];
  ASSERT_EQ(mssio_read(s, buf, 2), 2);
  mserror_reset();
  // While input bytes are still unread, in this case "cdef", buf_off refuses with 0 and id 16251,
  // and the buffer stays for the next read.
  EXPECT_EQ(mssio_buf_off(s), 0);
  EXPECT_EQ(mserror_geterr_id(), 16251);
  EXPECT_EQ(mssio_read(s, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(mssio_buf_off(s), 1) << "an empty input buffer may go";
  mssio_close(s);
}

// ---------------------------------------------------------------- failed writes

// In a child: files may grow to 100 bytes only.
int limited_child(const std::function<int()>& body) {
  kvntest::InstallDir inst;
  if (!msbasic_init_main(rttest::runtime_main)) return 90;
  signal(SIGXFSZ, SIG_IGN);
  rlimit lim{100, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 91;
  int r = body();
  lim.rlim_cur = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &lim);
  msbasic_end_main(rttest::runtime_main);
  return r;
}

TEST_F(Streams, AFailedWriteNeverDropsAcceptedBytes) {
  std::string f = path("limited");
  // 90 bytes in the file, 20 accepted into the buffer; the line that sends them can write
  // only 10: the write fails and the 10 accepted bytes that did not fit stay for a flush.
  auto r = kvntest::run_in_child([&] {
    return limited_child([&] {
      mssio_stream* s = mssio_open(f.c_str(), 'w');
      if (!s) return 1;
      if (mssio_write(s, rep('a', 90).data(), 90) != 90 || mssio_flush(s) != 1) return 2;
      if (mssio_write(s, rep('b', 20).data(), 20) != 20) return 3;
      if (mssio_write(s, "cd\n", 3) != -1) return 4;
      if (mssio_close(s) != 0) return 5;  // the closing flush fails: the stream stays
      rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &lim);
      // Once the limit is lifted, the second close writes the 10 'b' bytes left over. "cd\n" was
      // refused whole, so it never reaches the file.
      if (mssio_close(s) != 1) return 6;  // and a second close retries it
      return 0;
    });
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kvntest::read_file(f), rep('a', 90) + rep('b', 20));
}

// With 80 bytes buffered, the 40-byte line forces them out first. Only 20 of the new bytes then
// fit under 100, so the write returns 20, the count it took, rather than -1, and sets 16125. The
// 20 refused bytes are not kept, so the close has nothing left to fail on.
TEST_F(Streams, APartlyWrittenChunkReportsWhatWasTaken) {
  std::string f = path("limited");
  auto r = kvntest::run_in_child([&] {
    return limited_child([&] {
      mssio_stream* s = mssio_open(f.c_str(), 'w');
      if (!s) return 1;
      if (mssio_write(s, rep('a', 80).data(), 80) != 80) return 2;
      // The buffered 80 go out; of the 40 new bytes only 20 fit.
      if (mssio_write(s, (rep('b', 39) + "\n").data(), 40) != 20) return 3;
      if (mserror_geterr_id() != 16125) return 4;
      if (mssio_close(s) != 1) return 5;  // nothing accepted is left
      return 0;
    });
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kvntest::read_file(f), rep('a', 80) + rep('b', 20));
}

// ---------------------------------------------------------------- formatted output

TEST_F(Streams, FormattedOutputGoesThroughTheRuntimeFormatter) {
  mssio_stream* s = mssio_open(path("f").c_str(), 'w');
  // "%5s" pads "ab" on the left to width 5. A null format writes the text "(NILFORMAT)", and a
  // null stream returns 1 while writing nothing.
  EXPECT_EQ(mssio_fprintf(s, "%d-%s|%5s|\n", 42, "x", "ab"), 1);
  EXPECT_EQ(mssio_fprintf(s, nullptr), 1);
  EXPECT_EQ(mssio_fprintf(nullptr, "nothing"), 1);
  mssio_close(s);
  EXPECT_EQ(file("f"), "42-x|   ab|\n(NILFORMAT)");

  mssio_stream* in = mssio_open(path("f").c_str(), 'r');
  mserror_reset();
  // The same id 16253 as a plain write to an input stream.
  EXPECT_EQ(mssio_fprintf(in, "x"), 0) << "an input stream takes no output";
  EXPECT_EQ(mserror_geterr_id(), 16253);
  mssio_close(in);
}

TEST_F(Streams, PipeStreamsCarryLinesAtOnce) {
  mssio_stream* p[2];
  // p[1] is the writing end and p[0] the reading end; the LF makes "ping\n" go at once, so
  // readline finds it without a flush.
  ASSERT_EQ(mssio_pipe(p), 1);
  EXPECT_EQ(mssio_write(p[1], "ping\n", 5), 5);
  char buf[8];
  EXPECT_EQ(mssio_readline(p[0], buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "ping\n");
  mssio_close(p[1]);
  // With the writing end closed, a read returns 0 as at end of file.
  EXPECT_EQ(mssio_read(p[0], buf, 8), 0);
  mssio_close(p[0]);
}

TEST_F(Streams, ConcurrentWritersKeepTheirLinesWhole) {
  mssio_stream* s = mssio_open(path("c").c_str(), 'w');
  ASSERT_NE(s, nullptr);
  auto writer = [s](char c) {
    // The line lengths differ by thread: 'a' (97) gives 37 + 2 = 39 letters, and 'b' (98) gives
    // 40, each followed by LF.
    std::string line = std::string(static_cast<size_t>(37 + c % 5), c) + "\n";
    for (int i = 0; i < 2000; i++) mssio_fprintf(s, "%s", line.c_str());
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  mssio_close(s);
  std::string text = file("c");
  size_t lines = 0, start = 0;
  // A line mixing both letters, or a wrong count of 4000 lines, means the writes interleaved.
  // start ending at text.size() means the text ends on an LF.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, lines++) {
    std::string line = text.substr(start, nl - start);
    ASSERT_EQ(line, std::string(line.size(), line[0])) << "a line was torn";
  }
  EXPECT_EQ(lines, 4000u);
  EXPECT_EQ(start, text.size());
}

// ---------------------------------------------------------------- tasks and standard streams

TEST_F(Streams, EachTaskHasItsOwnStreamsClosedAtItsEnd) {
  mssio_stream* main_out = mssio_get_stdout();
  ASSERT_NE(main_out, nullptr);
  ASSERT_NE(mssio_get_stdin(), nullptr);
  ASSERT_NE(mssio_get_stderr(), nullptr);
  std::string f = path("task");
  int result = -1;
  // mstask_api_init_set_task followed by msbasic_init_main gives this thread its own standard
  // streams. result is 1 only if its stdout differs from main_out and its file write was accepted,
  // and 2 if stdout is still set after the task's end.
  std::thread t([&] {
    mstask_rec task{};
    if (!mstask_api_init_set_task(&task)) return;
    if (!msbasic_init_main(rttest::runtime_main)) return;
    mssio_stream* out = mssio_get_stdout();
    mssio_stream* s = mssio_open(f.c_str(), 'w');
    result = (out && out != main_out && s && mssio_write(s, "left open", 9) == 9) ? 1 : 0;
    msbasic_end_main(rttest::runtime_main);  // the task's end writes and closes it
    if (mssio_get_stdout() != nullptr) result = 2;
    mstask_api_end_task(&task);
  });
  t.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(file("task"), "left open");
  // The task's start and end leave the main thread's stdout as it was.
  EXPECT_EQ(mssio_get_stdout(), main_out);
}

// MSSTDOUT and MSSTDERR name the files for the standard streams. "count 3" and "partial" have no
// LF, so they appear in the files only because end_main writes them; write_stderr reports success
// as nonzero.
TEST(StdStreams, TheProcessEndWritesWhatTheStandardStreamsHold) {
  std::string dir = kvntest::make_temp_dir("mssio-std");
  std::string out = dir + "/out", err = dir + "/err";
  auto r = kvntest::run_in_child([&] {
    kvntest::InstallDir inst;
    setenv("MSSTDOUT", out.c_str(), 1);
    setenv("MSSTDERR", err.c_str(), 1);
    if (!msbasic_init_main(rttest::runtime_main)) return 1;
    if (mssio_printf("count %d", 3) != 1) return 2;  // no LF: waits for the end
    if (!mssio_write_stderr("message\n", 8)) return 3;
    if (mssio_eprintf("partial") != 1) return 4;
    msbasic_end_main(rttest::runtime_main);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kvntest::read_file(out), "count 3");
  EXPECT_EQ(kvntest::read_file(err), "message\npartial");
  kvntest::remove_tree(dir);
}

// MSENVFILE names a file read at start, whose MSSTDOUT line overrides the one in the process
// environment. Removing "second" first keeps an earlier case's output from passing a later check.
TEST(StdStreams, AnEnvironmentFileRedirectsThemAgain) {
  std::string dir = kvntest::make_temp_dir("mssio-env");
  struct Case {
    const char* name;
    std::string envfile_line;
    bool starts;
    std::string first, second;  // contents of the two files afterwards
  };
  const Case cases[] = {
      {"output moves to the environment file's choice", "MSSTDOUT=" + dir + "/second", true, "", "to stdout\n"},
      {"an environment file without the variables changes nothing", "OTHER=1", true, "to stdout\n", ""},
      {"a file that cannot be made fails the start cleanly", "MSSTDOUT=" + dir + "/no/such/x", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first = dir + "/first", second = dir + "/second", env = dir + "/env.txt";
    kvntest::write_file(env, c.envfile_line + "\n");
    std::remove(second.c_str());
    auto r = kvntest::run_in_child([&] {
      kvntest::InstallDir inst;
      setenv("MSSTDOUT", first.c_str(), 1);
      setenv("MSENVFILE", env.c_str(), 1);
      // When the start fails, the error must be 16470, and end_main is still called after the
      // failed init.
      if (!msbasic_init_main(rttest::runtime_main)) {
        if (c.starts) return 1;
        if (mserror_geterr_id() != 16470) return 2;
        msbasic_end_main(rttest::runtime_main);
        return 0;
      }
      if (!c.starts) return 3;
      if (mssio_printf("to stdout\n") != 1) return 4;
      msbasic_end_main(rttest::runtime_main);
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(kvntest::read_file(first), c.first);
    EXPECT_EQ(kvntest::read_file(second), c.second);
  }
  kvntest::remove_tree(dir);
}

TEST(StdStreams, WithoutAStartedTaskThereAreNoStreams) {
  auto r = kvntest::run_in_child([] {
    // Before any runtime start there is no stdout and open fails. printf still returns 1 and drops
    // its text, while write_stderr writes straight to the process's standard error, which r.err
    // captures.
    if (mssio_get_stdout() || mssio_open("/dev/null", 'w')) return 1;
    if (mssio_printf("dropped") != 1) return 2;
    return mssio_write_stderr("direct\n", 7) ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "direct\n");
}

TEST(StdStreams, ChildrenInheritTheRedirectedStreams) {
  std::string dir = kvntest::make_temp_dir("mssio-std");
  std::string out = dir + "/out";
  auto r = kvntest::run_in_child([&] {
    kvntest::InstallDir inst;
    setenv("MSSTDOUT", out.c_str(), 1);
    if (!msbasic_init_main(rttest::runtime_main)) return 1;
    // After mssio_stdio, descriptor 1 refers to the MSSTDOUT file, so a raw write(1), as a spawned
    // child would make, lands there.
    if (mssio_stdio() != 1) return 2;
    if (write(1, "via descriptor 1\n", 17) != 17) return 3;
    msbasic_end_main(rttest::runtime_main);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kvntest::read_file(out), "via descriptor 1\n");
  kvntest::remove_tree(dir);
}

}  // namespace mssio_test
