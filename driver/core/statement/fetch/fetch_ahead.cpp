/* The first batch of a query asked for behind its execute request: the count the first fetch
 * would ask for, and the batch's reply kept from the execute to the first fetch, which judges
 * it as if it had just come. The execute path sends and reads (exec/execute.cpp). */
#include "codec_fetch.h"
#include "diag.h"
#include "fetch.h"
#include "kvn/mssp.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "stmt_state.h"

uint32_t fetch_ahead_count(const msdrv_stmt* stmt) {
  const int32_t columns = stmt->fetch.result_cols;
  if (columns < 1 || !stmt->ird || stmt->ird->desc_count < columns) return 0;
  /* The record size the result's cache will have (msdrv_fmc_init). */
  int64_t record = FMC_RECORD_HEADER;
  int32_t has_long = 0;
  for (int32_t j = 0; j < columns; j++) {
    const msdrv_desc_rec* r = &stmt->ird->desc_record[j];
    record += FMC_ATTR_HEADER + static_cast<int64_t>(r->sv_size);
    if (fmc_is_long_type(static_cast<int16_t>(r->sv_code))) has_long = 1;
  }
  if (record > FMC_RECORD_MAX) return 0;
  const int32_t batch = fmc_batch_for(stmt, record, has_long);
  /* Only a read-only forward-only result reads in batches; any other reads a row at a time,
   * where the server's position is the row shown. */
  if (batch < 2) return 0;
  const int32_t odbc = stmt->dbc && stmt->dbc->env ? stmt->dbc->env->odbc_version : SQL_OV_ODBC3;
  const int32_t rows = stmt->attr.row_array_size;
  /* SQLFetch asks for a batch; a rowset of rows for whole rowsets (forward_rowset). */
  if (rows < 2 || odbc == SQL_OV_ODBC2) return static_cast<uint32_t>(batch);
  return static_cast<uint32_t>(batch >= rows ? batch - batch % rows : rows);
}

void fetch_ahead_keep(msdrv_stmt* stmt, uint32_t count, int32_t got, const uint8_t* reply, int32_t length) {
  msdrv_dbc* dbc = stmt->dbc;
  fmc_cache* c = fmc_of(stmt);
  /* Kept only for the result the execute opened, before anything of it was read. */
  const bool keep = c && !c->local && c->pager == fetch_server_pager() && stmt->cursor.state == MSDRV_CURSOR_SERVER &&
                    c->pos.server_next == 1 && !c->block && c->ahead_state == FMC_AHEAD_NONE;
  if (!got) {
    if (keep) c->ahead_state = FMC_AHEAD_LOST;
    return;
  }
  /* What the reply says of the transaction is followed now, kept or not: a commit asked for
   * before the first fetch must not claim work the server rolled back. */
  codec_fetch_next_reply d{};
  auto decode = [&](wire_reader* r, const codec_conv* conv) { return codec_fetch_decode_next(r, conv, &d); };
  const uint32_t mark = msdrv_txn_lost(dbc);
  /* Read on the connection: nothing is posted now (the statement hears it at its fetch). */
  (void)svreq_read_reply(dbc, MSDRV_HDBC, dbc, SVREQ_FETCH_NEXT, reply, length, decode, nullptr, SVREQ_KEEP_MALFORMED);
  const bool ended = msdrv_txn_lost(dbc) != mark;
  /* Any other reply (of an execute that failed or opened no result) is dropped unread: its
   * rows are never shown, whatever it says. */
  if (!keep) return;
  c->ahead_owner = svreq_take_reply_buffer(dbc->session);
  c->ahead_reply = reply;
  c->ahead_length = length;
  c->ahead_count = count;
  c->ahead_state = FMC_AHEAD_REPLY;
  c->ahead_ended = ended ? 1 : 0;
  c->ahead_lost_mark = mark;
  /* The cursor stays open until its first fetch tells the rollback, as it would had the
   * fetch asked then. */
  if (ended) stmt->cursor.txn_lost = msdrv_txn_lost(dbc);
}

svreq_reply_end fetch_ahead_take(msdrv_stmt* stmt, uint32_t* count, codec_fetch_next_reply* d, uint8_t** owner,
                                 msdrv_errindex* index) {
  fmc_cache* c = fmc_of(stmt);
  *owner = c->ahead_owner;
  *count = c->ahead_count;
  *index = MSDRV_E_NONE;
  const int32_t state = c->ahead_state;
  const uint8_t* reply = c->ahead_reply;
  const int32_t length = c->ahead_length;
  const bool ended = c->ahead_ended != 0;
  const uint32_t mark = c->ahead_lost_mark;
  c->ahead_owner = nullptr;
  c->ahead_reply = nullptr;
  c->ahead_length = 0;
  c->ahead_state = FMC_AHEAD_NONE;
  c->ahead_ended = 0;
  if (state == FMC_AHEAD_LOST) {
    *index = MSDRV_E_08S01;
    return SVREQ_REPLY_UNSENT;
  }
  if (!*owner) return SVREQ_REPLY_MALFORMED;
  if (ended) {
    svreq_post_rolled_back(stmt);
    stmt->cursor.txn_lost = mark;
  }
  wire_reader r;
  wire_reader_init(&r, reply, length);
  const codec_conv conv = svreq_conv(stmt->dbc);
  return codec_fetch_decode_next(&r, &conv, d) == CODEC_OK ? SVREQ_REPLY_READ : SVREQ_REPLY_MALFORMED;
}
