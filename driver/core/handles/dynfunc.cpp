/* The statement-action table of dynamic-function texts and codes, which diagnostics and
 * catalog results report. */
#include <string.h>

#include "idtable.h"
#include "diag.h"

namespace {

// action is the search key; code is what msdrv_dynfunc_lookup returns and may be negative (-1 or
// -2); text is copied out.
struct dynfunc_row {
  int32_t action;
  int32_t code;
  const char* text;
};

/* Sorted by action. */
constexpr dynfunc_row kDynFuncs[] = {
    {0, 85, "SELECT CURSOR"},      {1, 82, "UPDATE WHERE"}, {2, 50, "INSERT"},
    {3, 19, "DELETE WHERE"},       {4, -1, "EMPTY"},        {5, 77, "CREATE TABLE"},
    {6, 32, "DROP TABLE"},         {9, -1, "COMMIT"},       {11, -1, "ROLLBACK TRANSACTION"},
    {12, -1, "START TRANSACTION"}, {19, 7, "CALL"},         {20, 4, "ALTER TABLE"},
    {21, -1, "CREATE INDEX"},      {22, -2, "DROP INDEX"},  {23, 84, "CREATE VIEW"},
};
// id_table_find does a binary search, so an out-of-order row would make lookups miss; this assert
// stops that at compile time.
static_assert(id_table_sorted(kDynFuncs, &dynfunc_row::action), "searched by action");

}  // namespace

// An action not in the table copies "UNKNOWN" and returns -1. With a NULL text or size <= 0
// nothing is written, but the code is still returned.
int32_t msdrv_dynfunc_lookup(int32_t action, char* text, int32_t size) {
  const dynfunc_row* r = id_table_find(kDynFuncs, action);
  if (text && size > 0) {
    const char* t = r ? r->text : "UNKNOWN";
    // Copies at most size - 1 bytes and then the NUL: "SELECT CURSOR" with size 10 becomes "SELECT
    // CU".
    size_t n = strnlen(t, static_cast<size_t>(size - 1));
    memcpy(text, t, n);
    text[n] = 0;
  }
  return r ? r->code : -1;
}
