// The site of a test that connects: a server peer on a free loopback port (users alice with
// pw1 and bob without a password, start catalog "kvn"), a test installation, and the files
// that name the peer's data sources, in one of two forms:
// - the driver's own (the driver's and the network client's tests): the installation's init
//   file names an odbc.ini in the peer's directory with the data sources "kvnpeer" and
//   "kvnpeer_nodb" (no database), the server type carries its time-outs, and a second
//   catalog "sales" exists;
// - unixODBC's (odbc_driver set; the end-to-end tests): a private odbcinst.ini naming the
//   build as "KVN Test Driver" and an odbc.ini with the data source "kvn_dsn", in a
//   directory of their own that ODBCSYSINI, ODBCINSTINI and ODBCINI point at.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "kvntest.h"
#include "peer_harness.hpp"

namespace kvntest {

struct PeerSiteOptions {
  std::vector<std::string> peer_args;
  std::string faults;          // faults file of the peer
  std::string initfile_extra;  // more init file lines
  // TIMEOUT_NORMAL of the server type: a hang guard only (a sanitized build on a loaded
  // machine runs a long statement slowly); tests of the time-out itself set a short one.
  std::string timeout_normal = "120";
  std::string extra_dsn_lines;    // more lines of the "kvnpeer" section
  peertest::PeerOptions peer;     // the peer's other options (args and faults above add to it)
  std::string odbc_driver;        // a driver build: unixODBC's files instead of the driver's
  std::string odbc_driver_lines;  // more lines of its odbcinst.ini section (e.g. "Threading=0\n")
};

class PeerSite {
 public:
  explicit PeerSite(const PeerSiteOptions& o = {}) : peer_(peer_options(o)) {
    if (!peer_.started()) return;
    const std::string port = std::to_string(peer_.port());
    if (!o.odbc_driver.empty()) {
      odbc_dir_ = make_temp_dir("odbc");
      dir_ = std::make_unique<InstallDir>();
      use_odbc_files(
          odbc_dir_, "[KVN Test Driver]\nDriver=" + o.odbc_driver + "\n" + o.odbc_driver_lines,
          "[kvn_dsn]\nDriver=KVN Test Driver\nDescription=peer\nServer=127.0.0.1\nPort=" + port + "\nDatabase=kvn\n");
      return;
    }
    // The catalogs a session may switch to exist beforehand, as on a real server.
    make_catalog("sales");
    odbc_ini_ = peer_.dir().file("odbc.ini");
    dir_ = std::make_unique<InstallDir>("MSODBCINIFILE=" + odbc_ini_ + "\n" + o.initfile_extra);
    write_file(dir_->netinternal_cfg(),
               "MSNETTYPE\nTYPE=kvn\nPROTOCOL=tolk\nPORT_ADMIN=0\nPORT_SERVICE=0\nTIMEOUT_OPEN_INIT=60\n"
               "TIMEOUT_OPEN_REPLY=60\nTIMEOUT_NORMAL=" +
                   o.timeout_normal + "\nMSNETTYPEEND\n");
    write_file(odbc_ini_, "# data sources of the test\n[kvnpeer]\nServer=127.0.0.1\nPort=" + port + "\nDatabase=kvn\n" +
                              o.extra_dsn_lines + "\n[kvnpeer_nodb]\nServer=127.0.0.1\nPort=" + port + "\n");
  }
  ~PeerSite() {
    if (!odbc_dir_.empty()) remove_tree(odbc_dir_);
  }
  PeerSite(const PeerSite&) = delete;
  PeerSite& operator=(const PeerSite&) = delete;

  bool ready() const { return peer_.started() && dir_ != nullptr; }
  peertest::Peer& peer() { return peer_; }
  InstallDir& dir() { return *dir_; }
  // The driver's odbc.ini (the driver's form only).
  const std::string& odbc_ini() const { return odbc_ini_; }
  std::string catalog_file(const std::string& name) const { return peer_.dir().file("data/" + name + ".sqlite"); }

  void make_catalog(const std::string& name) const {
    sqlite3* db = nullptr;
    sqlite3_open(catalog_file(name).c_str(), &db);
    sqlite3_close(db);
  }

  // A note of the peer's log that contains text, within the time.
  bool log_has(const std::string& text, int timeout_ms = peertest::kHangGuardMs) {
    return peertest::wait_for_log(
        peer_, [&](const peertest::LogLine& l) { return l.kind == 'N' && l.text.find(text) != std::string::npos; },
        timeout_ms);
  }
  // The request frames of a code the peer received.
  int requests_seen(int code) {
    int n = 0;
    for (const auto& l : peertest::parse_log(peer_.log_text()))
      if (l.kind == 'F' && l.dir == "in" && l.type == 2 && l.code == code) n++;
    return n;
  }

 private:
  static peertest::PeerOptions peer_options(const PeerSiteOptions& o) {
    peertest::PeerOptions p = o.peer;
    if (!o.peer_args.empty()) p.args = o.peer_args;
    if (!o.faults.empty()) p.faults = o.faults;
    return p;
  }
  peertest::Peer peer_;
  std::string odbc_dir_;
  std::unique_ptr<InstallDir> dir_;
  std::string odbc_ini_;
};

}  // namespace kvntest
