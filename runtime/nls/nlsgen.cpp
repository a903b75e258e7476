// nlsgen: build-time generator of the message catalogue. Reads the text sources
// (en.msg, ja.msg, zh.msg, fr.msg) and writes the binary catalogue files, the
// runtime's built-in message tables as C++, and deliberately broken files for tests.
//
// Usage:
//   nlsgen files OUTDIR en.msg ja.msg zh.msg fr.msg
//       writes OUTDIR/utf8_en, utf8_jp, utf8_cn and utf8_fr.
//   nlsgen builtin OUT.cpp en.msg ja.msg zh.msg
//       writes the built-in tables (ids 16001-16831) msnls_builtin_en/_ja/_zh.
//   nlsgen broken OUTDIR
//       writes the test files listed below.
//
// Source format (UTF-8): one message a line, "<id><TAB><text>", id 1-65535; in the
// text "\n", "\t" and "\\" stand for a newline, a tab and a backslash (no other escape).
// Lines that are empty or start with '#' are skipped; a CR before the LF is dropped.
// Duplicate ids, malformed lines, invalid UTF-8, empty texts and texts over 8191 bytes
// fail the run. A translation must use the placeholders of the English text of the same
// id, in the same order, apart from the differences listed in kPlaceholderExceptions.
//
// Catalogue file (all integers big-endian): a 1024-byte header {u32 magic 0x199D6699,
// u32 packed version 8.20.0, u32 bucket size, u32 bucket count, zeros}; then the buckets,
// bucket b at 1024 + b * size, each a run of 6-byte entries {u16 id, u32 absolute text
// offset} sorted by id and followed by zeros (an id-0 entry ends the run); then the
// NUL-terminated texts in id order. Id i lives in bucket i mod count. The count is the
// smallest prime >= max(2, messages / 4), or 1 for a source with no message; the size is
// 6 * (largest bucket load + 1), so every bucket keeps a terminating id-0 entry; should
// that exceed 8192 bytes the count grows until it does not.
//
// Test files written by "broken" (names end in "utf8_en", so a test can point the file
// prefix at "<dir>/<case>_" and start in English). The valid base holds three messages:
// 10001 "first test message", 10002 "second test message with '%s'" and 10003, a text of
// 3000 bytes ("0123456789" repeated) that crosses 1024-byte boundaries; count 2, size 24.
//   ok_small_utf8_en              the valid base, version 8.20.0
//   ok_version_runtime_utf8_en    the valid base, version 10.20.7 (the newest accepted)
//   broken_magic_utf8_en          magic 0x12345678
//   broken_version_old_utf8_en    version 7.0.0
//   broken_version_below_utf8_en  version 8.19.0
//   broken_version_new_utf8_en    version 99.0.0
//   broken_version_minor_utf8_en  version 10.21.0 (newer minor than the runtime)
//   broken_short_header_utf8_en   only the first 512 bytes of a valid header
//   broken_empty_utf8_en          a file of 0 bytes
//   broken_bucket_count0_utf8_en  bucket count 0 (the rest as the base)
//   broken_bucket_size0_utf8_en   bucket size 0
//   broken_bucket_oversize_utf8_en  bucket size 8196 (> 8192), one bucket of that size
//   broken_bucket_huge_utf8_en    bucket size 0xFFFFFFF0 and count 0xFFFFFFF0 (overflow)
//   broken_zero_entry_first_utf8_en  one bucket whose first entry has id 0, followed by
//                                 the real entries of 10001-10003 (none can be found)
//   broken_offset_past_eof_utf8_en  10002's text offset lies 4096 bytes past the end
//   broken_no_nul_utf8_en         10002's text (the last) has no NUL before the end
//   broken_truncated_bucket_utf8_en  header of the base, file cut inside bucket 1
//   broken_long_text_utf8_en      10002's text is 9000 bytes (longer than 8191)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMagic = 0x199D6699u;
constexpr uint32_t kHeaderSize = 1024;
constexpr uint32_t kEntrySize = 6;
constexpr uint32_t kMaxBucketSize = 8192;  // the runtime's bucket buffer
constexpr size_t kMaxTextBytes = 8191;     // the runtime's text buffer, less the NUL
constexpr int64_t kBuiltinFirst = 16001;
constexpr int64_t kBuiltinLast = 16831;

constexpr uint32_t pack_version(uint32_t major, uint32_t minor, uint32_t revision) {
  return ((major & 127u) << 24) | (minor << 16) | revision;
}
constexpr uint32_t kFileVersion = pack_version(8, 20, 0);

struct Message {
  uint32_t id;
  std::string text;
  int line;
};

struct Source {
  std::string path;
  std::vector<Message> messages;  // sorted by id
  const Message* find(uint32_t id) const {
    auto it =
        std::lower_bound(messages.begin(), messages.end(), id, [](const Message& m, uint32_t v) { return m.id < v; });
    return (it != messages.end() && it->id == id) ? &*it : nullptr;
  }
};

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string where(const std::string& path, int line) { return path + ":" + std::to_string(line) + ": "; }

// Accepts well-formed UTF-8 only: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else
      return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path + ": cannot open for reading");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) fail(path + ": read error");
  return ss.str();
}

Source load_source(const std::string& path) {
  Source src;
  src.path = path;
  const std::string data = read_file(path);
  std::map<uint32_t, int> first_line;
  size_t pos = 0;
  int line_no = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;

    const std::string at = where(path, line_no);
    size_t i = 0;
    uint64_t id = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      id = id * 10 + static_cast<uint64_t>(line[i] - '0');
      if (id > 0xFFFFFFFFull) break;
      ++i;
    }
    if (i == 0) fail(at + "malformed line: expected <id><TAB><text>");
    if (i < line.size() && line[i] >= '0' && line[i] <= '9') fail(at + "message id is too large (ids are 1-65535)");
    if (i >= line.size() || line[i] != '\t') fail(at + "malformed line: the id must be followed by one TAB");
    if (id == 0) fail(at + "message id 0 is not allowed (it ends a bucket)");
    if (id > 65535) fail(at + "message id " + std::to_string(id) + " is above 65535");

    std::string text;
    for (size_t k = i + 1; k < line.size(); ++k) {
      char c = line[k];
      if (c == '\t') fail(at + "raw TAB in the text (write \\t)");
      if (c != '\\') {
        text += c;
        continue;
      }
      if (++k >= line.size()) fail(at + "backslash at the end of the line");
      switch (line[k]) {
        case 'n':
          text += '\n';
          break;
        case 't':
          text += '\t';
          break;
        case '\\':
          text += '\\';
          break;
        default:
          fail(at + "unknown escape \\" + std::string(1, line[k]));
      }
    }
    if (text.empty()) fail(at + "empty text for id " + std::to_string(id));
    if (!valid_utf8(text)) fail(at + "text is not valid UTF-8");
    if (text.size() > kMaxTextBytes) fail(at + "text is longer than " + std::to_string(kMaxTextBytes) + " bytes");

    auto [it, inserted] = first_line.emplace(static_cast<uint32_t>(id), line_no);
    if (!inserted)
      fail(at + "duplicate id " + std::to_string(id) + " (first at line " + std::to_string(it->second) + ")");
    src.messages.push_back({static_cast<uint32_t>(id), std::move(text), line_no});
  }
  std::sort(src.messages.begin(), src.messages.end(), [](const Message& a, const Message& b) { return a.id < b.id; });
  return src;
}

// Placeholders as the runtime's formatter reads them: '%', an optional "N$", at most one
// of ' ', '#', '+', at most one of '-', '0', a width (digits or '*' with optional "N$"),
// an optional '.' and precision of the same forms, 'l' or "ll", then the letter.
// "%%" is text, and so is a '%' at the very end.
std::vector<std::string> placeholders(const std::string& s) {
  std::vector<std::string> out;
  const size_t n = s.size();
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  auto star = [&](size_t& k) {
    if (k < n && s[k] == '*') {
      ++k;
      if (k + 1 < n && s[k] >= '1' && s[k] <= '9' && s[k + 1] == '$') k += 2;
    } else {
      while (digit(k)) ++k;
    }
  };
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != '%') continue;
    if (i + 1 >= n) break;
    if (s[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t k = i + 1;
    if (k + 1 < n && s[k] >= '1' && s[k] <= '9' && s[k + 1] == '$') k += 2;
    if (k < n && (s[k] == ' ' || s[k] == '#' || s[k] == '+')) ++k;
    if (k < n && (s[k] == '-' || s[k] == '0')) ++k;
    star(k);
    if (k < n && s[k] == '.') {
      ++k;
      star(k);
    }
    if (k < n && s[k] == 'l') {
      ++k;
      if (k < n && s[k] == 'l') ++k;
    }
    if (k < n) ++k;  // the conversion letter, whatever it is
    out.push_back(s.substr(i, k - i));
    i = k - 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& v) {
  if (v.empty()) return "(none)";
  std::string r;
  for (const auto& p : v) r += (r.empty() ? "" : " ") + p;
  return r;
}

// Translations whose placeholders differ from the English text on purpose.
struct PlaceholderException {
  const char* lang;
  uint32_t id;
  std::vector<std::string> expected;
};
const std::vector<PlaceholderException> kPlaceholderExceptions = {
    {"ja", 16307, {"%s"}},
    {"zh", 16307, {}},
    {"zh", 16470, {}},
};

// Every id of a translation needs an English text (English is the primary language that
// lookups fall back to) and the English placeholders, unless listed above.
void check_translation(const Source& en, const Source& tr, const char* lang) {
  for (const auto& m : tr.messages) {
    const Message* e = en.find(m.id);
    const std::string at = where(tr.path, m.line);
    if (!e) fail(at + "id " + std::to_string(m.id) + " has no English text");
    std::vector<std::string> want = placeholders(e->text);
    for (const auto& ex : kPlaceholderExceptions)
      if (ex.id == m.id && std::strcmp(ex.lang, lang) == 0) want = ex.expected;
    std::vector<std::string> got = placeholders(m.text);
    if (got != want)
      fail(at + "id " + std::to_string(m.id) + ": placeholders " + join(got) + ", expected " + join(want));
  }
}

// ---- binary catalogue -------------------------------------------------------------

void put_u16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

struct Layout {
  uint32_t size;
  uint32_t count;
};

bool is_prime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}
uint32_t next_prime(uint32_t n) {
  while (!is_prime(n)) ++n;
  return n;
}

Layout choose_layout(const std::vector<Message>& msgs) {
  if (msgs.empty()) return {kEntrySize, 1};
  uint32_t count = next_prime(std::max<uint32_t>(2, static_cast<uint32_t>((msgs.size() + 3) / 4)));
  for (;;) {
    std::vector<uint32_t> load(count, 0);
    uint32_t most = 0;
    for (const auto& m : msgs) most = std::max(most, ++load[m.id % count]);
    const uint32_t size = kEntrySize * (most + 1);
    if (size <= kMaxBucketSize) return {size, count};
    count = next_prime(count * 2);
  }
}

struct FileParts {
  uint32_t magic = kMagic;
  uint32_t version = kFileVersion;
  Layout layout{};
  std::vector<uint8_t> bytes;           // the whole file
  std::map<uint32_t, uint32_t> offset;  // id -> text offset
};

// Lays out a valid catalogue file for msgs with the given layout (ids fit the buckets).
FileParts build_file(const std::vector<Message>& msgs, Layout layout) {
  FileParts f;
  f.layout = layout;
  const uint64_t texts_at = kHeaderSize + uint64_t(layout.size) * layout.count;
  uint64_t total = texts_at;
  for (const auto& m : msgs) total += m.text.size() + 1;
  if (total > 0xFFFFFFFFull) fail("catalogue would exceed 4 GiB");
  f.bytes.assign(static_cast<size_t>(total), 0);
  put_u32(f.bytes, 0, f.magic);
  put_u32(f.bytes, 4, f.version);
  put_u32(f.bytes, 8, layout.size);
  put_u32(f.bytes, 12, layout.count);

  uint64_t at = texts_at;
  for (const auto& m : msgs) {
    f.offset[m.id] = static_cast<uint32_t>(at);
    std::memcpy(&f.bytes[static_cast<size_t>(at)], m.text.data(), m.text.size());
    at += m.text.size() + 1;
  }
  std::vector<uint32_t> used(layout.count, 0);
  for (const auto& m : msgs) {
    const uint32_t b = m.id % layout.count;
    if (used[b] + kEntrySize > layout.size) fail("internal: bucket overflow");
    const size_t e = kHeaderSize + size_t(b) * layout.size + used[b];
    put_u16(f.bytes, e, m.id);
    put_u32(f.bytes, e + 2, f.offset[m.id]);
    used[b] += kEntrySize;
  }
  return f;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // Written beside and renamed, so a failed run never leaves a half file behind.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail(tmp.string() + ": cannot open for writing");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail(tmp.string() + ": write error");
  }
  fs::rename(tmp, path);
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

int mode_files(const std::vector<std::string>& args) {
  if (args.size() != 5) fail("usage: nlsgen files OUTDIR en.msg ja.msg zh.msg fr.msg");
  const fs::path dir = args[0];
  const Source en = load_source(args[1]);
  const Source ja = load_source(args[2]);
  const Source zh = load_source(args[3]);
  const Source fr = load_source(args[4]);
  check_translation(en, ja, "ja");
  check_translation(en, zh, "zh");
  check_translation(en, fr, "fr");
  fs::create_directories(dir);
  const std::pair<const Source*, const char*> outs[] = {
      {&en, "utf8_en"}, {&ja, "utf8_jp"}, {&zh, "utf8_cn"}, {&fr, "utf8_fr"}};
  for (const auto& [src, name] : outs) {
    const Layout layout = choose_layout(src->messages);
    write_bytes(dir / name, build_file(src->messages, layout).bytes);
  }
  return 0;
}

// ---- built-in tables ----------------------------------------------------------------

struct BuiltinTable {
  const char* lang;
  const char* symbol;
  size_t count;
  std::vector<std::pair<uint32_t, uint32_t>> left_out;  // inclusive id ranges of English
};
const std::vector<BuiltinTable> kBuiltins = {
    {"en", "msnls_builtin_en", 193, {}},
    {"ja", "msnls_builtin_ja", 191, {{16490, 16490}, {16517, 16517}}},
    {"zh", "msnls_builtin_zh", 174, {{16135, 16137}, {16152, 16157}, {16490, 16490}, {16517, 16517}, {16537, 16544}}},
};

std::string c_literal(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        r += "\\\"";
        break;
      case '\\':
        r += "\\\\";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\t':
        r += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char oct[8];
          std::snprintf(oct, sizeof oct, "\\%03o", c);
          r += oct;
        } else {
          r += static_cast<char>(c);  // UTF-8 bytes go through as they are
        }
    }
  }
  return r + "\"";
}

std::vector<const Message*> builtin_range(const Source& src) {
  std::vector<const Message*> v;
  for (const auto& m : src.messages)
    if (m.id >= kBuiltinFirst && m.id <= kBuiltinLast) v.push_back(&m);
  return v;
}

int mode_builtin(const std::vector<std::string>& args) {
  if (args.size() != 4) fail("usage: nlsgen builtin OUT.cpp en.msg ja.msg zh.msg");
  const Source sources[] = {load_source(args[1]), load_source(args[2]), load_source(args[3])};
  check_translation(sources[0], sources[1], "ja");
  check_translation(sources[0], sources[2], "zh");

  const std::vector<const Message*> en_ids = builtin_range(sources[0]);
  std::string out;
  out += "// Built-in message tables of the runtime's catalogue (ids 16001-16831), generated\n";
  out += "// by nlsgen from " + fs::path(args[1]).filename().string() + ", " + fs::path(args[2]).filename().string() +
         " and " + fs::path(args[3]).filename().string() + ". Do not edit: edit the .msg sources.\n\n";
  out += "#include \"kvn/msnls_builtin.h\"\n\nextern \"C\" {\n";
  for (size_t k = 0; k < kBuiltins.size(); ++k) {
    const BuiltinTable& table = kBuiltins[k];
    const Source& src = sources[k];
    const std::vector<const Message*> rows = builtin_range(src);

    // The table must hold exactly the English ids less the ones left out.
    std::set<uint32_t> want, have;
    for (const Message* m : en_ids) {
      bool out_of_table = false;
      for (const auto& [lo, hi] : table.left_out)
        if (m->id >= lo && m->id <= hi) out_of_table = true;
      if (!out_of_table) want.insert(m->id);
    }
    for (const Message* m : rows) have.insert(m->id);
    for (uint32_t id : want)
      if (!have.count(id)) fail(src.path + ": built-in id " + std::to_string(id) + " is missing");
    for (uint32_t id : have)
      if (!want.count(id))
        fail(src.path + ": id " + std::to_string(id) + " does not belong in the built-in " + table.lang + " table");
    if (rows.size() != table.count)
      fail(src.path + ": " + std::to_string(rows.size()) + " built-in texts, expected " + std::to_string(table.count));

    out += "\nconst nls_builtin_messages " + std::string(table.symbol) + "[] = {\n";
    for (const Message* m : rows) out += "    {" + std::to_string(m->id) + ", " + c_literal(m->text) + "},\n";
    out += "    {0, nullptr},\n};\n";
    out += "const int32_t " + std::string(table.symbol) + "_count = " + std::to_string(rows.size()) + ";\n";
  }
  out += "\n}  // extern \"C\"\n";
  const fs::path target = args[0];
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  write_text(target, out);
  return 0;
}

// ---- broken files for tests -----------------------------------------------------------

std::vector<Message> test_messages() {
  std::string long_text;
  while (long_text.size() < 3000) long_text += "0123456789";
  return {{10001, "first test message", 0}, {10002, "second test message with '%s'", 0}, {10003, long_text, 0}};
}

// Base layout: two buckets of four entries (10001 and 10003 share bucket 1).
constexpr Layout kTestLayout{24, 2};

int mode_broken(const std::vector<std::string>& args) {
  if (args.size() != 1) fail("usage: nlsgen broken OUTDIR");
  const fs::path dir = args[0];
  fs::create_directories(dir);
  const std::vector<Message> msgs = test_messages();
  const FileParts base = build_file(msgs, kTestLayout);

  auto with_u32 = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = base.bytes;
    put_u32(b, at, v);
    return b;
  };
  write_bytes(dir / "ok_small_utf8_en", base.bytes);
  write_bytes(dir / "ok_version_runtime_utf8_en", with_u32(4, pack_version(10, 20, 7)));
  write_bytes(dir / "broken_magic_utf8_en", with_u32(0, 0x12345678u));
  write_bytes(dir / "broken_version_old_utf8_en", with_u32(4, pack_version(7, 0, 0)));
  write_bytes(dir / "broken_version_below_utf8_en", with_u32(4, pack_version(8, 19, 0)));
  write_bytes(dir / "broken_version_new_utf8_en", with_u32(4, pack_version(99, 0, 0)));
  write_bytes(dir / "broken_version_minor_utf8_en", with_u32(4, pack_version(10, 21, 0)));
  write_bytes(dir / "broken_short_header_utf8_en", std::vector<uint8_t>(base.bytes.begin(), base.bytes.begin() + 512));
  write_bytes(dir / "broken_empty_utf8_en", {});
  write_bytes(dir / "broken_bucket_count0_utf8_en", with_u32(12, 0));
  write_bytes(dir / "broken_bucket_size0_utf8_en", with_u32(8, 0));
  {
    // One bucket of 8196 bytes: a readable layout whose only fault is the size.
    const FileParts f = build_file(msgs, Layout{8196, 1});
    write_bytes(dir / "broken_bucket_oversize_utf8_en", f.bytes);
  }
  {
    std::vector<uint8_t> b = base.bytes;
    put_u32(b, 8, 0xFFFFFFF0u);
    put_u32(b, 12, 0xFFFFFFF0u);
    write_bytes(dir / "broken_bucket_huge_utf8_en", b);
  }
  {
    // One bucket: an id-0 entry pointing at a real text, then the real entries.
    FileParts f = build_file(msgs, Layout{kEntrySize * 5, 1});
    std::vector<uint8_t>& b = f.bytes;
    const size_t bucket = kHeaderSize;
    std::memmove(&b[bucket + kEntrySize], &b[bucket], kEntrySize * msgs.size());
    put_u16(b, bucket, 0);
    put_u32(b, bucket + 2, f.offset[10001]);
    write_bytes(dir / "broken_zero_entry_first_utf8_en", b);
  }
  {
    std::vector<uint8_t> b = base.bytes;
    // 10002 is alone in bucket 0, at its first entry.
    put_u32(b, kHeaderSize + 2, static_cast<uint32_t>(b.size()) + 4096);
    write_bytes(dir / "broken_offset_past_eof_utf8_en", b);
  }
  {
    // Put 10002 last among the texts and drop its NUL.
    std::vector<Message> order = {msgs[0], msgs[2], msgs[1]};
    std::vector<uint8_t> b = base.bytes;
    b.resize(kHeaderSize + size_t(kTestLayout.size) * kTestLayout.count);
    std::map<uint32_t, uint32_t> off;
    for (const auto& m : order) {
      off[m.id] = static_cast<uint32_t>(b.size());
      b.insert(b.end(), m.text.begin(), m.text.end());
      b.push_back(0);
    }
    b.pop_back();
    for (uint32_t bucket = 0; bucket < kTestLayout.count; ++bucket)
      for (uint32_t e = 0; e < kTestLayout.size; e += kEntrySize) {
        const size_t at = kHeaderSize + size_t(bucket) * kTestLayout.size + e;
        const uint32_t id = (uint32_t(b[at]) << 8) | b[at + 1];
        if (id != 0) put_u32(b, at + 2, off[id]);
      }
    write_bytes(dir / "broken_no_nul_utf8_en", b);
  }
  write_bytes(dir / "broken_truncated_bucket_utf8_en",
              std::vector<uint8_t>(base.bytes.begin(), base.bytes.begin() + kHeaderSize + kTestLayout.size + 10));
  {
    std::vector<Message> longer = msgs;
    longer[1].text.assign(9000, 'x');
    write_bytes(dir / "broken_long_text_utf8_en", build_file(longer, kTestLayout).bytes);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) fail("usage: nlsgen files|builtin|broken ...");
    const std::string mode = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (mode == "files") return mode_files(args);
    if (mode == "builtin") return mode_builtin(args);
    if (mode == "broken") return mode_broken(args);
    fail("unknown mode '" + mode + "' (files, builtin or broken)");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nlsgen: %s\n", e.what());
    return 1;
  }
}
