// Handlers of the requests the peer serves, one file per topic (req_*.cpp),
// named in the request table of requests.cpp; and the transaction helpers
// that the set-catalog and commit handlers share.
#pragma once

#include <string>

#include "requests.hpp"

namespace kvnpeer {

Reply serve_echo(SessionState& session, ByteReader& body);          // 0
Reply serve_prepare(SessionState& session, ByteReader& body);       // 1 (direct execution only)
Reply serve_connect(SessionState& session, ByteReader& body);       // 8
Reply serve_disconnect(SessionState& session, ByteReader& body);    // 9
Reply serve_transact(SessionState& session, ByteReader& body);      // 11
Reply serve_set_catalog(SessionState& session, ByteReader& body);   // 13
Reply serve_server_trace(SessionState& session, ByteReader& body);  // 27

// An OK status header with an empty message, then the strings given.
Reply ok_reply(std::initializer_list<std::string> lines = {});

// Brings the SQLite session in line with the autocommit mode: autocommit off
// keeps a transaction open (BEGIN), autocommit on commits the open one.
// False with SQLite's message in `error`.
bool apply_autocommit(SessionState& session, bool autocommit, std::string& error);
// Ends the open transaction (COMMIT or ROLLBACK) and, with autocommit off,
// begins the next one.
bool end_transaction(SessionState& session, bool commit, std::string& error);

}  // namespace kvnpeer
