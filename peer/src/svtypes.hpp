// Server data types of the peer: the 38 type codes with their names and kinds,
// the mapping from SQLite declared column types to a code with its type
// parameters and record size, and the text forms of date and time values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvnpeer {

// Kinds of a server type code; a code may be several (a long character kind).
enum TypeKind : std::uint8_t {
  kKindNone = 0,
  kKindChar = 1,       // character data, converted when a connection translates
  kKindLong = 2,       // record holds a prefix; the rest comes by the long-data request
  kKindBinary = 4,     // raw bytes, never NUL-terminated on the wire
  kKindNumber = 8,     // decimal text
  kKindDateTime = 16,  // digit string YYYYMMDD[hhmmss[fraction]]
};

// The server type codes 0..37 by name (1, 12, 18 and 21 are unused; 3 and 5
// are old integer codes without a name that parameter descriptions still use).
enum ServerTypeCode : std::uint32_t {
  kSvEChar = 0,
  kSvOldInt3 = 3,
  kSvOldInt5 = 5,
  kSvTinyint = 2,
  kSvSmallint = 4,
  kSvInteger = 6,
  kSvEDate = 7,
  kSvDollar = 8,
  kSvReal = 9,
  kSvDouble = 10,
  kSvEFloat = 11,
  kSvFloat = 13,
  kSvETime = 14,
  kSvText = 15,
  kSvBulk = 16,
  kSvDecimal = 17,
  kSvEpochTime = 19,
  kSvNlsChar = 20,
  kSvNlsText = 22,
  kSvBoolean = 23,
  kSvMicroStamp = 24,
  kSvSequence32 = 25,
  kSvBigint = 26,
  kSvSequence64 = 27,
  kSvChar = 28,
  kSvNChar = 29,
  kSvVarchar = 30,
  kSvNVarchar = 31,
  kSvClob = 32,
  kSvNClob = 33,
  kSvBlob = 34,
  kSvDate = 35,
  kSvTime = 36,
  kSvTimestamp = 37,
};

// A decimal code (DECIMAL/NUMERIC or DOLLAR): p1 precision, p2 scale.
inline bool is_decimal_type(std::uint32_t code) { return code == kSvDecimal || code == kSvDollar; }

struct ServerType {
  std::uint16_t code;
  const char* name;  // nullptr for the unused codes
  std::uint8_t kinds;
};

// The row of a code 0..37, nullptr for any other code.
const ServerType* server_type(std::uint32_t code);
bool is_long_type(std::uint32_t code);
bool is_binary_type(std::uint32_t code);
bool is_datetime_type(std::uint32_t code);
// 2 .. 6, 23, 25 .. 27 and the extended integer codes.
bool is_integer_type(std::uint32_t code);
bool is_real_type(std::uint32_t code);

// Extended code of a procedure parameter that stands for a result set.
inline constexpr std::uint32_t kResultSetType = 2014;

// A type as the prepare reply describes it: code, four type parameters and
// the size of the value's area in a fetch record.
struct TypeDesc {
  std::uint32_t code = 0;
  std::uint32_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;
  std::uint32_t size = 0;
};

// Bytes of the prefix area of a long column in a fetch record.
inline constexpr std::uint32_t kLongPrefix = 512;
// Declared character lengths above this are served as long kinds.
inline constexpr std::uint32_t kMaxCharLength = 8000;

// Type of a column or parameter from its SQLite declared type ("VARCHAR(20)",
// "DECIMAL(10,2)", "INTEGER", ...). An empty declared type (an expression)
// gives the long character kind "text", so no value is ever too long for it.
TypeDesc map_declared_type(std::string_view declared);

// Record text of a date or time value stored in SQLite as ISO text
// ("2024-01-05", "12:30:45", "2024-01-05 12:30:45.25"): the digit string of
// the type. False when the value is not such a text; `out` is then untouched.
bool datetime_to_digits(std::uint32_t code, std::string_view iso, std::string& out);

// Stored form of a date or time sent as a digit string (8, 14, or 15 to 23
// digits; 6 digits for a time of day): ISO text for the type. False when the
// text is not such a digit string.
bool digits_to_datetime(std::uint32_t code, std::string_view digits, std::string& out);

// 1 or 0 for the words a boolean is written with (t/f, true/false, y/n, yes/no, on/off,
// 1/0, any case, blanks around); -1 for any other text.
int boolean_word(std::string_view s);

}  // namespace kvnpeer
