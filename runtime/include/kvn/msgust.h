/* Services for programs built on the runtime: the standard-stream options of their
 * command lines (-MSSTDIN, -MSSTDOUT, +MSSTDOUT, -MSSTDERR, +MSSTDERR, -MSPROGNAME) and
 * the logged-on user's name. */
#pragma once
#include "base.h"
#ifndef __cplusplus
#include <uchar.h>
#endif

KVN_BEGIN_DECLS

/* Takes the options above (any case, each with the next argument as its value) out of the
 * arguments after the program name while they begin with '-' or '+', compacts the vector
 * (NULL after the last argument, *argc updated), and opens the named files as the task's
 * standard input, output and error, in that order (the old streams are closed). An error
 * file equal to the output file shares the output stream. 0 when a file cannot be opened
 * (streams replaced before stay replaced), else 1. Needs a started runtime. */
KVN_API int32_t msgust_stdio(int32_t* argc, char*** argv);
/* The same for a UTF-16 vector; file names are converted to UTF-8. */
KVN_API int32_t msgust_stdio_wchar(int32_t* argc, char16_t*** wargv);
/* The user's name in UTF-8 (at most len - 1 bytes, whole characters), or "Unknown" cut to
 * len - 1 bytes when it cannot be read; buf. NULL for a NULL buf or len < 2. */
KVN_API char* msgust_user_name_get(char* buf, int32_t len);

KVN_END_DECLS
