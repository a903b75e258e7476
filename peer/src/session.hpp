// One client session of the peer, run on its own thread: greeting, login,
// then numbered requests until the close notice, with the session's fault
// switches applied at each phase. A malformed frame ends only this session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "conn.hpp"
#include "duework.hpp"
#include "requests.hpp"
#include "switches.hpp"

namespace kvnpeer {

class FrameLog;
class UserList;

// What all sessions share; lives as long as the server.
struct PeerContext {
  const Config& config;
  const UserList& users;
  FrameLog& log;
  int stop_fd;        // readable once the server stops
  LiveSockets* live;  // the sessions' sockets, shut for reading when the server stops
};

class Session {
 public:
  Session(const PeerContext& ctx, int fd, std::uint64_t serial);
  void run();

 private:
  bool greet();
  bool login();
  void serve();
  // Rolls back the transaction a session leaves open when it ends.
  void end_transaction();
  // The lose_fetch switch's reply: SQLite's transaction rolled back, the request failed.
  Reply lose_transaction();
  bool answer(std::uint64_t index, std::uint32_t number, Reply reply, bool acked = false);
  // Answers a request whose frame was above the cap (only its head was kept).
  bool refuse_too_long_frame(const Frame& f);
  // No switch shapes the acknowledgement of this request.
  bool plain_ack(std::uint64_t index) const;
  Frame early_ack_frame(std::uint32_t number) const;
  bool refuse(std::uint32_t message_id, const std::string& reason);
  // Reads until the close notice; before the login only up to the login deadline.
  void drain(std::optional<Conn::Clock::time_point> deadline = std::nullopt);
  // The session is closed when no login has come by then.
  Conn::Clock::time_point login_deadline() const;

  ReadStatus read(Frame& f, std::optional<Conn::Clock::time_point> deadline);
  bool send(const std::vector<Frame>& frames);
  // Sends the frames and the reply, then keeps the reply's storage for the next one.
  bool send_reply(std::vector<Frame>& frames, Frame head, std::vector<std::uint8_t> body);
  void send_half_then_reset(const std::vector<Frame>& before, const Frame& cut);
  bool write_unit(const std::vector<std::uint8_t>& bytes);
  // Answers written while the next request already waits whole in the buffer are held
  // and go together, once none waits or the held bytes pass a bound: a batch of requests
  // read together costs a few writes, not one per request.
  bool hold_or_flush();
  // Writes the answers held; true when there were none or they went.
  bool flush();
  // The frames, then a reply frame (head: its number) with `body` as its payload's rest,
  // the body written from where it lies.
  bool send_with_body(const std::vector<Frame>& frames, const Frame& head, const std::vector<std::uint8_t>& body);
  // An execute's acknowledgement waits for the reply, to go with it, until the hold ends;
  // then it goes alone, so that a client polling a long statement sees it running.
  void hold_ack(std::uint32_t number);
  // True when the acknowledgement was still held (it goes with the reply now).
  bool release_ack();
  // Sends the held acknowledgement alone: run from SQLite's handlers once the hold ends.
  static void send_held_ack(void* self);
  // Under hold_execute: the acknowledgement goes, then the execute waits for the release file.
  bool hold_execute(std::uint32_t number);
  std::vector<std::uint8_t> greeting_payload() const;
  void note(const std::string& text);

  const PeerContext& ctx_;
  Conn conn_;
  std::uint64_t serial_;
  SwitchSet sw_;
  int security_;
  Conn::Clock::time_point accepted_at_;
  SessionState state_;
  std::uint64_t requests_ = 0;
  std::vector<std::uint8_t> out_;   // the bytes of the answer being written, kept between answers
  bool batching_ = false;           // answers may be held (hold_or_flush)
  std::vector<std::uint8_t> held_;  // answers held, in the order written
  // The held acknowledgement, sent alone by the session's own thread when the hold ends.
  DueWork ack_work_;
  std::uint32_t ack_number_ = 0;
};

}  // namespace kvnpeer
