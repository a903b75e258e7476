// Handlers of the requests the peer serves, one file per topic (req_*.cpp),
// named in the request table of dispatch.cpp; and the transaction helpers
// that the set-catalog and commit handlers share.
#pragma once

#include <optional>
#include <string>

#include "requests.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kvnpeer {

Reply serve_echo(SessionState& session, ByteReader& body);            // 0
Reply serve_prepare(SessionState& session, ByteReader& body);         // 1
Reply serve_execute(SessionState& session, ByteReader& body);         // 2
Reply serve_fetch_next(SessionState& session, ByteReader& body);      // 4
Reply serve_fetch_scroll(SessionState& session, ByteReader& body);    // 5
Reply serve_long_data(SessionState& session, ByteReader& body);       // 6
Reply serve_put_data(SessionState& session, ByteReader& body);        // 7
Reply serve_connect(SessionState& session, ByteReader& body);         // 8
Reply serve_disconnect(SessionState& session, ByteReader& body);      // 9
Reply serve_transact(SessionState& session, ByteReader& body);        // 11
Reply serve_free_statement(SessionState& session, ByteReader& body);  // 10
Reply serve_set_catalog(SessionState& session, ByteReader& body);     // 13
Reply serve_server_trace(SessionState& session, ByteReader& body);    // 27
Reply serve_bulk(SessionState& session, ByteReader& body);            // 3
Reply serve_cancel(SessionState& session, ByteReader& body);          // 12
Reply serve_set_position(SessionState& session, ByteReader& body);    // 19

// The prepare reply's own form of a refusal (it has no status header).
Reply refuse_prepare(SessionState& session, const std::string& message);
// Forgets the data at execution statement `id` waits for, if any.
void give_up_put_data(SessionState& session, std::uint32_t id);

// Catalog requests (req_catalog_funcs.cpp).
Reply serve_special_columns_req(SessionState& session, ByteReader& body);    // 14
Reply serve_statistics_req(SessionState& session, ByteReader& body);         // 15
Reply serve_primary_keys_req(SessionState& session, ByteReader& body);       // 16
Reply serve_foreign_keys_req(SessionState& session, ByteReader& body);       // 17
Reply serve_column_privileges_req(SessionState& session, ByteReader& body);  // 18
Reply serve_tables_req(SessionState& session, ByteReader& body);             // 21
Reply serve_columns_req(SessionState& session, ByteReader& body);            // 22
Reply serve_table_privileges_req(SessionState& session, ByteReader& body);   // 23
Reply serve_procedures_req(SessionState& session, ByteReader& body);         // 24
Reply serve_procedure_columns_req(SessionState& session, ByteReader& body);  // 25
// The catalog requests' name patterns: '*' any run, '?' one character, '\' escapes;
// letters compare without case.
bool catalog_pattern_matches(std::string_view pattern, std::string_view name);

// A failed status header: error flag 1 with the sqlcode, number and message.
Reply status_error(std::uint16_t sqlcode, std::uint16_t server_error, std::string_view message);
// The statement with the id, or nullptr.
ServerStatement* find_statement(SessionState& session, std::uint32_t id);
// Finalises every statement of the session (catalog switch, disconnect).
void drop_statements(SessionState& session);

// A statement met a schema other sessions kept changing and SQLite gave up preparing it
// again (SQLITE_SCHEMA, 17): the schema is read again. True when the statement may be run
// once more (req_prepare.cpp).
bool schema_read_again(sqlite3* db, int rc);
// A change SQLite refused because this session's own open result reads the table
// (SQLITE_LOCKED on the session's own connection, which no wait can end): a message
// naming the open results; empty for any other code or with no result open.
std::string own_open_results(const SessionState& session, int rc);

// Binds one sent value to a marker, by its code and the marker's type (req_execute.cpp).
int bind_value(sqlite3_stmt* st, int index, const ParamValue& v, const TypeDesc& target, bool held = false);
// The reply of a write the value checks refused or could not check; a failed step of
// theirs is traced in the session's frame log.
Reply write_refused(SessionState& s, const WriteRefusal& r);

// An OK status header with an empty message, then the strings given.
Reply ok_reply(std::initializer_list<std::string> lines = {});

// Brings the SQLite session in line with the autocommit mode: autocommit off
// keeps a transaction open (BEGIN), autocommit on commits the open one. The
// refusal when the COMMIT fails; the mode then stays as it was (see end_transaction).
std::optional<Reply> apply_autocommit(SessionState& session, bool autocommit);
// Ends the open transaction (COMMIT or ROLLBACK) and, with autocommit off,
// begins the next one. The refusal when it fails: a COMMIT that met a lock past
// the deadline (sqlcode 102, 9216) leaves the transaction open, any other failed
// COMMIT rolls it back (9105).
std::optional<Reply> end_transaction(SessionState& session, bool commit);
// Ends a manual-commit transaction that has only read and has no result open, at the
// read committed and read uncommitted levels, so that it holds no lock between
// requests; the next one begins at once.
void release_read_transaction(SessionState& session);
// Whether the session holds a manual-commit transaction in SQLite (taken before a request).
bool transaction_held(const SessionState& session);
// The one place that tells a lost transaction, after every request: when the manual-commit
// transaction held at the request's start (`held`; `begun` was txn_begun then) ended inside
// it (SQLite ended it: a statement interrupted at its query time-out, OR ROLLBACK,
// RAISE(ROLLBACK), a full disk...; or the peer rolled it back: a COMMIT that failed), a
// failed reply with a status header (`status_header`) gets error flag 2 (kStatusRolledBack)
// and the session's results are closed; the next transaction is begun.
void tell_lost_transaction(SessionState& session, bool held, std::uint64_t begun, bool status_header, Reply& reply);

}  // namespace kvnpeer
