// Fetch record writer of the peer and the reading of SQLite values into rows.
// Non-long values travel as NUL-terminated text in an area of fixed size; a
// long value travels whole when it fits its area, else as a checksum and a
// prefix, and its rest by the long-data request.
#include "records.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace kvnpeer {

Value column_value(sqlite3_stmt* st, int i) {
  Value v;
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return v;
    case SQLITE_INTEGER:
      v.kind = Value::Integer;
      break;
    case SQLITE_FLOAT:
      v.kind = Value::Real;
      break;
    case SQLITE_BLOB: {
      v.kind = Value::Blob;
      const void* p = sqlite3_column_blob(st, i);
      int n = sqlite3_column_bytes(st, i);
      if (p != nullptr && n > 0) v.bytes.assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
      return v;
    }
    default:
      v.kind = Value::Text;
      break;
  }
  const unsigned char* t = sqlite3_column_text(st, i);
  int n = sqlite3_column_bytes(st, i);
  if (t != nullptr && n > 0) v.bytes.assign(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n));
  return v;
}

Row read_row(sqlite3_stmt* st, int columns) {
  Row r;
  r.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) r.push_back(column_value(st, i));
  return r;
}

std::uint32_t record_size(std::span<const ColumnDesc> columns) {
  std::uint32_t n = 6;
  for (const ColumnDesc& c : columns) n += 12 + c.type.size;
  return n;
}

std::uint32_t value_checksum(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string record_text(const ColumnDesc& column, const Value& v) {
  if (v.kind == Value::Null) return {};
  if (is_datetime_type(column.type.code) && v.kind == Value::Text) {
    std::string digits;
    if (datetime_to_digits(column.type.code, v.bytes, digits)) return digits;
  }
  // A value with a NUL inside ends there for the client; so it does here.
  return v.bytes.substr(0, v.bytes.find('\0'));
}

namespace {

// Cuts n back so that it does not end inside a UTF-8 character.
std::size_t utf8_cut(std::string_view s, std::size_t n) {
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

bool append_record(ByteWriter& w, std::uint32_t pointer, const Row& row, std::span<const ColumnDesc> columns,
                   std::string& error) {
  ByteWriter rec;
  rec.u16(0).u32(pointer);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnDesc& c = columns[i];
    const Value& v = i < row.size() ? row[i] : Value{};
    const std::uint32_t size = c.type.size;
    if (!is_long_type(c.type.code)) {
      std::string t = record_text(c, v);
      if (t.size() + 1 > size) {
        error = "value of column " + std::to_string(i + 1) + " (" + c.name + ") in row " + std::to_string(pointer) +
                " is " + std::to_string(t.size()) + " bytes, longer than its size " + std::to_string(size - 1);
        return false;
      }
      rec.u32(static_cast<std::uint32_t>(t.size())).u32(static_cast<std::uint32_t>(t.size())).u32(0);
      rec.text(t).zeros(size - t.size());
      continue;
    }
    if (v.kind == Value::Null) {
      rec.u32(kLongNull).u32(0).u32(0).zeros(size);
      continue;
    }
    const bool binary = is_binary_type(c.type.code);
    std::string_view b = v.bytes;
    if (!binary) b = b.substr(0, b.find('\0'));
    const std::uint32_t total = static_cast<std::uint32_t>(b.size());
    if (b.size() + (binary ? 0 : 1) <= size) {
      rec.u32(total).u32(total).u32(0);
      rec.text(b).zeros(size - b.size());
      continue;
    }
    // Checksum, then as much of the value as the area holds (a text keeps a NUL).
    std::size_t n = size - 4 - (binary ? 0 : 1);
    if (!binary) n = utf8_cut(b, n);
    rec.u32(total).u32(static_cast<std::uint32_t>(n)).u32(0);
    rec.u32(value_checksum(b)).text(b.substr(0, n)).zeros(size - 4 - n);
  }
  w.bytes(rec.data());
  return true;
}

void append_column_desc(ByteWriter& w, const ColumnDesc& c) {
  w.text_nul(c.name).text_nul(c.table).u16(0);
  w.u32(c.type.code).u32(c.type.p1).u32(c.type.p2).u32(c.type.p3).u32(c.type.p4).u32(c.type.size);
  w.u16(c.nullable);
}

}  // namespace kvnpeer
