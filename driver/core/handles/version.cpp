/* The driver's version text, exported for the kit's tools and written into a data
 * source's attribute set. */
#include "kvn/msfmt.h"
#include "kvn/msversion.h"
#include "version.h"

char* msdrv_verstr(char* buf, int32_t release) {
  if (!buf) return buf;
  msfmt_buffer(buf, 24, "%d.%02d%s%02d", msversion_ver_major, msversion_ver_minor, " r", release);
  return buf;
}
