// A light scan of SQL texts for the prepare handler: the statement's action
// code from its first word, the procedure-call form {call name(...)}, and the
// column each parameter marker stands for, to describe the marker's type.
// SQLite does the real parsing; nothing here decides what runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

struct sqlite3;

namespace kvnpeer {

// Statement action codes of the prepare reply.
inline constexpr std::uint16_t kActionSelect = 0;
inline constexpr std::uint16_t kActionUpdate = 1;
inline constexpr std::uint16_t kActionInsert = 2;
inline constexpr std::uint16_t kActionDelete = 3;
inline constexpr std::uint16_t kActionEmpty = 4;
inline constexpr std::uint16_t kActionProcCall = 19;
inline constexpr std::uint16_t kActionOther = 20;

// By the first keyword; an empty text is EMPTY, an unknown word OTHER.
std::uint16_t statement_action(std::string_view sql);

struct CallArg {
  bool marker = false;
  Value literal;  // when not a marker
};

struct CallText {
  std::string name;
  std::vector<CallArg> args;
  bool returns_value = false;  // "{? = call ...}": the first marker takes the value returned
};

enum class CallParse { NotACall, Call, Bad };

// "{call name(args)}", "{call name}", "{? = call name(args)}" or
// "call name(args)"; an argument is a '?' or a literal (number, 'string', NULL).
CallParse parse_call(std::string_view sql, CallText& out, std::string& error);

// What a marker is compared with or assigned to, when the scan can tell.
struct MarkerColumn {
  std::string table;
  std::string column;
  std::string declared;  // the column's declared type; empty when unknown
  bool not_null = false;
  bool known = false;
  // The marker is the whole value written into the column (VALUES (?), SET c = ?): only
  // then does its value take the column's type; elsewhere it keeps the one it was sent as.
  bool whole = false;
};

// One entry per marker of a statement with `count` plain '?' markers. Texts
// with numbered or named markers get unknown entries.
std::vector<MarkerColumn> marker_columns(sqlite3* db, std::string_view sql, int count);

}  // namespace kvnpeer
