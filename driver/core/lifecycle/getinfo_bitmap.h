/* The process-wide SQL_API_ODBC3_ALL_FUNCTIONS bitmap of SQLGetFunctions (getinfo.cpp).
 * Apart from getinfo.h so that the driver's start, which builds it once per process, does
 * not include the information module, which stands on the start (the module path). */
#pragma once

#include <stdint.h>

/* Builds the 500-byte bitmap (once per process, at start). */
void build_odbc3_function_bitmap(void);
/* The bitmap's 250 words; all 0 until it was built. */
const uint16_t* odbc3_function_bitmap(void);
