// The peer's own user list: "user:password" lines read once at start, checked
// at every login. Passwords are held in clear: this is a test server.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kvnpeer {

class UserList {
 public:
  // Throws std::runtime_error with file and line on a bad file. A file that
  // others may read is accepted with a warning in `warning`.
  void load(const std::string& path, std::string& warning);
  bool check(std::string_view user, std::string_view password) const;
  bool known(std::string_view user) const;
  std::size_t size() const { return users_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> users_;
};

}  // namespace kvnpeer
