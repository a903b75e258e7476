/* Function sequence: the one table of the states each statement call refuses (the order of
 * calls and the cursor), and the answer to whether a call may run now. Each core asks at the point of its order of checks
 * where it tested the state before, so the SQLSTATE an application sees does not change. */
#include "sequence.h"

#include <bit>
#include <utility>

#include "diag.h"
#include "fetch_cache.h"
#include "records.h"
#include "stmt_state.h"

namespace {

struct call_row {
  msdrv_call call;
  uint32_t refuses;
};

/* Which states each call refuses. SQLCancel runs in every state. */
constexpr call_row kCalls[] = {
    {MSDRV_CALL_PREPARE, MSDRV_SEQ_AWAITING_REPLY | MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_CURSOR_OPEN},
    {MSDRV_CALL_EXECUTE, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_EXECDIRECT, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_EXECUTE_ROW,
     MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_UNPREPARED | MSDRV_SEQ_NO_SERVER_STMT | MSDRV_SEQ_CURSOR_OPEN},
    {MSDRV_CALL_NUMPARAMS, MSDRV_SEQ_NO_TEXT | MSDRV_SEQ_UNPREPARED},
    {MSDRV_CALL_DESCRIBEPARAM, MSDRV_SEQ_NOT_PREPARED | MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_DESCRIBECOL, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_NOTHING_DESCRIBED},
    {MSDRV_CALL_COLATTRIBUTE, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_NOTHING_DESCRIBED},
    {MSDRV_CALL_NUMRESULTCOLS, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_ROWCOUNT, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_MORERESULTS, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_FETCH, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_EXT_FETCHED | MSDRV_SEQ_NO_ROWS},
    {MSDRV_CALL_FETCHSCROLL, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_CURSOR_CLOSED | MSDRV_SEQ_NO_ROWS},
    {MSDRV_CALL_EXTENDEDFETCH, MSDRV_SEQ_FETCHED},
    {MSDRV_CALL_SETPOS, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_LOCAL_RESULT | MSDRV_SEQ_CURSOR_CLOSED | MSDRV_SEQ_NO_ROWS},
    {MSDRV_CALL_BULK, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_CURSOR_CLOSED | MSDRV_SEQ_NO_ROWS},
    {MSDRV_CALL_PUTDATA, MSDRV_SEQ_NO_PARAM_NAMED},
    {MSDRV_CALL_PARAMDATA, MSDRV_SEQ_NO_DATA_WAIT | MSDRV_SEQ_NOTHING_PUT},
    {MSDRV_CALL_CANCEL, 0},
    {MSDRV_CALL_SET_CURSOR_NAME, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_CURSOR_OPEN},
    {MSDRV_CALL_GET_CURSOR_NAME, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_SET_STMT_ATTR, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_GET_STMT_ATTR, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_BINDCOL, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_BINDPARAMETER, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_SET_DESC, MSDRV_SEQ_AWAITING_REPLY},
    {MSDRV_CALL_CATALOG, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_CURSOR_OPEN},
    {MSDRV_CALL_TYPEINFO, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_CURSOR_OPEN},
    {MSDRV_CALL_FREESTMT, MSDRV_SEQ_NEED_DATA},
    {MSDRV_CALL_CLOSECURSOR, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_CURSOR_CLOSED},
    {MSDRV_CALL_GETDATA, MSDRV_SEQ_CURSOR_CLOSED | MSDRV_SEQ_NO_ROWS | MSDRV_SEQ_NO_CURRENT_ROW},
    {MSDRV_CALL_SET_CURSOR_ATTR, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_CURSOR_OPEN},
};

constexpr bool calls_in_order() {
  int32_t i = 0;
  for (const call_row& r : kCalls)
    if (r.call != i++) return false;
  return i == MSDRV_CALL_COUNT;
}
static_assert(calls_in_order(), "one row per call, in the order of msdrv_call");

constexpr bool states_known() {
  for (const call_row& r : kCalls)
    if (r.refuses >> std::bit_width(MSDRV_SEQ_NO_CURRENT_ROW)) return false;
  return true;
}
static_assert(states_known(), "no call refuses a state past the last one in_state knows");

/* The positioned or bulk operation SQLParamData is running again for its data. */
bool resumes_own_operation(const msdrv_stmt* s, msdrv_call call) {
  return (call == MSDRV_CALL_SETPOS && pos_dae_resuming(s, mspos_dae_kind::setpos)) ||
         (call == MSDRV_CALL_BULK && pos_dae_resuming(s, mspos_dae_kind::bulk));
}

bool prepared_or_executed(const msdrv_stmt* s) {
  return s->exec.state == msdrv_exec_state::prepared || s->exec.state == msdrv_exec_state::executed;
}

/* Whether s is in one state. Inlined with a constant state, so that each case of the
 * refusal's switch is only its own test: this runs on every fetch and SQLGetData. */
[[gnu::always_inline]] inline bool in_state(const msdrv_stmt* s, msdrv_call call, uint32_t state) {
  switch (state) {
    case MSDRV_SEQ_NEED_DATA:
      return s->dae.need_data && !resumes_own_operation(s, call);
    case MSDRV_SEQ_NO_DATA_WAIT:
      return !s->dae.need_data;
    case MSDRV_SEQ_NO_PARAM_NAMED:
      return !s->dae.need_data || !s->dae.param;
    case MSDRV_SEQ_NOTHING_PUT:
      return s->dae.need_data && s->dae.param && s->dae.put_count == 0;
    case MSDRV_SEQ_AWAITING_REPLY:
      return s->exec.state == msdrv_exec_state::async_wait;
    case MSDRV_SEQ_UNPREPARED:
      return s->exec.state == msdrv_exec_state::none;
    case MSDRV_SEQ_NO_TEXT:
      return !s->exec.sql_text;
    case MSDRV_SEQ_NOT_PREPARED:
      return !prepared_or_executed(s);
    case MSDRV_SEQ_NOTHING_DESCRIBED:
      return !prepared_or_executed(s) && s->cursor.state == MSDRV_CURSOR_CLOSED;
    case MSDRV_SEQ_NO_SERVER_STMT:
      /* A statement the server ran at prepare has nothing more there, and nothing to run. */
      return !msdrv_has_server_stmt(s->exec.server_id) && s->exec.server_id != MSDRV_SERVER_ID_RAN_AT_PREPARE;
    case MSDRV_SEQ_LOCAL_RESULT: {
      const fmc_cache* c = fmc_of(s);
      return msdrv_result_local_or_unexecuted(s->exec.last_action) || (c && c->local);
    }
    case MSDRV_SEQ_FETCHED:
      return s->fetch.last_kind == msfetch_kind::fetch || s->fetch.last_kind == msfetch_kind::scroll;
    case MSDRV_SEQ_EXT_FETCHED:
      return s->fetch.last_kind == msfetch_kind::extended;
    case MSDRV_SEQ_CURSOR_OPEN:
      return s->cursor.state != MSDRV_CURSOR_CLOSED;
    case MSDRV_SEQ_CURSOR_CLOSED:
      return s->cursor.state == MSDRV_CURSOR_CLOSED;
    case MSDRV_SEQ_NO_ROWS:
      return !fmc_of(s) &&
             !(call == MSDRV_CALL_FETCH && s->exec.action == SVACT_PROC_CALL && s->fetch.result_cols == 0);
    case MSDRV_SEQ_NO_CURRENT_ROW: {
      const fmc_cache* c = fmc_of(s);
      return (c && c->rows_loaded < 1) || s->fetch.last_result == SQL_NO_DATA;
    }
    default:
      return false;
  }
}

/* The refusal of a call asking for fixed states, each asked state's test written out at compile
 * time: the same tests as the loop below, without its walk over the bits. */
template <msdrv_call Call, uint32_t States, uint32_t... Bits>
uint32_t refusal_fixed(const msdrv_stmt* s, std::integer_sequence<uint32_t, Bits...>) {
  constexpr uint32_t asked = kCalls[Call].refuses & States;
  uint32_t found = 0;
  ((found |= (asked >> Bits & 1u) && in_state(s, Call, 1u << Bits) ? 1u << Bits : 0u), ...);
  return found;
}

template <msdrv_call Call, uint32_t States>
uint32_t refusal_fixed(const msdrv_stmt* s) {
  return refusal_fixed<Call, States>(s,
                                     std::make_integer_sequence<uint32_t, std::bit_width(MSDRV_SEQ_NO_CURRENT_ROW)>{});
}

}  // namespace

uint32_t msdrv_call_refuses(msdrv_call call) {
  return call >= 0 && call < MSDRV_CALL_COUNT ? kCalls[call].refuses : 0u;
}

uint32_t msdrv_stmt_refusal(const msdrv_stmt* s, msdrv_call call, uint32_t states) {
  /* The checks each SQLGetData and SQLFetch makes. */
  if (call == MSDRV_CALL_GETDATA && states == MSDRV_SEQ_CURSOR)
    return refusal_fixed<MSDRV_CALL_GETDATA, MSDRV_SEQ_CURSOR>(s);
  if (call == MSDRV_CALL_FETCH) {
    switch (states) {
      case MSDRV_SEQ_NEED_DATA:
        return refusal_fixed<MSDRV_CALL_FETCH, MSDRV_SEQ_NEED_DATA>(s);
      case MSDRV_SEQ_EXT_FETCHED:
        return refusal_fixed<MSDRV_CALL_FETCH, MSDRV_SEQ_EXT_FETCHED>(s);
      case MSDRV_SEQ_NO_ROWS:
        return refusal_fixed<MSDRV_CALL_FETCH, MSDRV_SEQ_NO_ROWS>(s);
      default:
        break;
    }
  }
  const uint32_t asked = msdrv_call_refuses(call) & states;
  uint32_t found = 0;
  /* Only the asked states are looked at: a call asks for a few of the many. */
  for (uint32_t rest = asked; rest; rest &= rest - 1) {
    bool hit = false;
    switch (std::countr_zero(rest)) {
#define SEQ_CASE(state)             \
  case std::countr_zero(state):     \
    hit = in_state(s, call, state); \
    break;
      SEQ_CASE(MSDRV_SEQ_NEED_DATA)
      SEQ_CASE(MSDRV_SEQ_NO_DATA_WAIT)
      SEQ_CASE(MSDRV_SEQ_NO_PARAM_NAMED)
      SEQ_CASE(MSDRV_SEQ_NOTHING_PUT)
      SEQ_CASE(MSDRV_SEQ_AWAITING_REPLY)
      SEQ_CASE(MSDRV_SEQ_UNPREPARED)
      SEQ_CASE(MSDRV_SEQ_NO_TEXT)
      SEQ_CASE(MSDRV_SEQ_NOT_PREPARED)
      SEQ_CASE(MSDRV_SEQ_NOTHING_DESCRIBED)
      SEQ_CASE(MSDRV_SEQ_NO_SERVER_STMT)
      SEQ_CASE(MSDRV_SEQ_LOCAL_RESULT)
      SEQ_CASE(MSDRV_SEQ_FETCHED)
      SEQ_CASE(MSDRV_SEQ_EXT_FETCHED)
      SEQ_CASE(MSDRV_SEQ_CURSOR_OPEN)
      SEQ_CASE(MSDRV_SEQ_CURSOR_CLOSED)
      SEQ_CASE(MSDRV_SEQ_NO_ROWS)
      SEQ_CASE(MSDRV_SEQ_NO_CURRENT_ROW)
#undef SEQ_CASE
      default:
        break;
    }
    if (hit) found |= rest & (~rest + 1);
  }
  return found;
}

uint32_t msdrv_getdata_refusal(const msdrv_stmt* s) { return refusal_fixed<MSDRV_CALL_GETDATA, MSDRV_SEQ_CURSOR>(s); }

uint32_t msdrv_fetch_refusal(const msdrv_stmt* s) {
  return refusal_fixed<MSDRV_CALL_FETCH, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_EXT_FETCHED | MSDRV_SEQ_NO_ROWS>(s);
}

msdrv_errindex msdrv_refusal_index(uint32_t refusal) {
  if (refusal & MSDRV_SEQ_ALL) return MSDRV_E_HY010;
  return refusal ? MSDRV_E_24000 : MSDRV_E_NONE;
}

bool msdrv_stmt_may_run(msdrv_stmt* s, msdrv_call call, uint32_t states) {
  const uint32_t refusal = msdrv_stmt_refusal(s, call, states);
  if (!refusal) return true;
  post(s, SQL_ERROR, msdrv_refusal_index(refusal));
  return false;
}
