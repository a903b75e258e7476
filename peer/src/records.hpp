// Values of result rows and the fetch record format: a record is u16 state,
// u32 record pointer, then per column u32 TOTAL, u32 DATALEN, u32 COPIED and a
// data area of the column's size. Used by the execute and fetch handlers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "svtypes.hpp"
#include "wire.hpp"

struct sqlite3_stmt;

namespace kvnpeer {

// One value as SQLite gave it; numbers in SQLite's own text form (made by
// read_value, not by SQLite).
struct Value {
  enum Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
  Kind kind = Null;
  std::string bytes;
};
using Row = std::vector<Value>;

struct ColumnDesc {
  std::string name;
  std::string table;
  TypeDesc type;
  std::uint16_t nullable = 1;  // 0 no nulls, 1 nullable, 2 unknown
};

// TOTAL of a long value that is NULL (TOTAL 0 is an empty long value).
inline constexpr std::uint32_t kLongNull = 0xFFFFFFFF;
// State of a record whose row holds a value its column cannot carry (a text that is no
// date, one longer than its area): that column is empty with the server error number in
// its COPIED field, the other columns as usual. The row fails alone; the rows around it
// are delivered.
inline constexpr std::uint16_t kRecordUnreadable = 5;

Value column_value(sqlite3_stmt* st, int column);
Row read_row(sqlite3_stmt* st, int columns);
// The same into existing values, reusing their storage (the fetch path reads
// every row of a window into the rows of the one before).
void read_value(sqlite3_stmt* st, int column, Value& v);
void read_row_into(sqlite3_stmt* st, int columns, Row& r);

// Longest text format_real writes.
inline constexpr std::size_t kRealTextMax = 32;
// Text of a REAL in SQLite's layout, with the fewest significant digits (at
// most 17) that read back as the same double: fixed for decimal exponents -4
// to 14 with ".0" on whole numbers, else d.ddde+XX; "Inf", "-Inf", "NaN";
// zero (also -0.0) is "0.0". Returns the length.
std::size_t format_real(double v, char* out);

std::uint32_t record_size(std::span<const ColumnDesc> columns);

// Decimal text of an integer, as std::to_chars writes it (at most 20 bytes);
// returns the end.
char* integer_text(char* out, long long v);

// How each column's value goes into a record, decided once for a result
// instead of for every value it writes.
struct ColumnPlan {
  // Decimal: numbers go with the column's scale (p2) of fraction digits; Boolean: the
  // words a boolean is written with go as 1 and 0.
  enum Kind : std::uint8_t { Plain, DateTime, Decimal, Boolean, LongText, LongBinary };
  Kind kind = Plain;
  std::uint32_t size = 0;  // of the value's area
};
struct RecordPlan {
  std::vector<ColumnPlan> columns;
  std::uint32_t size = 0;  // of a whole record
};
// The plan of `columns` into `plan`, whose storage is reused.
void plan_records(std::span<const ColumnDesc> columns, RecordPlan& plan);

// FNV-1a over a long value; the record carries it beside a prefix and the
// long-data request quotes it back.
std::uint32_t value_checksum(std::string_view bytes);

// Whether the last record a writer of this thread refused held a value that is no value of
// its column's type (a text another program stored in a date column), rather than one too
// long for its area.
bool record_refused_type();

// The text that a non-long column carries for a value (dates and times as
// digit strings); empty for NULL.
std::string record_text(const ColumnDesc& column, const Value& v);

// Appends one record with state 0; a row with a value that does not fit a non-long
// column's area (or is no value of its date or time type) gets state kRecordUnreadable,
// the reason in `error`. True.
bool append_record(ByteWriter& w, std::uint32_t pointer, const Row& row, std::span<const ColumnDesc> columns,
                   std::string& error);
// The same with the plan of the columns made beforehand (plan_records).
bool append_record(ByteWriter& w, std::uint32_t pointer, const Row& row, std::span<const ColumnDesc> columns,
                   const RecordPlan& plan, std::string& error);

// The same from the row the SQLite statement stands on, its values written
// straight from SQLite's storage; the record equals append_record's of read_row.
// `plan` is that of `columns` (plan_records).
bool append_source_record(ByteWriter& w, std::uint32_t pointer, sqlite3_stmt* st, std::span<const ColumnDesc> columns,
                          const RecordPlan& plan, std::string& error);
// The same written at `rec`, plan.size bytes already zeroed (a caller writing many
// records grows its buffer once for several); on false the bytes hold no record.
bool write_source_record(std::uint8_t* rec, std::uint32_t pointer, sqlite3_stmt* st,
                         std::span<const ColumnDesc> columns, const RecordPlan& plan, std::string& error);

// The description entry of a column as prepare and execute replies carry it.
void append_column_desc(ByteWriter& w, const ColumnDesc& c);

}  // namespace kvnpeer
