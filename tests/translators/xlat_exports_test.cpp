// Each staged plug-in is named as the loader expects (xlat_<name>.so in the translate
// directory), exports exactly its own functions and nothing else, and depends on nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "xlat_test_support.h"

namespace xlat_test {
namespace xlat_exports_test {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

std::set<std::string> expected_exports(const std::string& library) {
  std::set<std::string> names;
  for (const function_info& f : functions())
    if (library == f.library) names.insert(f.name);
  return names;
}

TEST(TranslatorExports, DynamicSymbolsAreExactlyTheFunctions) {
  for (const char* library : plugin_names) {
    SCOPED_TRACE(library);
    std::set<std::string> seen;
    std::istringstream lines(run(std::string(XLAT_NM) + " -D --defined-only " + plugin_path(library)));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string address, type, name;
      fields >> address >> type >> name;
      if (name.empty()) {  // an absolute symbol has no address column
        name = type;
        type = address;
      }
      EXPECT_EQ(type, "T") << name;
      seen.insert(name);
    }
    EXPECT_EQ(seen, expected_exports(library));
  }
}

TEST(TranslatorExports, LoaderFindsOnlyTheLibrarysOwnFunctions) {
  for (const char* library : plugin_names) {
    void* h = plugin_handle(library);
    for (const function_info& f : functions())
      EXPECT_EQ(dlsym(h, f.name) != nullptr, std::string(f.library) == library) << library << " " << f.name;
  }
}

// The plug-ins need nothing of the kit, nor the C++ runtime.
TEST(TranslatorExports, NoKitOrCxxRuntimeDependency) {
  for (const char* library : plugin_names) {
    const std::string needed = run("LC_ALL=C readelf -d " + plugin_path(library) + " | grep NEEDED || true");
    EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << library << ": " << needed;
    EXPECT_EQ(needed.find("kvn"), std::string::npos) << library << ": " << needed;
  }
}

}  // namespace xlat_exports_test
}  // namespace xlat_test
