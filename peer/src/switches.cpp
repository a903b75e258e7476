// Fault switch names, their phases and effects (the table the README repeats),
// the switch-list parser and the faults file reader.
#include "switches.hpp"
#include "text.hpp"

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace kvnpeer {
namespace {

using enum Switch;
using enum Phase;

// Each row gives a switch's id, its name in switch lists and faults files, the phase it acts in,
// and what it does. Rows must follow the Switch enum order, because switch_info indexes this table
// by the enum value. A new switch therefore goes at the row matching its enum position.
// switch_table checks that order.
const std::vector<SwitchInfo> kSwitches = {
    {Security0, "security0", Greeting, "greeting tag 0x199D7799 (scrambling method 0)"},
    {Security1, "security1", Greeting, "greeting tag 0x199D7899 (scrambling method 1)"},
    {SilenceGreeting, "silence_greeting", Greeting, "send nothing after accepting"},
    {CloseGreeting, "close_greeting", Greeting, "close the connection before the greeting"},
    {ResetGreeting, "reset_greeting", Greeting, "send half of the greeting, then reset"},
    {Code12Greeting, "code12_greeting", Greeting,
     "type-1 code-12 frame without payload instead of the greeting, then close"},
    {Code12Payload, "code12_payload", Greeting,
     "code-12 frame with a 4-byte payload instead of the greeting, then close"},
    {Code4Greeting, "code4_greeting", Greeting, "a type-1 code-4 frame before the greeting"},
    {GreetingType2, "greeting_type2", Greeting, "greeting sent as a type-2 frame"},
    {GreetingCode, "greeting_code", Greeting, "greeting sent with code 16"},
    {GreetingShort, "greeting_short", Greeting, "greeting payload of 59 bytes"},
    {GreetingLong, "greeting_long", Greeting, "greeting payload of 61 bytes"},
    {GreetingBadTag, "greeting_bad_tag", Greeting, "greeting tag 0x199D7999"},
    {GreetingOldVersion, "greeting_old_version", Greeting, "version just below the tag's list (8.61.0 / 10.20.6)"},
    {GreetingNewVersion, "greeting_new_version", Greeting, "version 10.21.0, newer than the client"},
    {GreetingWrongName, "greeting_wrong_name", Greeting, "protocol name \"tlok\""},
    {GreetingWrongScramble, "greeting_wrong_scramble", Greeting, "protocol name scrambled with the other method"},
    {GreetingNameByte31, "greeting_name_byte31", Greeting,
     "byte 31 of the name field non-zero, name still \"tolk\" (must be accepted)"},
    {GreetingNameLong, "greeting_name_long", Greeting, "no NUL in the name field: \"tolk\", 27 x, byte 31 Z"},
    {GreetingNameEscape, "greeting_name_escape", Greeting,
     "protocol name holding an escape sequence, a newline and a bell"},
    {GreetingAdminKind, "greeting_admin_kind", Greeting, "connection kind 1 (administration)"},
    {GreetingBadCodeset, "greeting_bad_codeset", Greeting, "server codeset id 200"},
    {SilenceLogin, "silence_login", Login, "no login reply"},
    {CloseLogin, "close_login", Login, "close instead of the login reply"},
    {ResetLogin, "reset_login", Login, "send half of the login reply, then reset"},
    {Code4Login, "code4_login", Login, "a type-1 code-4 frame before the login reply"},
    {LoginRefused, "login_refused", Login, "refuse the login (code 2, the refusal id) whatever the password"},
    {LoginReply5, "login_reply_5", Login, "login reply with a 5-byte payload"},
    {LoginReply3, "login_reply_3", Login, "login reply with a 3-byte payload"},
    {LoginReplyCode, "login_reply_code", Login, "login reply with code 3"},
    {LoginReplyType2, "login_reply_type2", Login, "login reply sent as a type-2 frame"},
    {SilenceRequest, "silence_request", Request, "no acknowledgement and no data reply"},
    {SilenceReply, "silence_reply", Request, "the acknowledgement only, no data reply"},
    {CloseRequest, "close_request", Request, "close the connection when a request arrives"},
    {ResetReply, "reset_reply", Request, "acknowledgement, half of the data reply, then reset"},
    {Code4Request, "code4_request", Request, "a type-1 code-4 frame before the acknowledgement"},
    {Code4Reply, "code4_reply", Request, "a type-1 code-4 frame between acknowledgement and data reply"},
    {AckWrongNumber, "ack_wrong_number", Request, "acknowledgement numbered one above the request"},
    {ReplyWrongNumber, "reply_wrong_number", Request, "data reply numbered one above the request"},
    {StaleFrames, "stale_frames", Request, "an acknowledgement and a data reply of the previous number first"},
    {AckShort, "ack_short", Request, "acknowledgement without its status (number only)"},
    {AckEmpty, "ack_empty", Request, "acknowledgement with an empty payload"},
    {AckAsData, "ack_as_data", Request, "acknowledgement sent with code 29"},
    {AckStatusNegative, "ack_status_negative", Request, "acknowledgement status 0xFFFF"},
    {ReplyAsAck, "reply_as_ack", Request, "data reply sent with code 28"},
    {ReplyType1, "reply_type1", Request, "data reply sent as a type-1 frame"},
    {EmptyReply, "empty_reply", Request, "data reply with the number and no body"},
    {ReplyNoNumber, "reply_no_number", Request, "data reply with a 2-byte payload"},
    {ShortReply, "short_reply", Request, "data reply body of 8 bytes (status header without message)"},
    {ReplyNoNul, "reply_no_nul", Request, "status header message without its NUL"},
    {BigReply, "big_reply", Request, "status header message of 3000 bytes"},
    {ConnectError, "connect_error", Request, "the connect reply is an ERROR= text"},
    {ConnectWarning, "connect_warning", Request, "the connect reply carries a --WARNING-- line"},
    {ConnectErrorLine, "connect_error_line", Request, "the connect reply carries an --ERROR-- line"},
    {UntoldLockWait, "untold_lock_wait", Request, "the connect reply does not tell the server's lock wait"},
    {HoldExecute, "hold_execute", Request,
     "an execute, once acknowledged, waits until the file 'release' exists in the data directory"},
    {InterruptRollback, "interrupt_rollback", Request,
     "a rollback's first ROLLBACK meets the connection interrupted while a statement of it runs"},
    {RefuseRollback, "refuse_rollback", Request,
     "every ROLLBACK of a rollback meets the connection interrupted while a statement of it runs"},
    {LoseFetch, "lose_fetch", Request,
     "a fetch or long-data request fails as an I/O failure would, and SQLite's transaction with it"},
    {SplitFrames, "split_frames", Writing, "every frame written in pieces, 20 ms apart"},
    {CoalesceFrames, "coalesce_frames", Writing, "the frames of one answer written in one call (the default)"},
    {SeparateFrames, "separate_frames", Writing, "each frame of an answer written in a call of its own"},
    {OneAtATime, "one_at_a_time", Request,
     "each request read alone (no byte of the next one) and answered before the next is read"},
};

// True only when the table has exactly Count_ rows and row i carries id i. Together these make
// table[s] the row of switch s for every s.
bool valid_table() {
  if (kSwitches.size() != static_cast<std::size_t>(Switch::Count_)) return false;
  for (std::size_t i = 0; i < kSwitches.size(); ++i)
    if (static_cast<std::size_t>(kSwitches[i].id) != i) return false;
  return true;
}

// Blanks around a switch list or a faults-file line, whose "\r\n" ending leaves a '\r'.
std::string_view trim_line(std::string_view s) { return trim(s, " \t\r"); }

}  // namespace

// The order check runs once, on the first call, through a function-local static. If the table is
// out of order, this call and every later call throw instead of returning a table that would make
// switch_info pick wrong rows.
const std::vector<SwitchInfo>& switch_table() {
  static const bool ok = valid_table();
  if (!ok) throw std::logic_error("switch table out of order");
  return kSwitches;
}

// Linear search with an exact, case-sensitive match on the name. An unknown or empty name gives
// nullopt.
std::optional<Switch> find_switch(std::string_view name) {
  for (const auto& s : switch_table())
    if (name == s.name) return s.id;
  return std::nullopt;
}

// Indexes by the enum value, which switch_table's order check makes valid for any id below Count_.
const SwitchInfo& switch_info(Switch s) { return switch_table()[static_cast<std::size_t>(s)]; }

// Setting a switch that is already on keeps it on and overwrites its request index. An index of 0
// means no @K was given; describe omits it then.
void SwitchSet::set(Switch s, std::uint32_t from_request) {
  on_[index(s)] = true;
  from_[index(s)] = from_request;
}

// Only switches that are on in `other` are copied, and their request index replaces this set's
// index. Switches that are off in `other` never turn anything off here. for_session relies on this
// so a session's own line overrides the "*" entries switch by switch.
void SwitchSet::merge(const SwitchSet& other) {
  for (std::size_t i = 0; i < on_.size(); ++i)
    if (other.on_[i]) {
      on_[i] = true;
      from_[i] = other.from_[i];
    }
}

// Lists the switches that are on, comma-separated and in table order, each followed by @K when its
// index is non-zero. For example, close_request set from request 3 plus split_frames gives
// "close_request@3,split_frames". No switches give an empty string. The text is in the form
// parse_switch_list reads.
std::string SwitchSet::describe() const {
  std::string s;
  for (const auto& info : switch_table()) {
    if (!has(info.id)) continue;
    if (!s.empty()) s += ',';
    s += info.name;
    if (std::uint32_t k = from_[index(info.id)]; k != 0) s += '@' + std::to_string(k);
  }
  return s;
}

// Items are separated by ',' or '+' and trimmed, so "a + b" works. Empty items, as in "a,,b" or a
// trailing comma, are skipped. An empty list yields an empty set.
SwitchSet parse_switch_list(std::string_view list) {
  SwitchSet set;
  while (!list.empty()) {
    std::size_t cut = list.find_first_of(",+");
    std::string_view item = trim_line(list.substr(0, cut));
    // With no separator left, this item is the last one and the loop ends.
    list = cut == std::string_view::npos ? std::string_view{} : list.substr(cut + 1);
    if (item.empty()) continue;
    std::uint32_t from = 0;
    // "name@K" takes K as a whole unsigned 32-bit decimal. For example, "close_request@x" and
    // "close_request@" throw, naming the item.
    if (std::size_t at = item.find('@'); at != std::string_view::npos) {
      std::string_view k = item.substr(at + 1);
      auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), from);
      if (ec != std::errc{} || end != k.data() + k.size() || k.empty())
        throw std::invalid_argument("bad request index in switch '" + std::string(item) + "'");
      item = item.substr(0, at);
    }
    auto s = find_switch(item);
    if (!s) throw std::invalid_argument("unknown switch '" + std::string(item) + "'");
    // Only Request-phase switches may carry a non-zero @K. "split_frames@2" throws, but
    // "split_frames@0" passes because 0 is the same as no index.
    if (from != 0 && switch_info(*s).phase != Phase::Request)
      throw std::invalid_argument("switch '" + std::string(item) + "' takes no @K");
    // A switch named twice stays on, and the later item's index wins.
    set.set(*s, from);
  }
  return set;
}

// Each line is "<selector> <switches>". A '#' starts a comment anywhere on the line, and blank or
// comment-only lines are skipped. Every failure throws runtime_error prefixed with "path:N:",
// where N counts every physical line from 1, skipped lines included.
void FaultPlan::load_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read faults file '" + path + "'");
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Lines over 4096 bytes are rejected before any parsing.
    if (line.size() > 4096) throw std::runtime_error(path + ":" + std::to_string(number) + ": line too long");
    std::string_view text = line;
    if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
    text = trim_line(text);
    if (text.empty()) continue;
    // The selector ends at the first blank or tab. A line holding only a selector has no switch
    // list and is an error.
    std::size_t space = text.find_first_of(" \t");
    if (space == std::string_view::npos)
      throw std::runtime_error(path + ":" + std::to_string(number) + ": expected '<selector> <switches>'");
    std::string_view selector = text.substr(0, space);
    SwitchSet set;
    // Parse errors from the switch list are re-thrown with the file and line number in front of
    // their message.
    try {
      set = parse_switch_list(trim_line(text.substr(space + 1)));
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": " + e.what());
    }
    if (selector == "*") {
      add_all(set);
    } else if (selector.starts_with("session:")) {
      std::string_view n = selector.substr(8);
      std::uint64_t serial = 0;
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), serial);
      if (ec != std::errc{} || end != n.data() + n.size() || serial == 0)
        throw std::runtime_error(path + ":" + std::to_string(number) + ": bad session number");
      add_session(serial, set);
    } else if (selector.starts_with("user:") && selector.size() > 5) {
      add_user(std::string(selector.substr(5)), set);
    } else {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": unknown selector '" + std::string(selector) +
                               "'");
    }
  }
}

// Starts from the "*" entries and lets the session's own set override them switch by switch
// through merge. A session without a line of its own gets only the "*" entries.
SwitchSet FaultPlan::for_session(std::uint64_t serial) const {
  SwitchSet s = all_;
  if (auto it = by_session_.find(serial); it != by_session_.end()) s.merge(it->second);
  return s;
}

// Returns the user's own set alone, not merged with the "*" entries. A user without a line gets an
// empty set.
SwitchSet FaultPlan::for_user(const std::string& user) const {
  if (auto it = by_user_.find(user); it != by_user_.end()) return it->second;
  return {};
}

}  // namespace kvnpeer
