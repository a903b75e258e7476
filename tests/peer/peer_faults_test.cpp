// Fault switches of the peer, seen from a raw client: for each switch, what
// arrives (frames, partial bytes, silence or a close) at the phase it bends;
// and how switches are chosen per session, per login name and per request.
#include <gtest/gtest.h>

#include <functional>

#include "peer_harness.hpp"
#include "switches.hpp"

namespace peer_faults_test {

using namespace peertest;

// The phase a row's switch bends. The test drives the session up to it before observing: for
// Greeting it sends nothing, for Login it reads the greeting and sends a login, and for Request it
// also reads the login reply and sends one request.
enum class Phase { Greeting, Login, Request };

// Rows also expect kNumber + 1 and kNumber - 1 (the wrong-number and stale switches), so the value
// must stay above 0 for kNumber - 1 to be an ordinary number here; SwitchesCombine covers the wrap
// at 0.
constexpr std::uint32_t kNumber = 5;  // request number used in the request phase
// Once the peer has logged all it sent, this much quiet more counts as silence. It only
// catches a frame beyond those; what the phase sends is known from the log.
constexpr int kQuietMs = 400;

// What the client saw after driving the session up to the phase.
struct Seen {
  // Whole frames in arrival order; observe stops collecting at 8.
  std::vector<RFrame> frames;
  // Set when read_frame reports Closed, which covers end of stream, a reset, a poll error, or a
  // header whose length is below 8.
  bool closed = false;
  // Nonzero together with closed is what cut_mid_frame takes as a reset that cut a frame.
  std::size_t partial = 0;     // bytes of an unfinished frame at the end
  // Stays 0 when nothing arrived; split_frames and coalesce_frames compare it with wire sizes.
  std::size_t first_read = 0;  // bytes the first recv of the phase returned
};

// The peer's log lines of one session after it read the `ins`-th frame of the client (for
// the greeting, 0: from the session's start); empty while that frame is not yet read.
std::vector<LogLine> phase_lines(const Peer& peer, std::uint64_t session, int ins, bool& started) {
  std::vector<LogLine> out;
  // Counts the client's frames that the peer logged as read, walking the session's lines in log
  // order.
  int seen_in = 0;
  // For the greeting (ins 0) lines count from the session's first line. Otherwise started turns
  // true only once the ins-th incoming frame is found, which tells the caller whether the peer has
  // read the client's frame yet.
  started = ins == 0;
  for (auto& l : parse_log(peer.log_text())) {
    if (l.session != session) continue;
    if (l.kind == 'F' && l.dir == "in") {
      // Incoming-frame lines are never returned; they only advance the count.
      if (++seen_in == ins) started = true;
      continue;
    }
    // Lines after a later incoming frame (seen_in > ins) are dropped, so one phase never sees the
    // next phase's answer. Example: with ins 2, lines after the 2nd incoming frame are kept and
    // lines after the 3rd are not.
    if (started && seen_in == ins) out.push_back(std::move(l));
  }
  return out;
}

// The notes a session writes before the frames of the same answer.
bool leads_an_answer(const LogLine& l) {
  // settled must not take these notes as the end of the peer's part, since the answer's frames
  // follow them.
  return l.kind == 'N' && (l.text.starts_with("session accepted") || l.text.starts_with("login "));
}

// The notes after which the peer closes the connection.
bool ends_the_session(const LogLine& l) {
  // Any of these notes makes observe expect a close, so it waits with the hang guard rather than
  // the short quiet window.
  return l.kind == 'N' && (l.text == "session ends" || l.text.ends_with(": closing") ||
                           l.text.starts_with("reset after") || l.text.starts_with("login refused"));
}

// Reads what the peer sends for the phase the client has just started. The peer logs the
// frames of an answer before it writes them, and notes a switch that keeps it silent or
// closes: the log says when its part of the phase is done and what is on its way, so the
// client waits for exactly that (with a guard against a hang only), however slow the machine.
Seen observe(Client& c, const Peer& peer, std::uint64_t session = 1) {
  Seen s;
  // Without this, first_read would report a recv from an earlier phase.
  c.clear_reads();
  // This is the number of frames the client has sent so far: 0 for the greeting, 1 after the
  // login, 2 after a request. phase_lines uses it to find where this phase starts.
  const int ins = c.frames_sent();
  bool started = false;
  // The phase is settled once the peer has logged an outgoing frame or any note besides the
  // leading ones. This includes a switch that only notes it stays silent.
  auto settled = [&] {
    for (const LogLine& l : phase_lines(peer, session, ins, started))
      if ((l.kind == 'F' && l.dir == "out") || (l.kind == 'N' && !leads_an_answer(l))) return true;
    return false;
  };
  // The predicate ignores the line it is given and rereads the whole log on each call.
  if (!wait_for_log(peer, [&](const LogLine&) { return settled(); })) {
    // An empty Seen is returned, so the row's check fails as well.
    ADD_FAILURE() << "the peer logged nothing of the phase:\n" << peer.log_text();
    return s;
  }
  while (s.frames.size() < 8) {  // no switch sends more than a few frames
    // The log is reread on each turn because the peer may log more frames while the client is
    // reading.
    const std::vector<LogLine> lines = phase_lines(peer, session, ins, started);
    std::size_t logged = 0;
    bool ends = false;
    for (const LogLine& l : lines) {
      logged += l.kind == 'F' && l.dir == "out";
      ends = ends || ends_the_session(l);
    }
    RFrame f;
    // A frame logged is on its way, and so is the close of a session that ends.
    const bool coming = s.frames.size() < logged || ends;
    // Something logged but not yet read gets the long guard. Otherwise only kQuietMs is spent
    // looking for a frame beyond what the log shows.
    Got g = c.read_frame(f, coming ? kHangGuardMs : kQuietMs);
    if (g == Got::Frame) {
      s.frames.push_back(std::move(f));
      continue;
    }
    if (g == Got::Closed) {
      s.closed = true;
      break;
    }
    // Quiet: done, unless the peer logged more meanwhile.
    if (coming || phase_lines(peer, session, ins, started).size() == lines.size()) break;
  }
  // pending() holds the bytes left in the client's buffer that did not make a whole frame.
  s.partial = c.pending();
  // reads() lists the byte count of each recv since clear_reads.
  if (!c.reads().empty()) s.first_read = c.reads().front();
  return s;
}

// Adds the 8-byte header (length, type, a zero byte, code) that frame_bytes writes, so a 60-byte
// greeting takes 68 bytes on the wire.
std::size_t wire_size(const RFrame& f) { return f.payload.size() + 8; }

// One row of kFaults: the switch name passed to --fault, the phase, the check run on observe's
// result, the --security value (also used as the login scramble method), and whether the request
// body is connect_body.
struct FaultCase {
  const char* sw;
  Phase phase;
  // An ASSERT_ inside a check returns only from the lambda, which still ends that row's checks.
  std::function<void(const Seen&)> check;
  // A nonzero value adds "_tag1" to the test name, which lets greeting_old_version appear twice.
  int security = 0;
  bool real_connect = false;  // the request is a well-formed connect of alice
};

// A connect request body as the driver writes it, for the login alice.
Bytes connect_body() {
  // A NUL-terminated login name, four 16-bit and one 32-bit big-endian value, then a
  // NUL-terminated key=value list. The real_connect rows inspect only the reply.
  Bytes b = {'a', 'l', 'i', 'c', 'e', 0};
  for (std::uint16_t v : {0, 10, 20, 1}) put16(b, v);
  put32(b, 0x12345678);
  for (char ch : std::string("LANGUAGE=english;CLIENT=ODBC;")) b.push_back(static_cast<std::uint8_t>(ch));
  b.push_back(0);
  return b;
}

// The strings of a connect reply's data frame (after the request number).
std::vector<std::string> reply_strings(const RFrame& f) {
  // Skips the 4-byte request number and splits the rest at each NUL; bytes after the last NUL are
  // dropped. Example: number + "a\0b\0c" gives {"a", "b"}.
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 4; i < f.payload.size(); ++i) {
    if (f.payload[i] == 0) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(f.payload[i]));
    }
  }
  return out;
}

bool has_line(const Seen& s, const std::string& prefix) {
  // Anything other than exactly an ack plus a data frame fails here, before frames[1] is read.
  if (s.frames.size() != 2) return false;
  for (const std::string& l : reply_strings(s.frames[1]))
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// Frame checks shared by many rows.
void is_frame(const RFrame& f, int type, int code, std::size_t payload) {
  // EXPECT rather than ASSERT, so every mismatch of the three is reported.
  EXPECT_EQ(f.type, type);
  EXPECT_EQ(f.code, code);
  EXPECT_EQ(f.payload.size(), payload);
}

// The unbent greeting: type 1, code 13, a 60-byte payload.
void is_greeting(const RFrame& f) { is_frame(f, 1, 13, 60); }

// An ack is type 2, code 28, with 6 payload bytes: the request number, then a 16-bit status that
// ack_status_negative reads at offset 4.
void is_ack(const RFrame& f, std::uint32_t number) {
  is_frame(f, 2, 28, 6);
  // Keeps a too-short ack from being read past its end; the size check above has already reported
  // the problem.
  if (f.payload.size() >= 4) {
    EXPECT_EQ(be32(f.payload, 0), number);
  }
}

void is_data(const RFrame& f, std::uint32_t number) {
  EXPECT_EQ(f.type, 2);
  EXPECT_EQ(f.code, 29);
  // The data frame must hold the number plus at least 9 more bytes. On failure only is_data
  // returns, and the caller's later checks still run.
  ASSERT_GE(f.payload.size(), 4u + 9u);
  EXPECT_EQ(be32(f.payload, 0), number);
}

// Silence means nothing arrived within the quiet window and no close came either.
void silent(const Seen& s) {
  EXPECT_TRUE(s.frames.empty());
  EXPECT_FALSE(s.closed) << "silence keeps the connection open";
}

// The close came at a frame boundary with nothing partial.
void closed_cleanly(const Seen& s) {
  EXPECT_TRUE(s.frames.empty());
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.partial, 0u);
}

// frames_before whole frames arrived, then part of another, then the close: a reset in mid-write.
void cut_mid_frame(const Seen& s, std::size_t frames_before) {
  EXPECT_EQ(s.frames.size(), frames_before);
  EXPECT_TRUE(s.closed);
  EXPECT_GT(s.partial, 0u) << "part of a frame arrived before the reset";
}

Greeting first_greeting(const Seen& s) {
  // With no frame, a default Greeting is returned. Its empty name_field makes greeting_name return
  // an empty string, so checks fail instead of reading out of range.
  if (s.frames.empty()) return {};
  return parse_greeting(s.frames.back().payload);
}

// One row per switch. EverySwitchHasACase requires every name in switch_table to appear here. A
// name may repeat under another phase (split_frames) or another security value.
const FaultCase kFaults[] = {
    // Greeting phase.
    {"silence_greeting", Phase::Greeting, silent},
    {"close_greeting", Phase::Greeting, closed_cleanly},
    {"reset_greeting", Phase::Greeting, [](const Seen& s) { cut_mid_frame(s, 0); }},
    {"code12_greeting", Phase::Greeting,
     [](const Seen& s) {
       // A code-12 frame with no payload, followed by a close.
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 12, 0);
       EXPECT_TRUE(s.closed);
     }},
    {"code12_payload", Phase::Greeting,
     [](const Seen& s) {
       // A code-12 frame with a 4-byte payload; no close is checked.
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 12, 4);
     }},
    {"code4_greeting", Phase::Greeting,
     [](const Seen& s) {
       // A code-4 frame arrives before the normal greeting.
       ASSERT_EQ(s.frames.size(), 2u);
       is_frame(s.frames[0], 1, 4, 0);
       is_greeting(s.frames[1]);
     }},
    {"greeting_type2", Phase::Greeting,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 2, 13, 60);
     }},
    {"greeting_code", Phase::Greeting,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 16, 60);
     }},
    {"greeting_short", Phase::Greeting,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 13, 59);
     }},
    {"greeting_long", Phase::Greeting,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 13, 61);
     }},
    {"greeting_bad_tag", Phase::Greeting, [](const Seen& s) { EXPECT_EQ(first_greeting(s).tag, 0x199D7999u); }},
    {"greeting_old_version", Phase::Greeting,
     [](const Seen& s) { EXPECT_EQ(first_greeting(s).version, version(8, 61, 0)); }},
    {"greeting_old_version", Phase::Greeting,
     [](const Seen& s) {
       // The same switch under --security 1 keeps tag 1 and sends another version than the row
       // above.
       EXPECT_EQ(first_greeting(s).tag, kTag1);
       EXPECT_EQ(first_greeting(s).version, version(10, 20, 6));
     },
     1},
    {"greeting_new_version", Phase::Greeting,
     [](const Seen& s) { EXPECT_EQ(first_greeting(s).version, version(10, 21, 0)); }},
    {"greeting_wrong_name", Phase::Greeting,
     [](const Seen& s) { EXPECT_EQ(greeting_name(first_greeting(s), 0), "tlok"); }},
    {"greeting_wrong_scramble", Phase::Greeting,
     [](const Seen& s) {
       // The name is scrambled with method 1 while the tag stays 0, so only method 1 restores it.
       EXPECT_NE(greeting_name(first_greeting(s), 0), "tolk");
       EXPECT_EQ(greeting_name(first_greeting(s), 1), "tolk");
     }},
    {"greeting_name_byte31", Phase::Greeting,
     [](const Seen& s) {
       Greeting g = first_greeting(s);
       EXPECT_EQ(greeting_name(g, 0), "tolk");
       // Byte 31 lies outside the scrambled part and is expected to be nonzero here.
       ASSERT_EQ(g.name_field.size(), 32u);
       EXPECT_NE(g.name_field[31], 0);
     }},
    {"greeting_name_long", Phase::Greeting,
     [](const Seen& s) {
       Greeting g = first_greeting(s);
       // 4 + 27 = 31 bytes fill the whole scrambled part, so greeting_name finds no NUL and
       // returns all 31.
       EXPECT_EQ(greeting_name(g, 0), "tolk" + std::string(27, 'x')) << "no NUL in the 31 bytes";
       ASSERT_EQ(g.name_field.size(), 32u);
       EXPECT_NE(g.name_field[31], 0);
     }},
    {"greeting_name_escape", Phase::Greeting,
     [](const Seen& s) {
       // The name carries an escape and a newline byte.
       std::string name = greeting_name(first_greeting(s), 0);
       EXPECT_NE(name.find('\x1b'), std::string::npos);
       EXPECT_NE(name.find('\n'), std::string::npos);
     }},
    {"greeting_admin_kind", Phase::Greeting, [](const Seen& s) { EXPECT_EQ(first_greeting(s).kind, 1); }},
    {"greeting_bad_codeset", Phase::Greeting, [](const Seen& s) { EXPECT_EQ(first_greeting(s).codeset, 200); }},
    {"security0", Phase::Greeting,
     [](const Seen& s) {
       // This row runs under --security 1: the switch forces tag 0 and a method-0 name.
       EXPECT_EQ(first_greeting(s).tag, kTag0);
       EXPECT_EQ(greeting_name(first_greeting(s), 0), "tolk");
     },
     1},
    {"security1", Phase::Greeting,
     [](const Seen& s) {
       EXPECT_EQ(first_greeting(s).tag, kTag1);
       EXPECT_EQ(greeting_name(first_greeting(s), 1), "tolk");
     }},
    {"split_frames", Phase::Greeting,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 1u);
       is_greeting(s.frames[0]);
       EXPECT_EQ(greeting_name(parse_greeting(s.frames[0].payload), 0), "tolk");
       // The first recv got less than the 68-byte greeting.
       EXPECT_LT(s.first_read, wire_size(s.frames[0])) << "the greeting came in pieces";
     }},
    // Login phase.
    {"silence_login", Phase::Login, silent},
    {"close_login", Phase::Login, closed_cleanly},
    {"reset_login", Phase::Login, [](const Seen& s) { cut_mid_frame(s, 0); }},
    {"code4_login", Phase::Login,
     [](const Seen& s) {
       // A code-4 frame, then the accepted-login reply (type 1, code 1, 4 bytes).
       ASSERT_EQ(s.frames.size(), 2u);
       is_frame(s.frames[0], 1, 4, 0);
       is_frame(s.frames[1], 1, 1, 4);
     }},
    {"login_refused", Phase::Login,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 2, 4);
       // The refusal carries kRefuseId, and the peer then closes.
       EXPECT_EQ(be32(s.frames[0].payload, 0), kRefuseId);
       EXPECT_TRUE(s.closed);
     }},
    {"login_reply_5", Phase::Login,
     [](const Seen& s) {
       // Login replies one byte longer (5) or shorter (3) than the usual 4.
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 1, 5);
     }},
    {"login_reply_3", Phase::Login,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 1, 3);
     }},
    {"login_reply_code", Phase::Login,
     [](const Seen& s) {
       // A login reply with the wrong code or the wrong type.
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 1, 3, 4);
     }},
    {"login_reply_type2", Phase::Login,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 1u);
       is_frame(s.frames[0], 2, 1, 4);
     }},
    // Request phase (request number kNumber).
    {"silence_request", Phase::Request, silent},
    {"silence_reply", Phase::Request,
     [](const Seen& s) {
       // The ack arrives; the data frame never does, and the connection stays open.
       ASSERT_EQ(s.frames.size(), 1u);
       is_ack(s.frames[0], kNumber);
       EXPECT_FALSE(s.closed);
     }},
    {"close_request", Phase::Request, closed_cleanly},
    {"reset_reply", Phase::Request,
     [](const Seen& s) {
       // One whole ack, then part of the data frame, then a reset.
       cut_mid_frame(s, 1);
       // Guards the index when the frame count check above has failed.
       if (!s.frames.empty()) is_ack(s.frames[0], kNumber);
     }},
    {"code4_request", Phase::Request,
     [](const Seen& s) {
       // The code-4 frame may come before the ack or, in code4_reply, between ack and data.
       ASSERT_EQ(s.frames.size(), 3u);
       is_frame(s.frames[0], 1, 4, 0);
       is_ack(s.frames[1], kNumber);
       is_data(s.frames[2], kNumber);
     }},
    {"code4_reply", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 3u);
       is_ack(s.frames[0], kNumber);
       is_frame(s.frames[1], 1, 4, 0);
       is_data(s.frames[2], kNumber);
     }},
    {"ack_wrong_number", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       // One of the two frames carries the next request number instead of kNumber.
       is_ack(s.frames[0], kNumber + 1);
       is_data(s.frames[1], kNumber);
     }},
    {"reply_wrong_number", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       is_ack(s.frames[0], kNumber);
       is_data(s.frames[1], kNumber + 1);
     }},
    {"stale_frames", Phase::Request,
     [](const Seen& s) {
       // The ack and data of the previous number arrive before the ones for this request.
       ASSERT_EQ(s.frames.size(), 4u);
       is_ack(s.frames[0], kNumber - 1);
       is_data(s.frames[1], kNumber - 1);
       is_ack(s.frames[2], kNumber);
       is_data(s.frames[3], kNumber);
     }},
    {"ack_short", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       // The ack carries only the 4-byte number, without a status.
       is_frame(s.frames[0], 2, 28, 4);
       is_data(s.frames[1], kNumber);
     }},
    {"ack_empty", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       // An ack with no payload at all.
       is_frame(s.frames[0], 2, 28, 0);
     }},
    {"ack_as_data", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       // The ack's 6 bytes are sent under the data code.
       is_frame(s.frames[0], 2, 29, 6);
       is_data(s.frames[1], kNumber);
     }},
    {"ack_status_negative", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       is_ack(s.frames[0], kNumber);
       // The ack's status bytes are all set.
       EXPECT_EQ(be16(s.frames[0].payload, 4), 0xFFFF);
     }},
    {"reply_as_ack", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       is_ack(s.frames[0], kNumber);
       // The second frame carries the ack code but is longer than an ack.
       EXPECT_EQ(s.frames[1].code, 28);
       EXPECT_GT(s.frames[1].payload.size(), 6u);
     }},
    {"reply_type1", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       EXPECT_EQ(s.frames[1].type, 1);
       EXPECT_EQ(s.frames[1].code, 29);
     }},
    {"empty_reply", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       // A data frame that holds only the request number.
       is_frame(s.frames[1], 2, 29, 4);
       EXPECT_EQ(be32(s.frames[1].payload, 0), kNumber);
     }},
    {"reply_no_number", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       // The payload is shorter than the 4-byte number.
       is_frame(s.frames[1], 2, 29, 2);
     }},
    {"short_reply", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       // The request number plus only 8 bytes.
       is_frame(s.frames[1], 2, 29, 4 + 8);
     }},
    {"reply_no_nul", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       const Bytes& p = s.frames[1].payload;
       ASSERT_GT(p.size(), 12u);
       // The search starts after the number and the 8 bytes that follow it.
       EXPECT_EQ(std::find(p.begin() + 12, p.end(), 0), p.end()) << "the message has no NUL";
     }},
    {"big_reply", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       const Bytes& p = s.frames[1].payload;
       // A payload over 3000 bytes that still ends with NUL and keeps a nonzero flag at offset 4.
       ASSERT_GT(p.size(), 3000u);
       EXPECT_EQ(p.back(), 0) << "the long message still ends with its NUL";
       EXPECT_NE(be16(p, 4), 0) << "the error flag is kept";
     }},
    {"connect_error", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       const Bytes& p = s.frames[1].payload;
       // Bytes 4 to 9 must read "ERROR="; the min keeps a short payload from being read past its
       // end.
       EXPECT_EQ(std::string(p.begin() + 4, p.begin() + std::min<std::size_t>(p.size(), 10)), "ERROR=");
       EXPECT_EQ(p.back(), 0);
     },
     0, true},
    {"connect_warning", Phase::Request,
     [](const Seen& s) {
       // Each of these connect rows checks a prefix among the reply's NUL-separated lines.
       EXPECT_TRUE(has_line(s, "--WARNING--"));
       EXPECT_TRUE(has_line(s, "server_codeset="));
     },
     0, true},
    {"connect_error_line", Phase::Request, [](const Seen& s) { EXPECT_TRUE(has_line(s, "--ERROR--")); }, 0, true},
    {"untold_lock_wait", Phase::Request,
     [](const Seen& s) {
       EXPECT_TRUE(has_line(s, "server_codeset="));
       // The codeset line is present while the lock-wait line is left out.
       EXPECT_FALSE(has_line(s, "server_lock_wait_ms=")) << "the lock wait is not told";
     },
     0, true},
    // Only an execute is held (peer_statement_test holds one).
    {"hold_execute", Phase::Request, [](const Seen& s) { EXPECT_EQ(s.frames.size(), 2u); }},
    // Only a rollback meets them (dm_locks_test rolls back under both).
    {"interrupt_rollback", Phase::Request, [](const Seen& s) { EXPECT_EQ(s.frames.size(), 2u); }},
    {"refuse_rollback", Phase::Request, [](const Seen& s) { EXPECT_EQ(s.frames.size(), 2u); }},
    // Only a fetch or long data fails so (dm_locks_test fetches under it).
    {"lose_fetch", Phase::Request, [](const Seen& s) { EXPECT_EQ(s.frames.size(), 2u); }},
    {"coalesce_frames", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       // Both frames arrived in a single recv and filled it exactly.
       EXPECT_EQ(s.first_read, wire_size(s.frames[0]) + wire_size(s.frames[1])) << "one write, one read";
     }},
    {"split_frames", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       is_ack(s.frames[0], kNumber);
       is_data(s.frames[1], kNumber);
       // The first recv got less than a whole ack.
       EXPECT_LT(s.first_read, wire_size(s.frames[0]));
     }},
    // Two writes; the client may still find both in its first read.
    {"separate_frames", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       is_ack(s.frames[0], kNumber);
       is_data(s.frames[1], kNumber);
     }},
    // A lone request is answered as always (the batches: tests/e2e/dm_batch_test.cpp).
    {"one_at_a_time", Phase::Request,
     [](const Seen& s) {
       ASSERT_EQ(s.frames.size(), 2u);
       is_ack(s.frames[0], kNumber);
       is_data(s.frames[1], kNumber);
     }},
};

// gtest prints a row by its switch name in failure messages.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.sw; }

class FaultSwitch : public testing::TestWithParam<FaultCase> {};

// Each row gets a fresh peer, so its only connection is session 1, which observe uses by default.
TEST_P(FaultSwitch, BendsItsPhaseAsNamed) {
  const FaultCase& fc = GetParam();
  Peer peer({.args = {"--fault", fc.sw, "--security", std::to_string(fc.security)}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(c.connected());
  // Logs in with the row's security as the scramble method, so the fields match the tag the peer
  // expects.
  if (fc.phase != Phase::Greeting) {
    RFrame g;
    ASSERT_EQ(c.read_frame(g), Got::Frame);
    ASSERT_EQ(g.code, 13);
    LoginFields f;
    f.method = fc.security;
    // send_frame counts the frame, so observe later looks for what follows it.
    ASSERT_TRUE(c.send_frame(1, 14, login_payload(f)));
  }
  if (fc.phase == Phase::Request) {
    RFrame reply;
    ASSERT_EQ(c.read_frame(reply), Got::Frame);
    ASSERT_EQ(reply.code, 1);
    // Request code 8 with kNumber. The body is a well-formed connect for real_connect rows, and
    // 'x' plus NUL otherwise.
    ASSERT_TRUE(c.send_request(8, kNumber, fc.real_connect ? connect_body() : Bytes{'x', 0}));
  }
  fc.check(observe(c, peer));
  // A switch bends only its session; the peer process must still be running.
  EXPECT_TRUE(peer.running());
}

// The phase prefix keeps repeated names apart, for example Greeting_split_frames and
// Request_split_frames, and the suffix yields Greeting_greeting_old_version_tag1.
std::string case_name(const testing::TestParamInfo<FaultCase>& info) {
  std::string phase = info.param.phase == Phase::Greeting ? "Greeting"
                      : info.param.phase == Phase::Login  ? "Login"
                                                          : "Request";
  return phase + "_" + info.param.sw + (info.param.security ? "_tag1" : "");
}

INSTANTIATE_TEST_SUITE_P(Switches, FaultSwitch, testing::ValuesIn(kFaults), case_name);

TEST(FaultSelection, LoginNameTurnsSwitchesOnForThatSessionOnly) {
  Peer peer({.args = {"--fault-logins"}});
  ASSERT_TRUE(peer.started());
  Client faulty(peer.port()), plain(peer.port());
  // The login field carries 31 bytes: "fault_" and the list must fit.
  ASSERT_TRUE(logged_in(faulty, 0, "fault_silence_reply+ack_short", "anything"));
  ASSERT_TRUE(logged_in(plain));
  ASSERT_TRUE(faulty.send_request(0, 1, Bytes{0}));
  ASSERT_TRUE(plain.send_request(0, 1, Bytes{0}));
  // Sessions are numbered in connection order, so faulty is 1 and plain is 2.
  Seen f = observe(faulty, peer, 1), p = observe(plain, peer, 2);
  // silence_reply leaves only the ack, and ack_short cuts it to the 4-byte number.
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.frames[0].payload.size(), 4u);
  // The other session gets the usual ack and data.
  EXPECT_EQ(p.frames.size(), 2u);
}

// With --fault-logins on, a "fault_" name with an unknown switch is refused as a bad login
// (kBadLoginId), not as a wrong password.
TEST(FaultSelection, UnknownSwitchInLoginNameIsARefusedLogin) {
  Peer peer({.args = {"--fault-logins"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  LoginFields f;
  f.user = "fault_nonsense";
  auto reply = log_in(c, f);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->code, 2);
  EXPECT_EQ(be32(reply->payload, 0), kBadLoginId);
}

// Without --fault-logins the name is looked up as an ordinary user, is not found, and is refused
// with kRefuseId.
TEST(FaultSelection, FaultLoginsAreOrdinaryNamesUnlessEnabled) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  LoginFields f;
  f.user = "fault_silence_reply";
  auto reply = log_in(c, f);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->code, 2);
  EXPECT_EQ(be32(reply->payload, 0), kRefuseId);
}

TEST(FaultSelection, FaultsFileSelectsBySessionNumberAndUser) {
  // Lines starting with "#" and text after "#" are comments. Selectors are "session:N" and
  // "user:NAME".
  Peer peer({.faults = "# plan\nsession:2 greeting_short\nuser:bob empty_reply  # bob's replies are empty\n"});
  ASSERT_TRUE(peer.started());
  Client one(peer.port());
  RFrame g;
  ASSERT_EQ(one.read_frame(g), Got::Frame);
  EXPECT_EQ(g.payload.size(), 60u);
  Client two(peer.port());
  ASSERT_EQ(two.read_frame(g), Got::Frame);
  // The second connection is session 2, so it gets the 59-byte greeting.
  EXPECT_EQ(g.payload.size(), 59u);

  Client bob(peer.port()), alice(peer.port());
  ASSERT_TRUE(logged_in(bob, 0, "bob", ""));
  ASSERT_TRUE(logged_in(alice));
  ASSERT_TRUE(bob.send_request(0, 0, Bytes{0}));
  ASSERT_TRUE(alice.send_request(0, 0, Bytes{0}));
  // bob and alice connected third and fourth, so they are sessions 3 and 4.
  Seen b = observe(bob, peer, 3), a = observe(alice, peer, 4);
  ASSERT_EQ(b.frames.size(), 2u);
  // empty_reply leaves bob's data frame with only the number; alice's stays longer.
  EXPECT_EQ(b.frames[1].payload.size(), 4u);
  ASSERT_EQ(a.frames.size(), 2u);
  EXPECT_GT(a.frames[1].payload.size(), 4u);
}

TEST(FaultSelection, RequestSwitchStartsAtTheGivenRequestIndex) {
  // The "@2" suffix counts requests from 0, so requests 0 and 1 are answered in full and requests
  // 2 and 3 get only the ack.
  Peer peer({.args = {"--fault", "silence_reply@2"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  for (std::uint32_t n = 0; n < 4; ++n) {
    ASSERT_TRUE(c.send_request(0, n, Bytes{0}));
    Seen s = observe(c, peer);
    EXPECT_EQ(s.frames.size(), n < 2 ? 2u : 1u) << "request " << n;
  }
}

TEST(FaultSelection, SwitchesCombine) {
  // The switches combine: the stale pair comes first, and all four frames are written at once.
  Peer peer({.args = {"--fault", "stale_frames,coalesce_frames"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  ASSERT_TRUE(c.send_request(0, 0, Bytes{0}));
  Seen s = observe(c, peer);
  ASSERT_EQ(s.frames.size(), 4u);
  // The stale number is the request number minus 1, and for request 0 it wraps to 0xFFFFFFFF.
  EXPECT_EQ(be32(s.frames[0].payload, 0), 0xFFFFFFFFu) << "the number before 0 wraps";
  std::size_t total = 0;
  for (const auto& f : s.frames) total += wire_size(f);
  // All four frames came in one recv.
  EXPECT_EQ(s.first_read, total);
}

// A switch added to the peer without a row above is a switch nobody checks.
TEST(FaultSelection, EverySwitchHasACase) {
  // switch_table lists the switches the peer itself knows, so a new switch without a row fails
  // here by name.
  for (const auto& info : kvnpeer::switch_table()) {
    bool found = std::any_of(std::begin(kFaults), std::end(kFaults),
                             [&](const FaultCase& fc) { return std::string(fc.sw) == info.name; });
    EXPECT_TRUE(found) << info.name;
  }
}

}  // namespace peer_faults_test
