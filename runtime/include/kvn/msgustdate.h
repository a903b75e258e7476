/* Month names of the runtime's date texts, in the message catalogue's language. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* The abbreviation of month m (1-12) from the message catalogue; NULL outside 1-12. */
KVN_API const char* msgustdate_month_abbrev(int32_t m);

KVN_END_DECLS
