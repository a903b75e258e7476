// Reply status headers and error replies of the request layer.
#include "requests.hpp"

namespace kvnpeer {

std::vector<std::uint8_t> status_header(std::uint16_t error, std::uint16_t sqlcode, std::uint16_t server_error,
                                        std::uint16_t data_needed, std::string_view message) {
  ByteWriter w;
  w.u16(error).u16(sqlcode).u16(server_error).u16(data_needed).text_nul(message);
  return w.take();
}

Reply error_reply(std::uint16_t server_error, std::string_view message) {
  return Reply{0, status_header(1, 0, server_error, 0, message)};
}

}  // namespace kvnpeer
