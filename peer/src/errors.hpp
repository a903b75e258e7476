// Server error numbers and sqlcodes of the peer's replies: what a handler, the value
// checks or the dispatch put in a reply's status header.
#pragma once

#include <cstdint>

namespace kvnpeer {

// Server error numbers of the peer's own failures (the status header's
// server error number; the client shows them as native errors).
inline constexpr std::uint16_t kErrNotServed = 9001;
inline constexpr std::uint16_t kErrUnknownCode = 9002;
inline constexpr std::uint16_t kErrBadBody = 9003;
inline constexpr std::uint16_t kErrInternal = 9004;
inline constexpr std::uint16_t kErrTooLong = 9005;  // a request frame above the session's cap
// Refusals of served requests.
inline constexpr std::uint16_t kErrNoCatalog = 9101;     // catalog name empty, not plain or not there
inline constexpr std::uint16_t kErrCompletion = 9102;    // commit or rollback of an unknown kind
inline constexpr std::uint16_t kErrTransaction = 9103;   // SQLite refused BEGIN, COMMIT or ROLLBACK
inline constexpr std::uint16_t kErrNotConnected = 9104;  // a request before connect or after disconnect
inline constexpr std::uint16_t kErrRolledBack = 9105;    // a COMMIT failed and the transaction was rolled back
inline constexpr std::uint16_t kErrStillOpen = 9106;     // SQLite refused a ROLLBACK: the transaction is still open
// Statement requests; SQLite's own failures carry its extended result code.
inline constexpr std::uint16_t kErrNoStatement = 9201;  // no server statement with that id
inline constexpr std::uint16_t kErrNoResult = 9202;     // the statement has no open result
inline constexpr std::uint16_t kErrValueSize = 9203;    // a value longer than its column's size
inline constexpr std::uint16_t kErrForwardOnly = 9204;  // a scroll on a forward-only result
inline constexpr std::uint16_t kErrParameter = 9205;    // a parameter record that cannot be used
inline constexpr std::uint16_t kErrPutData = 9206;      // a piece of data at execution out of place
inline constexpr std::uint16_t kErrLongData = 9207;     // a long-data request for what is not there
inline constexpr std::uint16_t kErrRowset = 9209;       // a rowset too large for one reply
inline constexpr std::uint16_t kErrProcedure = 9210;    // a procedure refused its arguments
inline constexpr std::uint16_t kErrTimeout = 9211;      // the query time-out passed (sqlcode 101)
inline constexpr std::uint16_t kErrOrientation = 9212;  // an unknown fetch orientation or bookmark use
inline constexpr std::uint16_t kErrLockWait = 9216;     // a lock wait ran out (sqlcode 102)
// A write of a transaction whose reads another session's commit has made stale (WAL): it can
// never write, and is rolled back (the client's 40001).
inline constexpr std::uint16_t kErrSerialization = 9217;
// A value its column's declared type cannot hold, and constraints (valuecheck.cpp).
inline constexpr std::uint16_t kErrNotOfType = 9221;     // not of the column's type (22018)
inline constexpr std::uint16_t kErrBadDateTime = 9222;   // not a valid date or time (22007)
inline constexpr std::uint16_t kErrDateTimePart = 9223;  // a date/time part the column has no room for (22008)
inline constexpr std::uint16_t kErrOutOfRange = 9224;    // a number beyond the type or its precision (22003)
inline constexpr std::uint16_t kErrTooLongText = 9225;   // text longer than the declared length (22001)
inline constexpr std::uint16_t kErrIntegrity = 9226;     // NOT NULL, UNIQUE, key, foreign key or CHECK (23000)

// The status header's error flag of a failed request whose failure also ended (rolled
// back) the session's manual-commit transaction.
inline constexpr std::uint8_t kStatusRolledBack = 2;

// sqlcodes of the status header.
inline constexpr std::uint16_t kSqlNotFound = 100;
inline constexpr std::uint16_t kSqlTimeout = 101;
inline constexpr std::uint16_t kSqlLockTimeout = 102;

}  // namespace kvnpeer
