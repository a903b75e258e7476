// Connect (request 8) and disconnect (request 9) of a logged-in session. The
// connect reply carries the server's version, two words and the settings a
// server sends its clients (codesets and languages); the connect_* switches
// turn it into a refusal or add a warning or error line.
#include <string>

#include "config.hpp"
#include "framelog.hpp"
#include "req_handlers.hpp"
#include "switches.hpp"

namespace kvnpeer {
namespace {

// What the client's connect request carries after the login name.
inline constexpr std::uint16_t kRuntimeMajor = 10;
inline constexpr std::uint16_t kRuntimeMinor = 20;
// Communication version: the release number of the server's version text.
inline constexpr std::uint16_t kCommVersion = 1;

// Codeset names of the kit by id (3 to 9).
const char* codeset_name(std::uint8_t id) {
  static constexpr const char* kNames[] = {"UTF8", "ASCII", "LATIN1", "EUC_CN", "EUC_JP", "EUC_KR", "SJIS"};
  return id >= 3 && id <= 9 ? kNames[id - 3] : "UTF8";
}

std::string version_text(std::uint32_t v) {
  return std::to_string((v >> 24) & 127) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string(v & 0xFFFF);
}

Reply refuse_connect(SessionState& s, const std::string& message) {
  if (s.log) s.log->note(s.serial, "connect refused: " + message);
  ByteWriter w;
  w.text("ERROR=" + message);
  w.u8(0);
  return Reply{0, w.take()};
}

}  // namespace

Reply serve_connect(SessionState& s, ByteReader& body) {
  std::string login(body.text_nul());
  std::uint16_t async = body.u16();
  std::uint16_t major = body.u16();
  std::uint16_t minor = body.u16();
  body.u16();
  std::uint32_t id = body.u32();
  std::string info(body.text_nul());
  const bool on_error = s.switches && s.switches->active(Switch::ConnectError, s.request_index);
  const bool on_warning = s.switches && s.switches->active(Switch::ConnectWarning, s.request_index);
  const bool on_error_line = s.switches && s.switches->active(Switch::ConnectErrorLine, s.request_index);

  if (s.log)
    s.log->note(s.serial, "connect user=" + login + " async=" + std::to_string(async) +
                              " runtime=" + std::to_string(major) + "." + std::to_string(minor) +
                              " id=" + std::to_string(id) + " info=" + info);
  if (s.connected) return refuse_connect(s, "the session is already connected");
  if (login != s.user) return refuse_connect(s, "the login name '" + login + "' is not the session's");
  if (major != kRuntimeMajor || minor != kRuntimeMinor)
    return refuse_connect(
        s, "client runtime " + std::to_string(major) + "." + std::to_string(minor) + " is not supported");
  if (on_error) return refuse_connect(s, "the server does not accept connections now");

  ByteWriter w;
  w.text_nul(version_text(s.config->version)).u16(kCommVersion).u16(0);
  const std::string codeset = codeset_name(s.config->codeset);
  w.text_nul("server_codeset=" + codeset);
  w.text_nul("server_language=english");
  w.text_nul("server_msg_codeset=" + codeset);
  w.text_nul("server_msg_language=english");
  // How long a request may wait for another session's lock: the client waits for its reply
  // at least that long, so that a change it reports failed is never committed after.
  if (!(s.switches && s.switches->active(Switch::UntoldLockWait, s.request_index)))
    w.text_nul("server_lock_wait_ms=" + std::to_string(s.config->lock_wait_ms));
  if (on_warning) w.text_nul("--WARNING--the server runs in maintenance mode");
  if (on_error_line) w.text_nul("--ERROR--the server refuses this client");
  s.connected = !on_error_line;
  if (s.log && s.connected) s.log->note(s.serial, "connected user=" + login + " catalog " + s.catalog.name());
  return Reply{0, w.take()};
}

Reply serve_disconnect(SessionState& s, ByteReader&) {
  // What the client left open is not kept.
  drop_statements(s);
  std::string error;
  if (s.in_transaction && s.catalog.exec("ROLLBACK", error)) s.in_transaction = false;
  s.autocommit = true;
  s.connected = false;
  if (s.log) s.log->note(s.serial, "disconnected");
  ByteWriter w;
  w.u16(0);
  return Reply{0, w.take()};
}

}  // namespace kvnpeer
