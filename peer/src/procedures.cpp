// The built-in procedures of the peer. Output-row procedures compute in C++;
// result-set procedures are SQL texts run on the session's catalog with the
// IN values bound, so their rows page like a query's.
#include "procedures.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kvnpeer {
namespace {

bool as_int(const Value& v, long long& out) {
  if (v.kind == Value::Null) return false;
  const char* b = v.bytes.data();
  const char* e = b + v.bytes.size();
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

bool as_double(const Value& v, double& out) {
  if (v.kind == Value::Null || v.bytes.empty()) return false;
  char* end = nullptr;
  out = std::strtod(v.bytes.c_str(), &end);
  return end == v.bytes.c_str() + v.bytes.size() && std::isfinite(out);
}

Value int_value(long long n) { return Value{Value::Integer, std::to_string(n)}; }

// add_numbers(IN a, IN b, OUT total): total = a + b.
bool add_numbers(std::span<Value> a, std::string& error) {
  long long x = 0, y = 0, sum = 0;
  if (a[0].kind == Value::Null || a[1].kind == Value::Null) {
    a[2] = Value{};
    return true;
  }
  if (!as_int(a[0], x) || !as_int(a[1], y)) {
    error = "add_numbers takes two integers";
    return false;
  }
  if (__builtin_add_overflow(x, y, &sum)) {
    error = "add_numbers: the sum does not fit 64 bits";
    return false;
  }
  a[2] = int_value(sum);
  return true;
}

// scale_value(INOUT x, IN factor): x = x * factor.
bool scale_value(std::span<Value> a, std::string& error) {
  double x = 0, f = 0;
  if (a[0].kind == Value::Null || a[1].kind == Value::Null) {
    a[0] = Value{};
    return true;
  }
  if (!as_double(a[0], x) || !as_double(a[1], f)) {
    error = "scale_value takes two numbers";
    return false;
  }
  // The shortest text that reads back as the same double: fewer digits would change it.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x * f);
  a[0] = Value{Value::Real, std::string(buf, r.ptr)};
  return true;
}

// describe_text(IN text, OUT upper, OUT length): ASCII upper case and byte length.
bool describe_text(std::span<Value> a, std::string&) {
  if (a[0].kind == Value::Null) {
    a[1] = Value{};
    a[2] = Value{};
    return true;
  }
  const std::string up = ascii_upper(a[0].bytes);
  a[2] = int_value(static_cast<long long>(a[0].bytes.size()));
  a[1] = Value{Value::Text, up};
  return true;
}

// twice(IN n) returns n * 2.
bool twice(std::span<Value> a, std::string& error) {
  long long n = 0, r = 0;
  if (a[0].kind == Value::Null) {
    a[1] = Value{};
    return true;
  }
  if (!as_int(a[0], n)) {
    error = "twice takes an integer";
    return false;
  }
  if (__builtin_mul_overflow(n, 2LL, &r)) {
    error = "twice: the result does not fit 64 bits";
    return false;
  }
  a[1] = int_value(r);
  return true;
}

constexpr ProcParam kAddNumbers[] = {
    {"a", kParamIn, "INTEGER"}, {"b", kParamIn, "INTEGER"}, {"total", kParamOut, "BIGINT"}};
constexpr ProcParam kScaleValue[] = {{"x", kParamInOut, "DOUBLE"}, {"factor", kParamIn, "DOUBLE"}};
constexpr ProcParam kDescribeText[] = {
    {"text", kParamIn, "VARCHAR(200)"}, {"upper", kParamOut, "VARCHAR(200)"}, {"length", kParamOut, "INTEGER"}};
constexpr ProcParam kCountTo[] = {{"n", kParamIn, "INTEGER"}};
constexpr ProcParam kTwice[] = {{"n", kParamIn, "BIGINT"}};

constexpr Procedure kProcedures[] = {
    {"add_numbers", kAddNumbers, add_numbers, nullptr},
    {"count_to", kCountTo, nullptr,
     "WITH RECURSIVE c(n) AS (SELECT 1 WHERE ?1 >= 1 UNION ALL SELECT n + 1 FROM c WHERE n < ?1) "
     "SELECT n FROM c"},
    {"describe_text", kDescribeText, describe_text, nullptr},
    {"list_tables",
     {},
     nullptr,
     "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' "
     "ORDER BY name"},
    {"scale_value", kScaleValue, scale_value, nullptr},
    {"twice", kTwice, twice, nullptr, "BIGINT"},
};

}  // namespace

const Procedure* find_procedure(std::string_view name) {
  for (const Procedure& p : kProcedures)
    if (ascii_iequal(p.name, name)) return &p;
  return nullptr;
}

std::span<const Procedure> procedure_table() { return kProcedures; }

}  // namespace kvnpeer
