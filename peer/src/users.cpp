// User list loading and checking. Lines are "user:password" (the password may
// hold ':' and may be empty); blank lines and lines starting with '#' are skipped.
#include "users.hpp"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace kvnpeer {
namespace {
// The login fields carry 31 bytes; a longer name could never log in.
constexpr std::size_t kUserFieldText = 31;
// Counted before a trailing '\r' is dropped, so a CRLF line may hold one byte less.
constexpr std::size_t kMaxLine = 4096;
}  // namespace

// A failing stat gives no warning. Names from earlier lines stay in the list when a later line
// throws, and a second load adds to the first.
void UserList::load(const std::string& path, std::string& warning) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read user list '" + path + "'");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    warning = "user list '" + path + "' can be read by others; it holds passwords in clear";
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Reads `number` when called, so each message names the line being read, as "users.txt:3: ".
    auto where = [&] { return path + ":" + std::to_string(number) + ": "; };
    if (line.size() > kMaxLine) throw std::runtime_error(where() + "line too long");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first colon splits, so "bob:a:b" gives password "a:b" and "bob:" an empty one.
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) throw std::runtime_error(where() + "expected user:password");
    std::string user = line.substr(0, colon);
    std::string password = line.substr(colon + 1);
    if (user.empty()) throw std::runtime_error(where() + "empty user name");
    if (user.size() > kUserFieldText || password.size() > kUserFieldText)
      throw std::runtime_error(where() + "user name or password longer than 31 bytes");
    if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
      throw std::runtime_error(where() + "NUL byte in user name or password");
    // A name already in the list throws, and the first password is kept.
    if (!users_.emplace(std::move(user), std::move(password)).second)
      throw std::runtime_error(where() + "user listed twice");
  }
}

// An unknown name and a wrong password both give false; names and passwords compare byte for byte,
// case included.
bool UserList::check(std::string_view user, std::string_view password) const {
  auto it = users_.find(user);
  return it != users_.end() && it->second == password;
}

bool UserList::known(std::string_view user) const { return users_.find(user) != users_.end(); }

}  // namespace kvnpeer
