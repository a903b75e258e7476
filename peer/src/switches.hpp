// Fault switches of the server peer: the names tests use to make a session
// misbehave at one phase, and the plan that says which sessions get which.
// Used by the session code; the table in switches.cpp is the one list of names.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvnpeer {

enum class Switch : std::uint8_t {
  // Greeting phase (chosen before a login name is known).
  Security0,
  Security1,
  SilenceGreeting,
  CloseGreeting,
  ResetGreeting,
  Code12Greeting,
  Code12Payload,
  Code4Greeting,
  GreetingType2,
  GreetingCode,
  GreetingShort,
  GreetingLong,
  GreetingBadTag,
  GreetingOldVersion,
  GreetingNewVersion,
  GreetingWrongName,
  GreetingWrongScramble,
  GreetingNameByte31,
  GreetingNameLong,
  GreetingNameEscape,
  GreetingAdminKind,
  GreetingBadCodeset,
  // Login phase.
  SilenceLogin,
  CloseLogin,
  ResetLogin,
  Code4Login,
  LoginRefused,
  LoginReply5,
  LoginReply3,
  LoginReplyCode,
  LoginReplyType2,
  // Request phase.
  SilenceRequest,
  SilenceReply,
  CloseRequest,
  ResetReply,
  Code4Request,
  Code4Reply,
  AckWrongNumber,
  ReplyWrongNumber,
  StaleFrames,
  AckShort,
  AckEmpty,
  AckAsData,
  AckStatusNegative,
  ReplyAsAck,
  ReplyType1,
  EmptyReply,
  ReplyNoNumber,
  ShortReply,
  ReplyNoNul,
  BigReply,
  // What the connect request's reply says (request phase, connect only).
  ConnectError,
  ConnectWarning,
  ConnectErrorLine,
  // The connect reply does not tell the server's lock wait, as a server of the plain format.
  UntoldLockWait,
  // An execute runs only once the test lets it (request phase, execute only).
  HoldExecute,
  // A ROLLBACK meets its connection interrupted while a statement of it runs (request phase,
  // commit and rollback only): once (the peer's retry gets through), or every time.
  InterruptRollback,
  RefuseRollback,
  // A fetch or long-data request fails as an I/O failure would, SQLite's transaction with it
  // (request phase): no application makes a read end its transaction.
  LoseFetch,
  // How frames are written, every phase.
  SplitFrames,
  CoalesceFrames,
  SeparateFrames,
  // Requests read one at a time, each answered before the next is read (request phase).
  OneAtATime,
  Count_
};

enum class Phase : std::uint8_t { Greeting, Login, Request, Writing };

struct SwitchInfo {
  Switch id;
  const char* name;
  Phase phase;
  const char* effect;
};

const std::vector<SwitchInfo>& switch_table();
std::optional<Switch> find_switch(std::string_view name);
const SwitchInfo& switch_info(Switch s);

// The switches on for one session. A request-phase switch may start at the
// K-th request (counting from 0), written "name@K".
class SwitchSet {
 public:
  void set(Switch s, std::uint32_t from_request = 0);
  void merge(const SwitchSet& other);
  bool has(Switch s) const { return on_[index(s)]; }
  // On and already in force for the request with this index.
  bool active(Switch s, std::uint64_t request_index) const { return has(s) && request_index >= from_[index(s)]; }
  bool empty() const { return on_.none(); }
  std::string describe() const;

 private:
  static std::size_t index(Switch s) { return static_cast<std::size_t>(s); }
  std::bitset<static_cast<std::size_t>(Switch::Count_)> on_;
  std::uint32_t from_[static_cast<std::size_t>(Switch::Count_)] = {};
};

// Parses "name[@K][,name[@K]...]" (also '+' as separator, for login names).
// Throws std::invalid_argument naming the bad item.
SwitchSet parse_switch_list(std::string_view list);

// Which sessions get which switches: every session, the N-th accepted
// session, or the sessions that log in with a given name.
class FaultPlan {
 public:
  void add_all(const SwitchSet& s) { all_.merge(s); }
  void add_session(std::uint64_t serial, const SwitchSet& s) { by_session_[serial].merge(s); }
  void add_user(const std::string& user, const SwitchSet& s) { by_user_[user].merge(s); }

  // Reads lines "<selector> <switch list>"; selector "*", "session:N" or
  // "user:NAME"; '#' starts a comment. Throws std::runtime_error on a bad line.
  void load_file(const std::string& path);

  SwitchSet for_session(std::uint64_t serial) const;
  SwitchSet for_user(const std::string& user) const;

 private:
  SwitchSet all_;
  std::map<std::uint64_t, SwitchSet> by_session_;
  std::map<std::string, SwitchSet> by_user_;
};

}  // namespace kvnpeer
