// Session flow of the peer (greeting, login, request loop) and the places
// where each fault switch bends it. Frames go out through send(), which logs
// them, writes the frames of one answer together and applies the split and
// separate switches.
#include "session.hpp"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "dispatch.hpp"
#include "framelog.hpp"
#include "req_handlers.hpp"
#include "scramble.hpp"
#include "users.hpp"

namespace kvnpeer {

namespace {
// The execute request: its acknowledgement is held while it runs.
constexpr std::uint16_t kCodeExecute = 2;
// The reads the lose_fetch switch fails.
constexpr std::uint16_t kCodeFetchNext = 4, kCodeFetchScroll = 5, kCodeLongData = 6;
}  // namespace
namespace {

constexpr std::size_t kField = 32;      // text fields of greeting and login
constexpr std::size_t kFieldText = 31;  // scrambled part; byte 31 is the NUL
constexpr std::size_t kLoginSize = 160;
constexpr int kSplitGapMs = 20;  // long enough for separate segments
constexpr std::size_t kBigMessage = 3000;
// Answer and reply storage is kept for the next answer up to this size: the largest
// batch a fetch reply carries (8 MiB of records) and its header.
constexpr std::size_t kKeepAnswerBytes = (8u << 20) + 64 * 1024;
// Answers held for a batch are written once they pass this many bytes; a reply body
// above it is written from where it lies.
constexpr std::size_t kHeldBytes = 64 * 1024;
// How long an execute's acknowledgement waits to go with its reply.
constexpr auto kAckHold = std::chrono::milliseconds(4);
// hold_execute: how often the release file is looked for, and the longest hold.
constexpr int kReleasePollMs = 10;
constexpr auto kHoldExecuteLimit = std::chrono::minutes(10);

Frame code4_frame() { return Frame{kTypeSession, kCodeServerNotice, {}}; }

std::vector<std::uint8_t> u32_bytes(std::uint32_t v) {
  ByteWriter w;
  w.u32(v);
  return w.take();
}

// Decoded text field of a login; problems are appended to `problems`.
std::string login_field(std::span<const std::uint8_t> raw, int method, const char* what,
                        std::vector<std::string>& problems) {
  std::array<std::uint8_t, kField> f{};
  std::copy(raw.begin(), raw.end(), f.begin());
  unscramble(method, std::span(f).first(kFieldText));
  if (f[kFieldText] != 0) problems.push_back(std::string(what) + ": byte 31 is not 0");
  auto nul = std::find(f.begin(), f.begin() + kFieldText, 0);
  if (std::any_of(nul, f.begin() + kFieldText, [](std::uint8_t b) { return b != 0; }))
    problems.push_back(std::string(what) + ": bytes after the text are not NUL");
  return std::string(f.begin(), nul);
}

std::vector<std::uint8_t> big_message(std::vector<std::uint8_t> body) {
  // Lengthen the status header's message, keep what follows it.
  if (body.size() < 9) return body;
  auto nul = std::find(body.begin() + 8, body.end(), 0);
  if (nul == body.end()) return body;
  std::size_t len = static_cast<std::size_t>(nul - (body.begin() + 8));
  if (len < kBigMessage) body.insert(nul, kBigMessage - len, '.');
  return body;
}

}  // namespace

Session::Session(const PeerContext& ctx, int fd, std::uint64_t serial)
    : ctx_(ctx),
      conn_(fd, ctx.stop_fd, ctx.config.max_frame, ctx.live),
      serial_(serial),
      sw_(ctx.config.plan.for_session(serial)),
      security_(ctx.config.security),
      accepted_at_(Conn::Clock::now()) {
  if (sw_.has(Switch::Security0)) security_ = 0;
  if (sw_.has(Switch::Security1)) security_ = 1;
  state_.serial = serial;
  state_.config = &ctx.config;
  state_.log = &ctx.log;
  state_.switches = &sw_;
  // Nobody gets more than a login's worth of buffer before logging in.
  conn_.set_frame_cap(
      static_cast<std::uint32_t>(std::min<std::size_t>(kHeaderSize + kLoginSize, ctx.config.max_frame)));
}

void Session::note(const std::string& text) { ctx_.log.note(serial_, text); }

void Session::end_transaction() {
  // A session that ends without its disconnect (a dropped link, a client that gave up
  // waiting) commits nothing: what it left open is rolled back here, before its statements
  // and its connection go, so that no later close of the connection decides.
  drop_statements(state_);
  sqlite3* db = state_.catalog.db();
  const bool open = state_.in_transaction || (db != nullptr && sqlite3_get_autocommit(db) == 0);
  state_.in_transaction = false;
  if (!open || db == nullptr) return;
  std::string error;
  const bool ok = state_.catalog.exec("ROLLBACK", error);
  note(ok ? "rolled back what the session left open" : "rollback of what the session left open failed: " + error);
}

Reply Session::lose_transaction() {
  // As an I/O failure inside the request: SQLite rolls its transaction back and the request fails.
  if (sqlite3* db = state_.catalog.db()) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  note("switch lose_fetch: the request failed and SQLite's transaction with it");
  return status_error(0, SQLITE_IOERR, "disk I/O error (switch lose_fetch)");
}

Conn::Clock::time_point Session::login_deadline() const {
  return accepted_at_ + std::chrono::seconds(ctx_.config.login_wait_s);
}

void Session::run() {
  note("session accepted" + (sw_.empty() ? std::string() : " switches=" + sw_.describe()));
  try {
    if (greet() && login()) serve();
  } catch (const WireError& e) {
    note(std::string("malformed frame: ") + e.what());
  } catch (const std::exception& e) {
    note(std::string("session failed: ") + e.what());
  }
  end_transaction();
  note("session ends");
  ctx_.log.flush();  // a test that saw the session end finds all of its lines
  // The C library keeps freed memory of a thread's arena; hand it back, or a burst
  // of large frames would stay resident after its sessions are gone.
  conn_.release_buffer();
  std::vector<std::uint8_t>().swap(out_);
  std::vector<std::uint8_t>().swap(state_.reply_store);
  std::vector<std::uint8_t>().swap(state_.ready_reply);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers bring their own allocator; glibc's trim would walk arenas it never made.
  ::malloc_trim(0);
#endif
}

ReadStatus Session::read(Frame& f, std::optional<Conn::Clock::time_point> deadline) {
  ReadStatus st = conn_.read_frame(f, deadline);
  if (st == ReadStatus::Frame) ctx_.log.frame(serial_, "in", f);
  return st;
}

bool Session::write_unit(const std::vector<std::uint8_t>& bytes) {
  if (!sw_.has(Switch::SplitFrames)) return conn_.send_bytes(bytes);
  // Cut the header across reads (1, 4, 3 bytes), then the rest in quarters.
  std::vector<std::size_t> cuts = {1, 5, 8};
  std::size_t rest = bytes.size() > 8 ? bytes.size() - 8 : 0;
  std::size_t quarter = std::max<std::size_t>(1, (rest + 3) / 4);
  for (std::size_t at = 8 + quarter; at < bytes.size(); at += quarter) cuts.push_back(at);
  cuts.push_back(bytes.size());
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    to = std::min(to, bytes.size());
    if (to <= from) continue;
    if (from != 0 && !conn_.pause(kSplitGapMs)) return false;
    if (!conn_.send_bytes(std::span(bytes).subspan(from, to - from))) return false;
    from = to;
  }
  return true;
}

bool Session::flush() {
  if (held_.empty()) return true;
  const bool ok = conn_.send_bytes(held_);
  held_.clear();
  if (held_.capacity() > 2 * kHeldBytes) std::vector<std::uint8_t>().swap(held_);
  return ok;
}

bool Session::hold_or_flush() {
  if (conn_.frame_ready() && held_.size() < kHeldBytes) return true;
  return flush();
}

bool Session::send(const std::vector<Frame>& frames) {
  if (frames.empty()) return true;
  for (const Frame& f : frames) ctx_.log.frame(serial_, "out", f);
  if (batching_) {
    for (const Frame& f : frames) append_frame(held_, f);
    return hold_or_flush();
  }
  // The frames of one answer (an acknowledgement and its reply) leave in one write: one
  // system call here, one wake-up and one read at the client. Splitting writes each frame
  // on its own, so that every frame is cut as the switch says; separate_frames asks for it.
  if (!sw_.has(Switch::SplitFrames) && !sw_.has(Switch::SeparateFrames)) {
    std::size_t total = 0;
    for (const Frame& f : frames) total += kHeaderSize + f.payload.size();
    out_.clear();
    out_.reserve(total);
    for (const Frame& f : frames) append_frame(out_, f);
    const bool ok = write_unit(out_);
    if (out_.capacity() > kKeepAnswerBytes) std::vector<std::uint8_t>().swap(out_);
    return ok;
  }
  for (const Frame& f : frames)
    if (!write_unit(encode_frame(f))) return false;
  return true;
}

bool Session::send_with_body(const std::vector<Frame>& frames, const Frame& head,
                             const std::vector<std::uint8_t>& body) {
  if (ctx_.log.enabled()) {
    for (const Frame& f : frames) ctx_.log.frame(serial_, "out", f);
    Frame whole = head;
    whole.payload.insert(whole.payload.end(), body.begin(), body.end());
    ctx_.log.frame(serial_, "out", whole);
  }
  const bool hold = batching_ && body.size() <= kHeldBytes;
  if (!hold && !flush()) return false;
  std::vector<std::uint8_t>& out = hold ? held_ : out_;
  if (!hold) out.clear();
  for (const Frame& f : frames) append_frame(out, f);
  const auto length = static_cast<std::uint32_t>(kHeaderSize + head.payload.size() + body.size());
  const std::uint8_t header[kHeaderSize] = {static_cast<std::uint8_t>(length >> 24),
                                            static_cast<std::uint8_t>(length >> 16),
                                            static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length),
                                            head.type,
                                            0,
                                            static_cast<std::uint8_t>(head.code >> 8),
                                            static_cast<std::uint8_t>(head.code)};
  out.insert(out.end(), header, header + kHeaderSize);
  out.insert(out.end(), head.payload.begin(), head.payload.end());
  if (!hold) return conn_.send_two(out_, body);
  out.insert(out.end(), body.begin(), body.end());
  return hold_or_flush();
}

void Session::hold_ack(std::uint32_t number) {
  ack_number_ = number;
  ack_work_.due = DueClock::now() + kAckHold;
  ack_work_.run = &Session::send_held_ack;
  ack_work_.arg = this;
  arm_due_work(&ack_work_);
}

bool Session::release_ack() { return disarm_due_work(); }

bool Session::hold_execute(std::uint32_t number) {
  // The acknowledgement goes now, so that the client sees the statement running.
  run_due_work(DueClock::time_point::max());
  const std::string release = ctx_.config.data_dir + "/release";
  note("switch hold_execute: request " + std::to_string(number) + " waits for " + release);
  const auto until = Conn::Clock::now() + kHoldExecuteLimit;
  struct stat st;
  while (::stat(release.c_str(), &st) != 0) {
    // A stopping server ends the wait; the limit only guards against a test that never releases.
    if (Conn::Clock::now() >= until || !conn_.pause(kReleasePollMs)) {
      note("switch hold_execute: never released");
      return false;
    }
  }
  note("switch hold_execute: released");
  return true;
}

void Session::send_held_ack(void* self) {
  // The statement runs on: its acknowledgement goes now, the reply after it.
  auto* s = static_cast<Session*>(self);
  // The answers held go first: they answer the requests before this one.
  s->flush();
  const Frame ack = s->early_ack_frame(s->ack_number_);
  s->ctx_.log.frame(s->serial_, "out", ack);
  s->conn_.send_bytes(encode_frame(ack));
}

void Session::send_half_then_reset(const std::vector<Frame>& before, const Frame& cut) {
  if (!send(before) || !flush()) return;
  auto bytes = encode_frame(cut);
  std::size_t half = bytes.size() / 2;
  ctx_.log.frame(serial_, "out", cut);
  note("reset after " + std::to_string(half) + " of " + std::to_string(bytes.size()) + " bytes");
  if (conn_.send_bytes(std::span(bytes).first(half)) && conn_.pause(50)) conn_.reset();
}

void Session::drain(std::optional<Conn::Clock::time_point> deadline) {
  Frame f;
  ReadStatus st;
  while ((st = read(f, deadline)) == ReadStatus::Frame) {
    if (f.type == kTypeSession && f.code == kCodeCloseNotice) {
      note("close notice");
      return;
    }
  }
  if (st == ReadStatus::Timeout) note("no login within " + std::to_string(ctx_.config.login_wait_s) + " s");
}

std::vector<std::uint8_t> Session::greeting_payload() const {
  auto on = [&](Switch s) { return sw_.has(s); };
  std::uint32_t tag = security_ == 1 ? kTagSecurity1 : kTagSecurity0;
  if (on(Switch::GreetingBadTag)) tag = 0x199D7999;
  std::uint32_t version = ctx_.config.version;
  // Just below the one entry of the tag's compatibility list.
  if (on(Switch::GreetingOldVersion)) version = security_ == 1 ? pack_version(10, 20, 6) : pack_version(8, 61, 0);
  if (on(Switch::GreetingNewVersion)) version = pack_version(10, 21, 0);

  std::string name = kProtocolName;
  if (on(Switch::GreetingWrongName)) name = "tlok";
  if (on(Switch::GreetingNameLong)) name = std::string(kProtocolName) + std::string(kFieldText - 4, 'x');
  if (on(Switch::GreetingNameEscape)) name = "\x1b[2J\x1b[31mtolk\n\a";
  std::array<std::uint8_t, kField> field{};
  std::memcpy(field.data(), name.data(), std::min(name.size(), kFieldText));
  int method = on(Switch::GreetingWrongScramble) ? 1 - security_ : security_;
  scramble(method, std::span(field).first(kFieldText));
  field[kFieldText] = 0;
  if (on(Switch::GreetingNameByte31) || on(Switch::GreetingNameLong)) field[kFieldText] = 'Z';

  ByteWriter w;
  w.u32(tag).u32(version).bytes(field);
  w.u8(0);  // not used by the client
  w.u8(ctx_.config.auth_flag);
  w.u8(on(Switch::GreetingBadCodeset) ? 200 : ctx_.config.codeset);
  w.u8(on(Switch::GreetingAdminKind) ? 1 : 0);
  w.zeros(16);
  auto payload = w.take();
  if (on(Switch::GreetingShort)) payload.pop_back();
  if (on(Switch::GreetingLong)) payload.push_back(0);
  return payload;
}

bool Session::greet() {
  auto on = [&](Switch s) { return sw_.has(s); };
  if (on(Switch::SilenceGreeting)) {
    note("switch silence_greeting: no greeting");
    drain(login_deadline());
    return false;
  }
  if (on(Switch::CloseGreeting)) {
    note("switch close_greeting: closing");
    return false;
  }
  std::vector<Frame> frames;
  if (on(Switch::Code4Greeting)) frames.push_back(code4_frame());
  if (on(Switch::Code12Greeting) || on(Switch::Code12Payload)) {
    std::vector<std::uint8_t> payload;
    if (on(Switch::Code12Payload)) payload.assign(4, 0);
    frames.push_back(Frame{kTypeSession, kCodeNoService, payload});
    send(frames);
    note("no service offered: closing");
    return false;
  }
  Frame g{on(Switch::GreetingType2) ? kTypeRequest : kTypeSession,
          on(Switch::GreetingCode) ? std::uint16_t{16} : kCodeGreeting, greeting_payload()};
  if (on(Switch::ResetGreeting)) {
    send_half_then_reset(frames, g);
    return false;
  }
  frames.push_back(std::move(g));
  return send(frames);
}

bool Session::refuse(std::uint32_t message_id, const std::string& reason) {
  note("login refused: " + reason + "; message id " + std::to_string(message_id));
  send({Frame{kTypeSession, kCodeLoginRefused, u32_bytes(message_id)}});
  return false;
}

bool Session::login() {
  const Config& cfg = ctx_.config;
  Frame f;
  ReadStatus st = read(f, login_deadline());
  if (st == ReadStatus::Timeout) note("no login within " + std::to_string(cfg.login_wait_s) + " s");
  if (st == ReadStatus::Closed) note("client closed before the login");
  if (st != ReadStatus::Frame) return false;
  if (f.type == kTypeSession && f.code == kCodeCloseNotice) {
    note("close notice before the login");
    return false;
  }
  if (f.type != kTypeSession || f.code != kCodeLogin || f.payload.size() != kLoginSize) {
    note("protocol error: expected a login (type 1, code 14, 160 bytes), got type " + std::to_string(f.type) +
         " code " + std::to_string(f.code) + " with " + std::to_string(f.payload.size()) + " bytes");
    return false;
  }

  ByteReader r{f.payload};
  std::vector<std::string> problems;
  std::uint32_t tag = r.u32();
  std::uint32_t version = r.u32();
  std::uint32_t pid = r.u32();
  std::uint32_t tid = r.u32();
  std::string protocol = login_field(r.bytes(kField), security_, "protocol name", problems);
  std::string os_user = login_field(r.bytes(kField), security_, "os user", problems);
  std::string user = login_field(r.bytes(kField), security_, "login name", problems);
  std::string password = login_field(r.bytes(kField), security_, "password", problems);
  auto tail = r.bytes(16);
  if (tag != kLoginTag) problems.push_back("login tag " + to_hex(f.payload).substr(0, 8));
  if (version != kClientVersion) problems.push_back("client version " + to_hex(std::span(f.payload).subspan(4, 4)));
  if (!protocol.empty() && protocol != kProtocolName) problems.push_back("protocol name '" + protocol + "'");
  if (std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }))
    problems.push_back("last 16 bytes are not zero");
  // The password is left out of the log on purpose.
  note("login user=" + user + " os_user=" + os_user + " protocol=" + protocol + " pid=" + std::to_string(pid) +
       " thread=" + std::to_string(tid));
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += (all.empty() ? "" : "; ") + p;
    return refuse(cfg.bad_login_id, "bad login record: " + all);
  }

  bool accepted = false;
  std::string why = "wrong password";
  if (cfg.fault_logins && user.starts_with("fault_")) {
    try {
      sw_.merge(parse_switch_list(std::string_view(user).substr(6)));
    } catch (const std::invalid_argument& e) {
      return refuse(cfg.bad_login_id, std::string("fault login: ") + e.what());
    }
    accepted = true;  // fault logins need no password
  } else {
    accepted = ctx_.users.check(user, password);
    if (!ctx_.users.known(user)) why = "unknown user";
  }
  sw_.merge(cfg.plan.for_user(user));
  if (!accepted) return refuse(cfg.refuse_id, why);
  if (sw_.has(Switch::LoginRefused)) return refuse(cfg.refuse_id, "switch login_refused");
  std::string error;
  if (!state_.catalog.open(cfg.data_dir, cfg.catalog, error))
    return refuse(cfg.refuse_id, "catalog '" + cfg.catalog + "': " + error);
  state_.user = user;
  conn_.set_frame_cap(cfg.max_frame);

  auto on = [&](Switch s) { return sw_.has(s); };
  if (on(Switch::SilenceLogin)) {
    note("switch silence_login: no login reply");
    drain();
    return false;
  }
  if (on(Switch::CloseLogin)) {
    note("switch close_login: closing");
    return false;
  }
  std::vector<Frame> frames;
  if (on(Switch::Code4Login)) frames.push_back(code4_frame());
  Frame reply{kTypeSession, kCodeLoginAccepted, u32_bytes(static_cast<std::uint32_t>(serial_))};
  if (on(Switch::LoginReply5)) reply.payload.push_back(0);
  if (on(Switch::LoginReply3)) reply.payload.pop_back();
  if (on(Switch::LoginReplyCode)) reply.code = 3;
  if (on(Switch::LoginReplyType2)) reply.type = kTypeRequest;
  if (on(Switch::ResetLogin)) {
    send_half_then_reset(frames, reply);
    return false;
  }
  frames.push_back(std::move(reply));
  note("login accepted user=" + user + " session value " + std::to_string(static_cast<std::uint32_t>(serial_)) +
       " catalog " + cfg.catalog + (sw_.empty() ? "" : " switches=" + sw_.describe()));
  return send(frames);
}

void Session::serve() {
  // A request above the frame cap is answered with a refusal; the session goes on.
  conn_.refuse_long_requests();
  if (sw_.has(Switch::OneAtATime))
    conn_.read_exactly();
  else
    batching_ = !sw_.has(Switch::SplitFrames) && !sw_.has(Switch::SeparateFrames);
  // Whatever ends the session, the answers held go first.
  struct flush_at_end {
    Session* s;
    ~flush_at_end() { s->flush(); }
  } at_end{this};
  // One frame for the session: its payload's storage serves request after request.
  Frame f;
  for (;;) {
    // Nothing more to read at once: the answers held go before any wait.
    if (!conn_.frame_ready() && !flush()) return;
    // Idle until the next request: read ahead what the last reply announced.
    if (state_.ahead_statement != 0) read_ahead(state_, [this] { return conn_.input_waiting(); });
    ReadStatus st = read(f, std::nullopt);
    if (st == ReadStatus::Closed) note("client closed the connection without a close notice");
    if (st == ReadStatus::TooLong) {
      if (!refuse_too_long_frame(f)) return;
      continue;
    }
    if (st != ReadStatus::Frame) return;
    if (f.type == kTypeSession && f.code == kCodeCloseNotice) {
      note(f.payload.empty() ? "close notice" : "close notice with a payload");
      return;
    }
    if (f.type != kTypeRequest) {
      note("protocol error: type " + std::to_string(f.type) + " code " + std::to_string(f.code) +
           " frame after the login");
      return;
    }
    if (f.payload.size() < 4) {
      note("protocol error: request frame of " + std::to_string(f.payload.size()) + " bytes has no number");
      return;
    }
    ByteReader r{f.payload};
    std::uint32_t number = r.u32();
    std::uint64_t index = requests_++;
    if (sw_.active(Switch::SilenceRequest, index)) {
      note("switch silence_request: request " + std::to_string(number) + " unanswered");
      continue;
    }
    if (sw_.active(Switch::CloseRequest, index)) {
      note("switch close_request: closing");
      return;
    }
    state_.request_index = index;
    state_.ahead_statement = 0;  // only the request just answered may announce a read-ahead
    // An execution that ends within the hold is acknowledged with its reply, in one
    // write; one that runs longer is acknowledged when the hold ends, so a client polling
    // for its reply sees it still running (unless a switch shapes the acknowledgement).
    const bool held_ack = f.code == kCodeExecute && plain_ack(index);
    if (held_ack) hold_ack(number);
    if (f.code == kCodeExecute && sw_.active(Switch::HoldExecute, index) && !hold_execute(number)) return;
    // Every lock wait of the request ends by one deadline, counted from now.
    begin_lock_deadline(static_cast<int>(ctx_.config.lock_wait_ms));
    const bool held = transaction_held(state_);
    const std::uint64_t begun = state_.txn_begun;
    Reply reply = dispatch(state_, f.code, r.rest());
    if (sw_.active(Switch::LoseFetch, index) &&
        (f.code == kCodeFetchNext || f.code == kCodeFetchScroll || f.code == kCodeLongData))
      reply = lose_transaction();
    const RequestInfo* info = find_request(f.code);
    tell_lost_transaction(state_, held, begun, info != nullptr && info->status_header, reply);
    // A manual-commit transaction that has only read keeps no lock past its request.
    release_read_transaction(state_);
    end_lock_deadline();
    const bool acked = held_ack && !release_ack();
    if (!answer(index, number, std::move(reply), acked)) return;
  }
}

bool Session::refuse_too_long_frame(const Frame& f) {
  ByteReader r{f.payload};  // the number and the body's first bytes; a head without a number throws
  const std::uint32_t number = r.u32();
  const std::uint64_t index = requests_++;
  state_.request_index = index;
  state_.ahead_statement = 0;
  return answer(index, number, refuse_too_long(state_, f.code, r.rest(), conn_.refused_length(), ctx_.config.max_frame),
                false);
}

bool Session::plain_ack(std::uint64_t index) const {
  for (Switch s : {Switch::Code4Request, Switch::StaleFrames, Switch::AckWrongNumber, Switch::AckShort,
                   Switch::AckStatusNegative, Switch::AckAsData, Switch::AckEmpty})
    if (sw_.active(s, index)) return false;
  return true;
}

Frame Session::early_ack_frame(std::uint32_t number) const {
  ByteWriter ack;
  ack.u32(number).u16(0);
  return Frame{kTypeRequest, kCodeAck, ack.take()};
}

bool Session::answer(std::uint64_t index, std::uint32_t number, Reply reply, bool acked) {
  auto on = [&](Switch s) { return sw_.active(s, index); };
  std::vector<Frame> frames;
  if (on(Switch::Code4Request)) frames.push_back(code4_frame());
  if (on(Switch::StaleFrames)) {
    std::uint32_t old = number - 1;  // wraps like the client's numbers
    ByteWriter status;
    status.u16(0);
    frames.push_back(request_frame(kCodeAck, old, status.data()));
    frames.push_back(request_frame(kCodeData, old, status_header(1, 0, kErrInternal, 0, "stale reply")));
  }

  ByteWriter ack;
  ack.u32(on(Switch::AckWrongNumber) ? number + 1 : number);
  if (!on(Switch::AckShort)) ack.u16(on(Switch::AckStatusNegative) ? 0xFFFF : reply.ack_status);
  Frame ack_frame{kTypeRequest, on(Switch::AckAsData) ? kCodeData : kCodeAck, ack.take()};
  if (on(Switch::AckEmpty)) ack_frame.payload.clear();
  if (!acked) frames.push_back(std::move(ack_frame));
  if (on(Switch::SilenceReply)) {
    // Noted once the acknowledgement is out: a reader of the log then knows that nothing follows.
    const bool sent = send(frames);
    note("switch silence_reply: no data reply for request " + std::to_string(number));
    return sent;
  }
  if (on(Switch::Code4Reply)) frames.push_back(code4_frame());

  std::vector<std::uint8_t> body = std::move(reply.body);
  if (on(Switch::BigReply)) body = big_message(std::move(body));
  if (on(Switch::ShortReply)) body.resize(8);
  if (on(Switch::ReplyNoNul) && body.size() > 8) {
    auto nul = std::find(body.begin() + 8, body.end(), 0);
    body.erase(nul, body.end());
  }
  if (on(Switch::EmptyReply)) body.clear();
  const bool whole_frames = on(Switch::ReplyNoNumber) || on(Switch::ResetReply) || sw_.has(Switch::SplitFrames) ||
                            sw_.has(Switch::SeparateFrames);
  if (!whole_frames) {
    // The body is sent from where the handler wrote it, not copied into a frame.
    Frame head = request_frame(on(Switch::ReplyAsAck) ? kCodeAck : kCodeData,
                               on(Switch::ReplyWrongNumber) ? number + 1 : number, {});
    if (on(Switch::ReplyType1)) head.type = kTypeSession;
    return send_reply(frames, std::move(head), std::move(body));
  }
  Frame data = request_frame(on(Switch::ReplyAsAck) ? kCodeAck : kCodeData,
                             on(Switch::ReplyWrongNumber) ? number + 1 : number, body);
  if (on(Switch::ReplyNoNumber)) data.payload.assign(2, 0);
  if (on(Switch::ReplyType1)) data.type = kTypeSession;
  if (on(Switch::ResetReply)) {
    send_half_then_reset(frames, data);
    return false;
  }
  frames.push_back(std::move(data));
  return send(frames);
}

bool Session::send_reply(std::vector<Frame>& frames, Frame head, std::vector<std::uint8_t> body) {
  const bool ok = send_with_body(frames, head, body);
  // The larger storage stays for the next reply to be written into.
  if (body.capacity() <= kKeepAnswerBytes && body.capacity() > state_.reply_store.capacity())
    state_.reply_store = std::move(body);
  return ok;
}

}  // namespace kvnpeer
