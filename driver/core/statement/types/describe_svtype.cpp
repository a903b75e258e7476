/* The server type information descriptor records are filled from, answered by the server
 * data type table (svtype.h). Used by the descriptor services when a prepare, a procedure
 * result or a catalog result saves a column or parameter description. */
#include "svtype.h"

int32_t desc_server_typeinfo(msdrv_svtype type, uint32_t zsize, int32_t odbc_version, msdrv_desc_typeinfo* out) {
  const int32_t code = svtype_base_code(static_cast<int32_t>(type.code));
  if (code < 0) return 0;
  /* The fourth word marks long values of unknown size; zsize carries it. */
  const svtype_desc d = {code, static_cast<int32_t>(type.par1), static_cast<int32_t>(type.par2),
                         static_cast<int32_t>(zsize)};
  int32_t column_size = 0, digits = 0, display = 0, precision = 0, searchable = 0, case_sensitive = 0;
  int64_t octet = 0;
  const int32_t sqltype = svtype_describe(&d, odbc_version >= 3 ? 3 : 2, &column_size, &octet, nullptr, &digits,
                                          &display, &precision, &searchable, &case_sensitive);
  if (sqltype == 0) return 0;
  out->sql_type = static_cast<int16_t>(sqltype);
  out->column_size = column_size < 0 ? 0 : static_cast<SQLULEN>(column_size);
  out->octet_length = static_cast<SQLLEN>(octet);
  out->digits = static_cast<int16_t>(digits);
  out->display_size = display;
  /* A long kind's precision (its whole size) does not fit the field: none there. */
  out->precision = static_cast<int16_t>(precision > INT16_MAX ? 0 : precision);
  out->scale = static_cast<int16_t>(digits);
  out->searchable = static_cast<int16_t>(searchable);
  out->case_sensitive = static_cast<int16_t>(case_sensitive);
  out->type_name = msdrv_kvndt2dtname(code);
  return 1;
}

uint32_t desc_server_base_code(uint32_t code) {
  const int32_t base = svtype_base_code(static_cast<int32_t>(code));
  return base < 0 ? code : static_cast<uint32_t>(base);
}
