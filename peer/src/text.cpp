// Small text helpers of the peer (see text.hpp).
#include "text.hpp"

namespace kvnpeer {

// Copies the text and upper-cases each byte through the char overload; bytes outside 'a'..'z',
// UTF-8 bytes among them, stay as they are.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Texts of different lengths differ at once, so "ab" never equals "AB ".
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// An empty or all-blank text gives an empty view; " ab " gives "ab", a view into `s`.
std::string_view trim(std::string_view s, std::string_view blanks) {
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace kvnpeer
