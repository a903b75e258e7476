// Throughput of xlat_kanji_a against the C library's iconv: 10 MB of Japanese text taken
// UTF-8 -> Shift_JIS-2004 -> UTF-8, both ways on the same data. Prints the time ratio at the
// end (below 1: the plug-in is faster). A program for developers; ctest does not run it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mstranslate.h"

namespace {

constexpr size_t text_bytes = 10 * 1024 * 1024;

struct plugin {
  mstranslate_fn to_sjis = nullptr;
  mstranslate_fn from_sjis = nullptr;
};

// Loads the plug-in once and exits the program on any failure, so each benchmark can assume both
// conversion functions exist; the handle is never closed and stays loaded until exit.
plugin load_plugin() {
  const std::string path = std::string(XLAT_PLUGIN_DIR) + "/xlat_kanji_a.so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "xlat_bench: %s\n", dlerror());
    std::exit(1);
  }
  plugin p;
  p.to_sjis = reinterpret_cast<mstranslate_fn>(dlsym(h, "mstranslate_utf8_to_sjis"));
  p.from_sjis = reinterpret_cast<mstranslate_fn>(dlsym(h, "mstranslate_sjis_to_utf8"));
  if (p.to_sjis == nullptr || p.from_sjis == nullptr) {
    std::fprintf(stderr, "xlat_bench: functions missing in %s\n", path.c_str());
    std::exit(1);
  }
  return p;
}

// Writes at most three bytes, so it serves values below 0x10000; for example U+3042 becomes E3 81
// 82.
void append_utf8(std::string& s, uint32_t u) {
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | u >> 6);
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | u >> 12);
    s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// JIS X 0208 level-1 kanji (rows 16-46; row 47 ends in later additions), as the C library
// decodes them.
std::vector<uint32_t> level1_kanji() {
  // Each EUC pair is row and cell with the high bit set, so row 0x30 and cell 0x21 give bytes B0
  // A1; rows 0x30 to 0x4E are JIS rows 16 to 46.
  std::vector<uint32_t> out;
  iconv_t cd = iconv_open("UTF-32LE", "EUC-JISX0213");
  for (int row = 0x30; row <= 0x4E; ++row)
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      char in[2] = {static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)};
      char buf[16];
      char* ip = in;
      char* op = buf;
      size_t il = 2, ol = sizeof buf;
      // Resets the shift state before each pair, so a failed pair cannot affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // A pair is kept only if it converts, flushes and yields exactly four bytes, that is one
      // UTF-32 code point; pairs that fail or give two code points are dropped.
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
          iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1) && op - buf == 4) {
        uint32_t u;
        std::memcpy(&u, buf, 4);
        out.push_back(u);
      }
    }
  iconv_close(cd);
  return out;
}

// Text shaped like ordinary Japanese prose: mostly hiragana and kanji, some katakana,
// punctuation and ASCII words (no '\' or '~', which Shift_JIS-2004 reads as yen and overline).
const std::string& japanese_text() {
  // Built once on first use and shared by every benchmark and by the agreement check, so both
  // converters see identical bytes.
  static const std::string text = [] {
    const std::vector<uint32_t> kanji = level1_kanji();
    std::string s;
    s.reserve(text_bytes + 16);
    // A fixed seed makes the text the same on every run, so timings from separate runs can be
    // compared.
    uint32_t x = 0x2545F491;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    // Stops once the size reaches text_bytes; each append adds at most three bytes, so the final
    // size is text_bytes to text_bytes + 2, within the reserve.
    while (s.size() < text_bytes) {
      // With r from 0 to 99, the mix is 45% hiragana, 30% kanji, 10% katakana, 5% punctuation and
      // 10% ASCII.
      const uint32_t r = next() % 100;
      if (r < 45)
        append_utf8(s, 0x3041 + next() % 83);  // hiragana
      else if (r < 75)
        append_utf8(s, kanji[next() % kanji.size()]);
      else if (r < 85)
        append_utf8(s, 0x30A1 + next() % 86);  // katakana
      else if (r < 90)
        append_utf8(s, (next() & 1) ? 0x3001 : 0x3002);  // 、 。
      else
        s += "abcdefghijklmnopqrstuvwxyz0123456789 "[next() % 37];
    }
    return s;
  }();
  return text;
}

struct buffers {
  // Shift_JIS needs two bytes where UTF-8 uses three and one byte for ASCII, so the sjis buffer
  // never needs more room than the text; back gets twice that.
  std::vector<uint8_t> sjis = std::vector<uint8_t>(text_bytes + 16);
  std::vector<uint8_t> back = std::vector<uint8_t>(text_bytes * 2);
  size_t sjis_len = 0;
  size_t back_len = 0;
};

bool plugin_round_trip(const plugin& p, const std::string& text, buffers& b) {
  int32_t consumed, produced, status;
  p.to_sjis(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), b.sjis.data(),
            static_cast<int32_t>(b.sjis.size()), &consumed, &produced, &status);
  if (status != 0 || consumed != static_cast<int32_t>(text.size())) return false;
  b.sjis_len = static_cast<size_t>(produced);
  // produced is overwritten by the second call, so the Shift_JIS length is saved to check that the
  // whole of it was consumed.
  const int32_t sjis_len = produced;
  p.from_sjis(b.sjis.data(), sjis_len, b.back.data(), static_cast<int32_t>(b.back.size()), &consumed, &produced,
              &status);
  b.back_len = static_cast<size_t>(produced);
  return status == 0 && consumed == sjis_len;
}

bool iconv_all(iconv_t cd, const uint8_t* in, size_t len, std::vector<uint8_t>& out, size_t& out_len) {
  // Resets the converter state, so one descriptor can be reused across iterations.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
  char* op = reinterpret_cast<char*>(out.data());
  size_t il = len, ol = out.size();
  // The second call, with no input, flushes any pending shift state into the output.
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
    return false;
  out_len = out.size() - ol;
  // Succeeds only when all input was taken; out_len is the buffer size minus the unused room.
  return il == 0;
}

struct iconv_pair {
  // Opens the descriptors once per benchmark run, so opening cost stays outside the timed loop;
  // the destructor closes them.
  iconv_t to_sjis = iconv_open("SHIFT_JISX0213", "UTF-8");
  iconv_t from_sjis = iconv_open("UTF-8", "SHIFT_JISX0213");
  ~iconv_pair() {
    iconv_close(to_sjis);
    iconv_close(from_sjis);
  }
};

bool iconv_round_trip(iconv_pair& c, const std::string& text, buffers& b) {
  return iconv_all(c.to_sjis, reinterpret_cast<const uint8_t*>(text.data()), text.size(), b.sjis, b.sjis_len) &&
         iconv_all(c.from_sjis, b.sjis.data(), b.sjis_len, b.back, b.back_len);
}

void BM_RoundTripPlugin(benchmark::State& state) {
  // Static, so the library is loaded once across all repetitions.
  static const plugin p = load_plugin();
  const std::string& text = japanese_text();
  buffers b;
  for (auto _ : state) {
    if (!plugin_round_trip(p, text, b)) {
      state.SkipWithError("plug-in conversion failed");
      break;
    }
    // Keeps the compiler from discarding a conversion whose output is never read.
    benchmark::DoNotOptimize(b.back.data());
  }
  // Throughput is counted in UTF-8 input bytes, the same measure for both benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RoundTripPlugin)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_RoundTripIconv(benchmark::State& state) {
  const std::string& text = japanese_text();
  iconv_pair c;
  buffers b;
  for (auto _ : state) {
    if (!iconv_round_trip(c, text, b)) {
      state.SkipWithError("iconv conversion failed");
      break;
    }
    benchmark::DoNotOptimize(b.back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RoundTripIconv)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps each benchmark's best time per iteration over its repetitions, so that the ratio
// printed after the table is not swayed by other load on the machine.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Skips aggregate rows such as mean and median, runs with no iterations and runs that
      // failed.
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      // The first run of a function is inserted; later runs replace the stored time only when they
      // are faster.
      auto [it, fresh] = per_iteration.emplace(r.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> per_iteration;
};

// Both must agree on the data before their speeds are compared.
bool same_results() {
  static const plugin p = load_plugin();
  const std::string& text = japanese_text();
  buffers a, b;
  iconv_pair c;
  if (!plugin_round_trip(p, text, a) || !iconv_round_trip(c, text, b)) {
    std::fprintf(stderr, "xlat_bench: a conversion failed (plug-in %zu/%zu, iconv %zu/%zu bytes)\n", a.sjis_len,
                 a.back_len, b.sjis_len, b.back_len);
    return false;
  }
  // Compares up to the shorter length; a length mismatch alone also fails.
  const size_t n = std::min(a.sjis_len, b.sjis_len);
  const size_t at = static_cast<size_t>(
      std::mismatch(a.sjis.begin(), a.sjis.begin() + static_cast<ptrdiff_t>(n), b.sjis.begin()).first - a.sjis.begin());
  if (at != n || a.sjis_len != b.sjis_len) {
    std::fprintf(stderr, "xlat_bench: Shift_JIS differs at byte %zu: %02X %02X against %02X %02X\n", at, a.sjis[at],
                 a.sjis[at + 1], b.sjis[at], b.sjis[at + 1]);
    return false;
  }
  // Both round trips must reproduce the original text byte for byte.
  return a.back_len == text.size() && std::memcmp(a.back.data(), text.data(), text.size()) == 0 &&
         b.back_len == text.size() && std::memcmp(b.back.data(), text.data(), text.size()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Times are compared only after the two converters are shown to agree on the data.
  if (!same_results()) {
    std::fprintf(stderr, "xlat_bench: the plug-in and iconv disagree on the test text\n");
    return 1;
  }
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto plug = reporter.per_iteration.find("BM_RoundTripPlugin");
  const auto ref = reporter.per_iteration.find("BM_RoundTripIconv");
  // The ratio is printed only when both benchmarks reported a time, which a filter passed on the
  // command line can prevent.
  if (plug != reporter.per_iteration.end() && ref != reporter.per_iteration.end() && ref->second > 0)
    std::printf("round trip of %zu bytes, best of each: plug-in / iconv time ratio %.3f\n", japanese_text().size(),
                plug->second / ref->second);
  benchmark::Shutdown();
  return 0;
}
