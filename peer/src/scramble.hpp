// Login-field scrambling shared by the peer and the driver (defined in
// peer/SCRAMBLING.md, pinned by tests/vectors/scramble.txt). Obfuscation only:
// it hides names from a casual look at a packet dump, nothing more.
#pragma once

#include <cstdint>
#include <span>

namespace kvnpeer {

// Method 0 or 1 (the greeting tag selects it); any other number uses method 0.
void scramble(int method, std::span<std::uint8_t> bytes);
void unscramble(int method, std::span<std::uint8_t> bytes);

}  // namespace kvnpeer
