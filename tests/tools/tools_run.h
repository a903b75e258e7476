// Runs a console tool of the build as a separate program and captures what it writes.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "kvntest.h"

namespace toolstest {

// Runs program with args (argv[0] is the program's path); env entries are set (a value of
// nullptr unsets) in the child only.
inline kvntest::ChildResult run(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, const char*>>& env = {}) {
  return kvntest::run_in_child([&] {
    for (const auto& [name, value] : env) {
      if (value)
        setenv(name.c_str(), value, 1);
      else
        unsetenv(name.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    return 127;
  });
}

// Replaces every "@ROOT@" in text with root.
inline std::string with_root(std::string text, const std::string& root) {
  for (size_t at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@", at + root.size()))
    text.replace(at, 6, root);
  return text;
}

}  // namespace toolstest
