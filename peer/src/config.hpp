// Settings of one peer run, filled from the command line by main.cpp and read
// by the server and its sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "switches.hpp"

namespace kvnpeer {

// Tags of the greeting; the tag selects the scrambling method (0 or 1).
inline constexpr std::uint32_t kTagSecurity0 = 0x199D7799;
inline constexpr std::uint32_t kTagSecurity1 = 0x199D7899;
// What the client puts in every login, whatever the greeting's tag.
inline constexpr std::uint32_t kLoginTag = 0x199D7799;
inline constexpr std::uint32_t kClientVersion = 0x0A140007;  // 10.20.7
inline constexpr const char* kProtocolName = "tolk";

constexpr std::uint32_t pack_version(std::uint32_t major, std::uint32_t minor, std::uint32_t revision) {
  return (major & 127) << 24 | minor << 16 | revision;
}

struct Config {
  std::uint16_t port = 0;
  std::string port_file;
  std::string data_dir;
  std::string users_file;
  std::string log_file;
  int security = 0;
  std::uint32_t version = pack_version(10, 20, 7);  // accepted by both tags' lists
  std::uint8_t codeset = 3;                         // UTF8, what SQLite stores
  std::uint8_t auth_flag = 0;
  std::string catalog = "kvn";
  // Message ids of the client's catalogue carried by a login refusal.
  std::uint32_t refuse_id = 17158;     // user name or password not valid
  std::uint32_t bad_login_id = 17159;  // login record not valid
  std::uint32_t max_frame = 16u << 20;
  unsigned max_sessions = 64;
  unsigned login_wait_s = 30;
  std::size_t log_body_max = 65536;
  std::uint64_t log_max = 64u << 20;  // the log is rotated to <log>.1 beyond this
  unsigned log_flush_ms = 100;        // buffered lines wait at most this long; 0 writes each at once
  bool fault_logins = false;
  // How long a request waits for another connection's lock when its statement has no
  // query time-out, and whether catalog files are put in WAL journal mode.
  unsigned lock_wait_ms = 5000;
  bool wal = true;
  FaultPlan plan;
};

}  // namespace kvnpeer
