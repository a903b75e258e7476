// A server peer and everything a connect to it needs: the peer on a free loopback port with
// the users alice (pw1) and bob (no password), its start catalog "kvn" and a second catalog
// "sales"; a test installation whose init file names an odbc.ini holding the data source
// "kvnpeer" (and "kvnpeer_nodb", without a database) for that port.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "kvntest.h"
#include "peer_harness.hpp"

namespace drvtest {

struct PeerSiteOptions {
  std::vector<std::string> peer_args;
  std::string faults;                 // faults file of the peer
  std::string initfile_extra;         // more init file lines
  std::string timeout_normal = "10";  // TIMEOUT_NORMAL of the server type
  std::string extra_dsn_lines;        // more lines of the "kvnpeer" section
};

class PeerSite {
 public:
  explicit PeerSite(const PeerSiteOptions& o = {}) : peer_(peer_options(o)) {
    if (!peer_.started()) return;
    // The catalogs a session may switch to exist beforehand, as on a real server.
    make_catalog("sales");
    odbc_ini_ = peer_.dir().file("odbc.ini");
    dir_ = std::make_unique<kvntest::InstallDir>("MSODBCINIFILE=" + odbc_ini_ + "\n" + o.initfile_extra);
    kvntest::write_file(dir_->netinternal_cfg(),
                        "MSNETTYPE\nTYPE=kvn\nPROTOCOL=tolk\nPORT_ADMIN=0\nPORT_SERVICE=0\nTIMEOUT_OPEN_INIT=10\n"
                        "TIMEOUT_OPEN_REPLY=10\nTIMEOUT_NORMAL=" +
                            o.timeout_normal + "\nMSNETTYPEEND\n");
    const std::string port = std::to_string(peer_.port());
    kvntest::write_file(odbc_ini_, "# data sources of the test\n[kvnpeer]\nServer=127.0.0.1\nPort=" + port +
                                       "\nDatabase=kvn\n" + o.extra_dsn_lines +
                                       "\n[kvnpeer_nodb]\nServer=127.0.0.1\nPort=" + port + "\n");
  }

  bool ready() const { return peer_.started() && dir_ != nullptr; }
  peertest::Peer& peer() { return peer_; }
  kvntest::InstallDir& dir() { return *dir_; }
  const std::string& odbc_ini() const { return odbc_ini_; }
  std::string catalog_file(const std::string& name) const { return peer_.dir().file("data/" + name + ".sqlite"); }

  void make_catalog(const std::string& name) const {
    sqlite3* db = nullptr;
    sqlite3_open(catalog_file(name).c_str(), &db);
    sqlite3_close(db);
  }

  // A note of the peer's log that contains text, within the time.
  bool log_has(const std::string& text, int timeout_ms = 3000) {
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
    peertest::PeerOptions p;
    p.args = o.peer_args;
    p.faults = o.faults;
    return p;
  }
  peertest::Peer peer_;
  std::unique_ptr<kvntest::InstallDir> dir_;
  std::string odbc_ini_;
};

}  // namespace drvtest
