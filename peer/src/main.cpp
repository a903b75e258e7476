// kvnpeer: loopback stand-in for the database server, speaking the driver's
// wire protocol. Parses the command line (one table of options), loads the
// user list and fault plan, blocks the stop signals and runs the server.
#include <malloc.h>
#include <sys/stat.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config.hpp"
#include "framelog.hpp"
#include "server.hpp"
#include "store.hpp"
#include "users.hpp"

using namespace kvnpeer;

namespace {

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the whole of v as an unsigned decimal. It rejects an empty string, a sign, spaces,
// trailing characters and anything above max; leading zeros pass. For example, --port 65536 with
// max 65535 throws, and "007" gives 7.
std::uint64_t number(std::string_view option, std::string_view v, std::uint64_t max) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || n > max)
    throw Usage(std::string(option) + ": expected a number from 0 to " + std::to_string(max));
  return n;
}

// Parts are split at dots and each must be a number. Missing parts stay 0, so "10.20" packs as 10,
// 20, 0, and an empty part such as "10..7" throws. The major part is capped at 127 and the other
// two at 0xFFFF.
std::uint32_t version(std::string_view v) {
  // "major.minor.revision", packed as the client packs version numbers.
  std::uint32_t parts[3] = {};
  int i = 0;
  for (std::string_view rest = v; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    parts[i] = static_cast<std::uint32_t>(number("--version", rest.substr(0, dot), i == 0 ? 127 : 0xFFFF));
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return pack_version(parts[0], parts[1], parts[2]);
}

// One row per command-line option; apply stores the parsed value into the Config or throws Usage.
struct Option {
  const char* name;
  const char* arg;  // nullptr: a flag
  const char* help;
  void (*apply)(Config&, std::string_view);
};

// Both parse and usage walk this table, so the help lists options in this order. A scalar option
// given twice keeps its last value, while --fault and --faults add to the plan.
const Option kOptions[] = {
    {"--port", "N", "TCP port on 127.0.0.1; 0 picks a free one (default 0)",
     [](Config& c, std::string_view v) { c.port = static_cast<std::uint16_t>(number("--port", v, 65535)); }},
    {"--port-file", "PATH", "write the port there once listening",
     [](Config& c, std::string_view v) { c.port_file = v; }},
    {"--data", "DIR", "data directory: one SQLite file per catalog (required)",
     [](Config& c, std::string_view v) { c.data_dir = v; }},
    {"--users", "FILE", "user list, lines user:password (required)",
     [](Config& c, std::string_view v) { c.users_file = v; }},
    {"--log", "PATH", "frame log, one line per frame and event", [](Config& c, std::string_view v) { c.log_file = v; }},
    {"--log-body-max", "N", "bytes of a body shown in the log (default 65536)",
     [](Config& c, std::string_view v) { c.log_body_max = number("--log-body-max", v, 1u << 30); }},
    {"--log-max", "N", "bytes of the log before it is rotated to PATH.1 (default 67108864, at least 4096)",
     [](Config& c, std::string_view v) {
       // The upper bound is checked by number and the lower bound here, so each gets its own
       // message.
       c.log_max = number("--log-max", v, std::uint64_t{1} << 40);
       if (c.log_max < 4096) throw Usage("--log-max: at least 4096");
     }},
    {"--log-flush-ms", "MS",
     "milliseconds a log line may wait in the buffer, 0 to 60000 (default 100; 0 writes each line at once)",
     [](Config& c, std::string_view v) { c.log_flush_ms = static_cast<unsigned>(number("--log-flush-ms", v, 60000)); }},
    {"--security", "0|1", "greeting tag: 0x199D7799 (0, default) or 0x199D7899 (1)",
     [](Config& c, std::string_view v) { c.security = static_cast<int>(number("--security", v, 1)); }},
    {"--version", "X.Y.Z", "server version in the greeting (default 10.20.7)",
     [](Config& c, std::string_view v) { c.version = version(v); }},
    {"--codeset", "N", "server codeset id in the greeting (default 3, UTF8)",
     [](Config& c, std::string_view v) { c.codeset = static_cast<std::uint8_t>(number("--codeset", v, 255)); }},
    {"--auth-flag", "N", "user authentication flag in the greeting (default 0)",
     [](Config& c, std::string_view v) { c.auth_flag = static_cast<std::uint8_t>(number("--auth-flag", v, 255)); }},
    {"--catalog", "NAME", "catalog a session starts in (default kvn)",
     [](Config& c, std::string_view v) { c.catalog = v; }},
    {"--refuse-id", "N", "message id of a refused login (default 17158)",
     [](Config& c, std::string_view v) {
       c.refuse_id = static_cast<std::uint32_t>(number("--refuse-id", v, 0xFFFFFFFF));
     }},
    {"--bad-login-id", "N", "message id of a malformed login record (default 17159)",
     [](Config& c, std::string_view v) {
       c.bad_login_id = static_cast<std::uint32_t>(number("--bad-login-id", v, 0xFFFFFFFF));
     }},
    {"--max-frame", "N", "largest frame accepted, header included (default 16777216)",
     [](Config& c, std::string_view v) {
       c.max_frame = static_cast<std::uint32_t>(number("--max-frame", v, 1u << 30));
     }},
    {"--max-sessions", "N", "sessions open at once (default 64)",
     [](Config& c, std::string_view v) { c.max_sessions = static_cast<unsigned>(number("--max-sessions", v, 4096)); }},
    {"--login-wait", "S", "seconds a new session may take to log in, 1 to 86400 (default 30)",
     [](Config& c, std::string_view v) {
       // number lets 0 through, so the lower bound is checked separately.
       c.login_wait_s = static_cast<unsigned>(number("--login-wait", v, 86400));
       // A session that never logs in must not hold its slot for ever.
       if (c.login_wait_s == 0) throw Usage("--login-wait: at least 1 second");
     }},
    {"--lock-wait", "MS", "longest wait for another session's lock without a query time-out (default 5000)",
     [](Config& c, std::string_view v) { c.lock_wait_ms = static_cast<unsigned>(number("--lock-wait", v, 3600000)); }},
    {"--journal", "wal|delete", "journal mode of the catalog files (default wal: readers never block a commit)",
     [](Config& c, std::string_view v) {
       if (v != "wal" && v != "delete") throw Usage("--journal: wal or delete");
       // Anything other than "wal" was rejected above, so false here means delete.
       c.wal = v == "wal";
     }},
    {"--fault", "LIST", "switches for every session: name[@K][,name...] (repeatable)",
     [](Config& c, std::string_view v) {
       // A bad switch list becomes a Usage error, so it prints the usage text and exits with 2
       // instead of 1.
       try {
         c.plan.add_all(parse_switch_list(v));
       } catch (const std::invalid_argument& e) {
         throw Usage(std::string("--fault: ") + e.what());
       }
     }},
    {"--faults", "FILE", "switch plan: lines '* LIST', 'session:N LIST', 'user:NAME LIST'",
     [](Config& c, std::string_view v) { c.plan.load_file(std::string(v)); }},
    {"--fault-logins", nullptr, "a login name fault_<list> turns on those switches, any password",
     [](Config& c, std::string_view) { c.fault_logins = true; }},
};

// --help/-h and --switches are handled in parse outside the table, so --switches is printed by
// hand here.
void usage(std::FILE* to) {
  std::fprintf(to, "usage: kvnpeer --data DIR --users FILE [options]\n");
  for (const Option& o : kOptions) std::fprintf(to, "  %-14s %-6s %s\n", o.name, o.arg ? o.arg : "", o.help);
  std::fprintf(to, "  %-14s %-6s %s\n", "--switches", "", "list the fault switches and exit");
}

void list_switches() {
  for (const auto& s : switch_table()) std::printf("%-24s %s\n", s.name, s.effect);
}

// Options are applied in the order given. --help or --switches ends parsing at once and sets done,
// so later arguments are ignored and the required options need not be present.
Config parse(int argc, char** argv, bool& done) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      done = true;
      return c;
    }
    if (a == "--switches") {
      list_switches();
      done = true;
      return c;
    }
    const Option* found = nullptr;
    for (const Option& o : kOptions)
      if (a == o.name) found = &o;
    // Every argument must match a table name exactly; there are no positional arguments and no
    // --name=value form.
    if (found == nullptr) throw Usage("unknown option '" + std::string(a) + "'");
    std::string_view value;
    if (found->arg != nullptr) {
      // The next argument is taken as the value even when it starts with "--". So "--port --data"
      // hands "--data" to number, which throws.
      if (i + 1 >= argc) throw Usage(std::string(found->name) + " needs a value");
      value = argv[++i];
    }
    found->apply(c, value);
  }
  // The required options are checked only after the loop, so the order of options does not matter.
  if (c.data_dir.empty()) throw Usage("--data is required");
  if (c.users_file.empty()) throw Usage("--users is required");
  if (!is_plain_name(c.catalog)) throw Usage("--catalog: not a plain name (letters, digits, '_', '-')");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts: the server takes them
  // through a signalfd, and sessions inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, a write to a socket the client has closed fails with EPIPE instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Fixed thresholds: a session's large buffers are mapped on their own and go back to
  // the system when freed. With the C library's sliding thresholds they would stay in
  // the session thread's arena after the session is gone.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif

  // These are declared outside the try block so they are still alive for run_server after setup
  // succeeds.
  Config config;
  UserList users;
  FrameLog log;
  try {
    bool done = false;
    config = parse(argc, argv, done);
    // done means help or the switch list was printed, which counts as success.
    if (done) return 0;
    struct stat st {};
    // stat follows links, so a link to a directory passes. A missing path and a plain file fail
    // the same way.
    if (::stat(config.data_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw std::runtime_error("data directory '" + config.data_dir + "' is not a directory");
    std::string warning;
    // A warning from the user list does not stop start-up; only a thrown error does.
    users.load(config.users_file, warning);
    if (!warning.empty()) std::fprintf(stderr, "kvnpeer: warning: %s\n", warning.c_str());
    // An empty --log path turns logging off. The log then stays unopened and FrameLog::enabled()
    // is false.
    if (!config.log_file.empty() &&
        !log.open(config.log_file, config.log_body_max, config.log_max, config.log_flush_ms))
      throw std::runtime_error("cannot open log '" + config.log_file + "': " + std::strerror(errno));
    // Store options are set before the probe so that it opens the catalog with the chosen journal
    // mode and lock wait.
    set_store_options(StoreOptions{static_cast<int>(config.lock_wait_ms), config.wal});
    // A data directory that cannot hold the start catalog fails now, not at the first login.
    Catalog probe;
    std::string error;
    if (!probe.open(config.data_dir, config.catalog, error))
      throw std::runtime_error("catalog '" + config.catalog + "': " + error);
  } catch (const Usage& e) {
    std::fprintf(stderr, "kvnpeer: %s\n", e.what());
    usage(stderr);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvnpeer: %s\n", e.what());
    return 1;
  }
  // The server's return value becomes the process exit status.
  return run_server(config, users, log);
}
