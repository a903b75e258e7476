// The function-sequence table: which statement calls the driver refuses (HY010) in which
// states, asked of plain statement records without a connection. The end-to-end tests see
// the refusals one call at a time; here the table is held whole for the states that matter
// most: data at execution pending, an execution awaiting its reply, the positioned operation
// SQLParamData resumes, and the fetch kinds that do not mix.
#include <gtest/gtest.h>

#include <vector>

#include "catalog.h"
#include "diag_codes.h"
#include "execute.h"
#include "fetch.h"
#include "fetch_cache.h"
#include "position.h"
#include "records.h"
#include "sequence.h"
#include "svcodes.h"
#include "stmt_state.h"

namespace drv_core_sequence_test {

struct Case {
  const char* what;
  void (*setup)(msdrv_stmt* s, msdrv_pos_dae* d);
  msdrv_call call;
  bool refused;
};

void need_data(msdrv_stmt* s, msdrv_pos_dae*) {
  s->exec.state = msdrv_exec_state::executed;
  s->dae.need_data = 1;
  s->dae.param = 2;
  s->dae.put_count = 1;
}
void need_data_unnamed(msdrv_stmt* s, msdrv_pos_dae* d) {
  need_data(s, d);
  s->dae.param = 0;
  s->dae.put_count = 0;
}
void need_data_nothing_put(msdrv_stmt* s, msdrv_pos_dae* d) {
  need_data(s, d);
  s->dae.put_count = 0;
}
void awaiting_reply(msdrv_stmt* s, msdrv_pos_dae*) {
  s->exec.state = msdrv_exec_state::async_wait;
  s->exec.server_id = 7;
}
void prepared(msdrv_stmt* s, msdrv_pos_dae*) {
  s->exec.state = msdrv_exec_state::prepared;
  s->exec.server_id = 7;
  s->exec.last_action = msdrv_result_kind::query;
}
void fresh(msdrv_stmt*, msdrv_pos_dae*) {}
void setpos_resuming(msdrv_stmt* s, msdrv_pos_dae* d) {
  s->exec.state = msdrv_exec_state::executed;
  s->exec.last_action = msdrv_result_kind::query;
  s->dae.need_data = 1;
  d->kind = mspos_dae_kind::setpos;
  d->resuming = 1;
  d->cur_column = 1;
  s->pos.dae = d;
}
void fetched(msdrv_stmt* s, msdrv_pos_dae*) {
  prepared(s, nullptr);
  s->cursor.state = MSDRV_CURSOR_SERVER;
  s->fetch.last_kind = msfetch_kind::fetch;
}
void ext_fetched(msdrv_stmt* s, msdrv_pos_dae*) {
  prepared(s, nullptr);
  s->cursor.state = MSDRV_CURSOR_SERVER;
  s->fetch.last_kind = msfetch_kind::extended;
}

const Case kCases[] = {
    // Data at execution pending: only the calls that feed it, and SQLCancel, go on.
    {"need data", need_data, MSDRV_CALL_EXECUTE, true},
    {"need data", need_data, MSDRV_CALL_EXECDIRECT, true},
    {"need data", need_data, MSDRV_CALL_PREPARE, true},
    {"need data", need_data, MSDRV_CALL_FETCH, true},
    {"need data", need_data, MSDRV_CALL_ROWCOUNT, true},
    {"need data", need_data, MSDRV_CALL_SET_STMT_ATTR, true},
    {"need data", need_data, MSDRV_CALL_CATALOG, true},
    {"need data", need_data, MSDRV_CALL_FREESTMT, true},
    {"need data", need_data, MSDRV_CALL_SETPOS, true},
    {"need data", need_data, MSDRV_CALL_PUTDATA, false},
    {"need data", need_data, MSDRV_CALL_PARAMDATA, false},
    {"need data", need_data, MSDRV_CALL_CANCEL, false},
    // SQLPutData needs a parameter named; SQLParamData names the first, then wants a piece.
    {"need data, none named", need_data_unnamed, MSDRV_CALL_PUTDATA, true},
    {"need data, none named", need_data_unnamed, MSDRV_CALL_PARAMDATA, false},
    {"need data, nothing put", need_data_nothing_put, MSDRV_CALL_PARAMDATA, true},
    {"need data, nothing put", need_data_nothing_put, MSDRV_CALL_PUTDATA, false},
    {"fresh", fresh, MSDRV_CALL_PARAMDATA, true},
    {"fresh", fresh, MSDRV_CALL_PUTDATA, true},
    // An execution awaiting its reply: a prepare or a descriptor change would overtake it;
    // executing again collects the reply.
    {"awaiting reply", awaiting_reply, MSDRV_CALL_PREPARE, true},
    {"awaiting reply", awaiting_reply, MSDRV_CALL_SET_DESC, true},
    {"awaiting reply", awaiting_reply, MSDRV_CALL_DESCRIBEPARAM, true},
    {"awaiting reply", awaiting_reply, MSDRV_CALL_EXECUTE, false},
    {"awaiting reply", awaiting_reply, MSDRV_CALL_EXECDIRECT, false},
    {"awaiting reply", awaiting_reply, MSDRV_CALL_CANCEL, false},
    // Nothing prepared.
    {"fresh", fresh, MSDRV_CALL_NUMPARAMS, true},
    {"fresh", fresh, MSDRV_CALL_DESCRIBECOL, true},
    {"fresh", fresh, MSDRV_CALL_EXECUTE_ROW, true},
    {"fresh", fresh, MSDRV_CALL_PREPARE, false},
    {"fresh", fresh, MSDRV_CALL_SET_DESC, false},
    {"prepared", prepared, MSDRV_CALL_DESCRIBECOL, false},
    {"prepared", prepared, MSDRV_CALL_DESCRIBEPARAM, false},
    {"prepared", prepared, MSDRV_CALL_EXECUTE_ROW, false},
    // SQLParamData running a positioned update again for its data is not refused for it;
    // a bulk operation in the same state is.
    {"setpos resuming", setpos_resuming, MSDRV_CALL_SETPOS, false},
    {"setpos resuming", setpos_resuming, MSDRV_CALL_BULK, true},
    // Fetch kinds do not mix.
    {"fetched", fetched, MSDRV_CALL_EXTENDEDFETCH, true},
    {"fetched", fetched, MSDRV_CALL_FETCH, false},
    {"extended fetched", ext_fetched, MSDRV_CALL_FETCH, true},
    {"extended fetched", ext_fetched, MSDRV_CALL_FETCHSCROLL, false},
    {"extended fetched", ext_fetched, MSDRV_CALL_EXTENDEDFETCH, false},
};

// A statement that has run a query: where the cursor tables below start.
msdrv_stmt executed_query() {
  msdrv_stmt s{};
  s.tag = MSDRV_TAG_STMT;
  s.exec.server_id = MSDRV_SERVER_ID_NONE;
  s.exec.state = msdrv_exec_state::executed;
  s.exec.last_action = msdrv_result_kind::query;
  return s;
}

TEST(Sequence, TableAnswersEachStateAndCall) {
  for (const Case& c : kCases) {
    msdrv_stmt s{};
    msdrv_pos_dae d{};
    s.tag = MSDRV_TAG_STMT;
    s.exec.server_id = MSDRV_SERVER_ID_NONE;
    s.fetch.last_kind = msfetch_kind::none;
    c.setup(&s, &d);
    const uint32_t refusal = msdrv_stmt_refusal(&s, c.call);
    EXPECT_EQ(refusal != 0, c.refused) << c.what << ", call " << c.call;
    // A refusal names only states of the call's own row.
    EXPECT_EQ(refusal & ~msdrv_call_refuses(c.call), 0u) << c.what << ", call " << c.call;
  }
}

// A core asking for some of its states sees only those: SQLFetch after SQLExtendedFetch is
// refused at its second check, not at its first (an array fetch goes on to SQLFetchScroll).
TEST(Sequence, StatesLimitTheQuestion) {
  msdrv_stmt s{};
  s.exec.server_id = MSDRV_SERVER_ID_NONE;
  ext_fetched(&s, nullptr);
  EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_FETCH, MSDRV_SEQ_NEED_DATA), 0u);
  EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_FETCH, MSDRV_SEQ_EXT_FETCHED), MSDRV_SEQ_EXT_FETCHED);
  // A state outside the call's row is never reported, whatever the statement is in.
  s.dae.need_data = 1;
  EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_EXTENDEDFETCH, MSDRV_SEQ_NEED_DATA), 0u);
}

// The cursor rule (24000) beside the order of calls: a call that starts a cursor or reshapes
// it is refused while one is open; a call that works on a cursor's rows, while none is open
// or none are held. Cursor states are asked for by name; the order of calls is refused first.
TEST(Sequence, CursorRuleAnswers24000) {
  struct CursorCase {
    const char* what;
    msdrv_cursor_state cursor;
    bool rows;            // the statement holds rows of a result
    int32_t rows_loaded;  // rows of the rowset
    bool need_data;
    msdrv_call call;
    uint32_t states;
    int32_t index;  // the error index the refusal posts, 0 none
  };
  const CursorCase kCursorCases[] = {
      {"open", MSDRV_CURSOR_SERVER, true, 1, false, MSDRV_CALL_PREPARE, MSDRV_SEQ_CURSOR_OPEN, MSDRV_E_24000},
      {"open", MSDRV_CURSOR_SERVER, true, 1, false, MSDRV_CALL_EXECUTE_ROW, MSDRV_SEQ_CURSOR_OPEN, MSDRV_E_24000},
      {"open", MSDRV_CURSOR_LOCAL, true, 1, false, MSDRV_CALL_SET_CURSOR_NAME, MSDRV_SEQ_CURSOR_OPEN, MSDRV_E_24000},
      {"open", MSDRV_CURSOR_LOCAL, true, 1, false, MSDRV_CALL_TYPEINFO, MSDRV_SEQ_CURSOR_OPEN, MSDRV_E_24000},
      {"open", MSDRV_CURSOR_SERVER, true, 1, false, MSDRV_CALL_SET_CURSOR_ATTR, MSDRV_SEQ_CURSOR_OPEN, MSDRV_E_24000},
      {"open", MSDRV_CURSOR_SERVER, true, 1, false, MSDRV_CALL_CLOSECURSOR, MSDRV_SEQ_CURSOR, 0},
      {"open", MSDRV_CURSOR_SERVER, true, 1, false, MSDRV_CALL_SETPOS, MSDRV_SEQ_CURSOR, 0},
      {"open", MSDRV_CURSOR_SERVER, true, 1, false, MSDRV_CALL_GETDATA, MSDRV_SEQ_CURSOR, 0},
      {"closed", MSDRV_CURSOR_CLOSED, false, 0, false, MSDRV_CALL_PREPARE, MSDRV_SEQ_CURSOR, 0},
      {"closed", MSDRV_CURSOR_CLOSED, false, 0, false, MSDRV_CALL_CATALOG, MSDRV_SEQ_CURSOR, 0},
      {"closed", MSDRV_CURSOR_CLOSED, false, 0, false, MSDRV_CALL_CLOSECURSOR, MSDRV_SEQ_CURSOR_CLOSED, MSDRV_E_24000},
      {"closed", MSDRV_CURSOR_CLOSED, false, 0, false, MSDRV_CALL_FETCHSCROLL, MSDRV_SEQ_CURSOR, MSDRV_E_24000},
      {"closed", MSDRV_CURSOR_CLOSED, false, 0, false, MSDRV_CALL_SETPOS, MSDRV_SEQ_CURSOR, MSDRV_E_24000},
      {"closed", MSDRV_CURSOR_CLOSED, false, 0, false, MSDRV_CALL_BULK, MSDRV_SEQ_CURSOR, MSDRV_E_24000},
      {"closed", MSDRV_CURSOR_CLOSED, false, 0, false, MSDRV_CALL_GETDATA, MSDRV_SEQ_CURSOR, MSDRV_E_24000},
      {"open without rows", MSDRV_CURSOR_SERVER, false, 0, false, MSDRV_CALL_FETCH, MSDRV_SEQ_NO_ROWS, MSDRV_E_24000},
      {"open without rows", MSDRV_CURSOR_SERVER, false, 0, false, MSDRV_CALL_SETPOS, MSDRV_SEQ_CURSOR, MSDRV_E_24000},
      {"open, empty rowset", MSDRV_CURSOR_SERVER, true, 0, false, MSDRV_CALL_GETDATA, MSDRV_SEQ_CURSOR, MSDRV_E_24000},
      {"open, empty rowset", MSDRV_CURSOR_SERVER, true, 0, false, MSDRV_CALL_SETPOS, MSDRV_SEQ_CURSOR, 0},
      // Both kinds at once: the order of calls first (SQLCloseCursor, the catalog functions).
      {"open, need data", MSDRV_CURSOR_SERVER, true, 1, true, MSDRV_CALL_CATALOG, MSDRV_SEQ_ALL | MSDRV_SEQ_CURSOR,
       MSDRV_E_HY010},
      {"closed, need data", MSDRV_CURSOR_CLOSED, false, 0, true, MSDRV_CALL_CLOSECURSOR,
       MSDRV_SEQ_ALL | MSDRV_SEQ_CURSOR, MSDRV_E_HY010},
      // The order-of-calls question alone never answers for the cursor.
      {"open", MSDRV_CURSOR_SERVER, true, 1, false, MSDRV_CALL_PREPARE, MSDRV_SEQ_ALL, 0},
      {"closed", MSDRV_CURSOR_CLOSED, false, 0, false, MSDRV_CALL_SETPOS, MSDRV_SEQ_ALL, 0},
  };
  for (const CursorCase& c : kCursorCases) {
    msdrv_stmt s = executed_query();
    fmc_cache cache{};
    s.fetch.last_kind = msfetch_kind::fetch;
    s.cursor.state = c.cursor;
    cache.rows_loaded = c.rows_loaded;
    if (c.rows) s.fetch.cache = &cache;
    s.dae.need_data = c.need_data;
    const uint32_t refusal = msdrv_stmt_refusal(&s, c.call, c.states);
    EXPECT_EQ(msdrv_refusal_index(refusal), c.index) << c.what << ", call " << c.call;
    EXPECT_EQ(refusal & ~msdrv_call_refuses(c.call), 0u) << c.what << ", call " << c.call;
  }
}

// SQLFetch goes on for a procedure call that returned no result (it answers SQL_NO_DATA);
// the other row functions do not.
TEST(Sequence, FetchOfProcedureWithoutResultIsNotRefused) {
  msdrv_stmt s{};
  s.exec.server_id = MSDRV_SERVER_ID_NONE;
  s.exec.action = SVACT_PROC_CALL;
  s.fetch.result_cols = 0;
  s.cursor.state = MSDRV_CURSOR_SERVER;
  EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_FETCH, MSDRV_SEQ_NO_ROWS), 0u);
  EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_FETCHSCROLL, MSDRV_SEQ_NO_ROWS), MSDRV_SEQ_NO_ROWS);
  s.fetch.result_cols = 2;
  EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_FETCH, MSDRV_SEQ_NO_ROWS), MSDRV_SEQ_NO_ROWS);
}

// SQLFetch and SQLGetData ask their usual questions by a shorter road than the walk over the
// asked states; asked in one piece or state by state, every statement gets the same answer.
TEST(Sequence, FetchAndGetDataAnswerAsEachStateAsked) {
  const uint32_t kFetchStates[] = {MSDRV_SEQ_NEED_DATA, MSDRV_SEQ_EXT_FETCHED, MSDRV_SEQ_NO_ROWS};
  const uint32_t kGetDataStates[] = {MSDRV_SEQ_CURSOR_CLOSED, MSDRV_SEQ_NO_ROWS, MSDRV_SEQ_NO_CURRENT_ROW};
  int32_t refused_fetch = 0, refused_getdata = 0, statements = 0;
  for (int32_t bits = 0; bits < 1 << 8; bits++) {
    msdrv_stmt s = executed_query();
    fmc_cache cache{};
    s.cursor.state = bits & 1 ? MSDRV_CURSOR_SERVER : MSDRV_CURSOR_CLOSED;
    if (bits & 2) s.fetch.cache = &cache;
    cache.rows_loaded = bits & 4 ? 3 : 0;
    s.fetch.last_result = bits & 8 ? SQL_NO_DATA : SQL_SUCCESS;
    s.dae.need_data = bits & 16 ? 1 : 0;
    s.fetch.last_kind = bits & 32 ? msfetch_kind::extended : msfetch_kind::fetch;
    s.exec.action = bits & 64 ? SVACT_PROC_CALL : 0;
    s.fetch.result_cols = bits & 128 ? 2 : 0;
    uint32_t fetch_each = 0, getdata_each = 0;
    for (uint32_t state : kFetchStates) fetch_each |= msdrv_stmt_refusal(&s, MSDRV_CALL_FETCH, state);
    for (uint32_t state : kGetDataStates) getdata_each |= msdrv_stmt_refusal(&s, MSDRV_CALL_GETDATA, state);
    const uint32_t fetch_all =
        msdrv_stmt_refusal(&s, MSDRV_CALL_FETCH, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_EXT_FETCHED | MSDRV_SEQ_NO_ROWS);
    EXPECT_EQ(fetch_all, fetch_each) << "statement " << bits;
    EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_GETDATA, MSDRV_SEQ_CURSOR), getdata_each) << "statement " << bits;
    EXPECT_EQ(msdrv_getdata_refusal(&s), getdata_each) << "statement " << bits;
    EXPECT_EQ(msdrv_fetch_refusal(&s), fetch_each) << "statement " << bits;
    EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_GETDATA, MSDRV_SEQ_ALL), 0u) << "statement " << bits;
    refused_fetch += fetch_each != 0;
    refused_getdata += getdata_each != 0;
    statements++;
  }
  // Both calls run in some of the states and are refused in others.
  EXPECT_GT(refused_fetch, 0);
  EXPECT_LT(refused_fetch, statements);
  EXPECT_GT(refused_getdata, 0);
  EXPECT_LT(refused_getdata, statements);
}

// What the last action left decides whether a fetch may read it and whether SQLSetPos may act
// on it (the table's local-result state): every kind, and a server action that leaves no
// result.
TEST(Sequence, ResultKindsSayWhatAResultAllows) {
  struct KindCase {
    msdrv_result_kind kind;
    bool readable, local;
  };
  const KindCase kinds[] = {
      {msdrv_result_kind::none, false, false},      {msdrv_result_kind::query, true, false},
      {msdrv_result_kind::update, false, false},    {msdrv_result_kind::insert, false, false},
      {msdrv_result_kind::remove, false, false},    {msdrv_result_kind::prepared_query, false, true},
      {msdrv_result_kind::proc_call, true, true},   {msdrv_result_kind::columns, true, true},
      {msdrv_result_kind::tables, true, true},      {msdrv_result_kind::tableprivs, true, true},
      {msdrv_result_kind::proccolumns, true, true}, {msdrv_result_kind::procedures, true, true},
      {msdrv_result_kind::primarykeys, true, true}, {msdrv_result_kind::foreignkeys, true, true},
      {msdrv_result_kind::colprivs, true, true},    {msdrv_result_kind::specialcolumns, true, true},
      {msdrv_result_kind::statistics, true, true},  {msdrv_result_kind::catalogs, true, true},
      {msdrv_result_kind::schemas, true, true},     {msdrv_result_kind::tabletypes, true, true},
      {msdrv_result_kind::typeinfo, true, true},
  };
  for (const KindCase& k : kinds) {
    EXPECT_EQ(msdrv_result_readable(k.kind), k.readable) << static_cast<int32_t>(k.kind);
    EXPECT_EQ(msdrv_result_local_or_unexecuted(k.kind), k.local) << static_cast<int32_t>(k.kind);
    msdrv_stmt s{};
    s.exec.server_id = 7;
    s.exec.state = msdrv_exec_state::executed;
    s.exec.last_action = k.kind;
    s.fetch.last_kind = msfetch_kind::none;
    EXPECT_EQ(msdrv_stmt_refusal(&s, MSDRV_CALL_SETPOS), k.local ? MSDRV_SEQ_LOCAL_RESULT : 0u)
        << static_cast<int32_t>(k.kind);
  }
  // The catalog kinds keep the values their result tables and the trace know them by.
  EXPECT_EQ(CATALOG_COLUMNS, 101);
  EXPECT_EQ(CATALOG_TABLETYPES, 113);
  EXPECT_EQ(CATALOG_TYPEINFO, 201);
}

}  // namespace drv_core_sequence_test
