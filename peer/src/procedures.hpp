// Built-in procedures of the peer, called as {call name(?, ...)} (one that
// returns a value also as {? = call name(?, ...)}): each has fixed parameters
// (IN, OUT or INOUT) and either computes its output values or opens a result
// set from an SQL text of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records.hpp"

namespace kvnpeer {

inline constexpr std::uint16_t kParamIn = 1;
inline constexpr std::uint16_t kParamInOut = 2;
inline constexpr std::uint16_t kParamOut = 4;

struct ProcParam {
  const char* name;
  std::uint16_t iotype;  // kParamIn, kParamInOut or kParamOut
  const char* declared;  // declared type, mapped like a column's
};

// Reads the IN and INOUT values and fills the OUT and INOUT ones (and, for a
// procedure that returns a value, the entry after the parameters); false with
// a message for a value it cannot use.
using ProcBody = bool (*)(std::span<Value> args, std::string& error);

struct Procedure {
  const char* name;
  std::span<const ProcParam> params;
  ProcBody body;                  // output-row procedures
  const char* result_sql;         // result-set procedures: ?1.. are the IN parameters
  const char* returns = nullptr;  // declared type of the value returned; nullptr: none
};

// Case-insensitive lookup; nullptr when there is none.
const Procedure* find_procedure(std::string_view name);
std::span<const Procedure> procedure_table();

}  // namespace kvnpeer
