/* Where descriptor records get the server type information they are filled from. The
 * server data type table answers these once it is part of the driver (its strong
 * definitions replace these weak stand-ins, which know no type). */
#include "desc.h"

__attribute__((weak)) int32_t desc_server_typeinfo(msdrv_svtype type, uint32_t zsize, int32_t odbc_version,
                                                   msdrv_desc_typeinfo* out) {
  (void)type;
  (void)zsize;
  (void)odbc_version;
  (void)out;
  return 0;
}

__attribute__((weak)) uint32_t desc_server_base_code(uint32_t code) { return code; }
