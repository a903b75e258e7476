/* The column plan: made from the descriptors and statement attributes, renewed when one of
 * the descriptors changed (its stamp moved) or an attribute it was made from did. Nothing
 * here posts a diagnostic but HY001: a column that cannot be read is planned as such, and
 * the row copy posts its error where the per-value path did. */
#include "colplan.h"

#include <string.h>

#include "convert_out.h"
#include "desc.h"
#include "diag.h"
#include "fetch_sizes.h"
#include "kvn/mssp.h"
#include "records.h"
#include "svcodes.h"
#include "svtype.h"
#include "stmt_state.h"

namespace {

int32_t odbc_version(const msdrv_stmt* stmt) {
  return stmt->dbc && stmt->dbc->env && stmt->dbc->env->odbc_version == 2 ? 2 : 3;
}

/* The descriptor msdrv_get_descinfo_korvane reads the columns' server types from. */
const msdrv_desc* described_desc(const msdrv_stmt* s) {
  return s->exec.last_action == msdrv_result_kind::proc_call && !s->exec.proc_result ? s->ipd : s->ird;
}

bool describable(const msdrv_desc* d, int32_t col) {
  return d && d->desc_record && d->desc_count >= 1 && col >= 1 && col <= d->desc_count;
}

bool header_current(const msdrv_stmt* stmt, const colplan* p, const msdrv_desc* ard, const msdrv_desc* d) {
  return p->bound_valid && p->ard == ard && p->ard_count == ard->desc_count && p->bind_type == ard->desc_bind_type &&
         p->described == d && p->described_count == (d ? d->desc_count : 0) && p->ird == stmt->ird &&
         p->ird_count == (stmt->ird ? stmt->ird->desc_count : 0) && p->max_length == stmt->attr.max_length &&
         p->version == odbc_version(stmt) && p->translating == (stmt->dbc && stmt->dbc->translating ? 1 : 0);
}

/* Every writer of a descriptor's records gives it a new stamp: equal stamps say that no
 * record the plan was made from changed, without looking at each (this runs per fetch). */
bool bound_current(const msdrv_stmt* stmt, const colplan* p, const msdrv_desc* ard, const msdrv_desc* d) {
  return header_current(stmt, p, ard, d) && p->ard_stamp == ard->stamp && p->described_stamp == (d ? d->stamp : 0) &&
         p->ird_stamp == (stmt->ird ? stmt->ird->stamp : 0);
}

/* One bound column's decisions, as the per-value copy made them. */
void plan_bound(msdrv_stmt* stmt, const msdrv_desc* ard, const msdrv_desc* d, int32_t col, colplan_bound* e) {
  memset(e, 0, sizeof *e);
  const msdrv_desc_rec* b = &ard->desc_record[col - 1];
  if (!b->data_ptr) {
    e->action = COLPLAN_SKIP;
  } else if (!describable(d, col)) {
    e->action = COLPLAN_NO_TYPE;
  } else {
    int16_t code = 0, sqltype = 0;
    uint32_t par1 = 0;
    msdrv_get_descinfo_korvane(stmt, col, &code, &sqltype, nullptr, nullptr, nullptr, &par1);
    const msdrv_desc* ird = stmt->ird;
    e->code = code;
    e->sqltype = sqltype;
    e->scale = ird && col <= ird->desc_count ? ird->desc_record[col - 1].scale : 0;
    int32_t ctype = b->concise_type;
    if (ctype == SQL_C_DEFAULT) ctype = svtype_default_ctype(code, static_cast<int32_t>(par1), odbc_version(stmt));
    e->ctype = ctype;
    e->cache_ctype = ctype == SQL_C_WCHAR ? SQL_C_CHAR : ctype;
    if (!conversion_allowed(sqltype, e->cache_ctype, 1)) {
      e->action = COLPLAN_REFUSED;
    } else {
      e->action = COLPLAN_COPY;
      const int32_t fixed = fetch_ctype_size(ctype);
      const SQLLEN buflen = b->octet_length;
      e->stride = fixed > 0 ? fixed : static_cast<int32_t>(buflen > INT32_MAX ? INT32_MAX : buflen);
      e->room = buflen > INT32_MAX ? INT32_MAX : buflen < 0 ? 0 : static_cast<int32_t>(buflen);
      e->limit = fetch_max_length(stmt, sqltype, ctype);
      /* Only character and binary data may be cut to the buffer; a number or date read from
       * a long text needs all of it. */
      int32_t max = (ctype != SQL_C_CHAR && ctype != SQL_C_BINARY) || e->room == 0 ? 0x7fffffff : e->room;
      /* No more of a long value is asked for than the limit and the byte after it, which
       * tells whether a character is cut. */
      if (e->limit > 0 && e->limit < max - 1) max = e->limit + 1;
      e->max = max;
      e->is_long = fmc_is_long_type(code);
      e->direct = fmc_text_direct(stmt, col);
      e->route = e->limit > 0 ? CVT_ROUTE_GENERAL : cvt_route_of(code, ctype);
      e->app_precision = b->precision;
      e->app_scale = b->scale;
    }
  }
  e->key = {b->data_ptr, b->indicator_ptr, b->octet_length_ptr};
}

/* The plan of the cache, with room for bound entries; made when absent. */
colplan* plan_with_room(msdrv_stmt* stmt, fmc_cache* c, int32_t bound) {
  colplan* p = static_cast<colplan*>(c->plan);
  if (p && p->bound_cap >= bound) return p;
  const int32_t columns = p ? p->columns : (c->columns > 0 ? c->columns : 0);
  const int32_t cap = bound > 8 ? bound : 8;
  const int64_t size = static_cast<int64_t>(sizeof(colplan)) + static_cast<int64_t>(columns) * sizeof(colplan_column) +
                       static_cast<int64_t>(cap) * sizeof(colplan_bound);
  colplan* grown = static_cast<colplan*>(mssp_reget(p, size));
  if (!grown) {
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return nullptr;
  }
  if (!p) {
    memset(grown, 0, sizeof(colplan) + static_cast<size_t>(columns) * sizeof(colplan_column));
    grown->columns = columns;
  }
  grown->bound_cap = cap;
  grown->bound_valid = 0;
  c->plan = grown;
  return grown;
}

}  // namespace

colplan* colplan_for_bindings(msdrv_stmt* stmt) {
  fmc_cache* c = fmc_of(stmt);
  msdrv_desc* ard = msdrv_stmt_ard(stmt);
  if (!c || !ard || !ard->desc_record) return nullptr;
  const msdrv_desc* d = described_desc(stmt);
  colplan* p = static_cast<colplan*>(c->plan);
  if (p && bound_current(stmt, p, ard, d)) return p;
  p = plan_with_room(stmt, c, ard->desc_count);
  if (!p) return nullptr;
  colplan_bound* e = colplan_bounds(p);
  for (int32_t col = 1; col <= ard->desc_count; col++) plan_bound(stmt, ard, d, col, &e[col - 1]);
  p->ard = ard;
  p->ard_count = ard->desc_count;
  p->bind_type = ard->desc_bind_type;
  p->described = d;
  p->described_count = d ? d->desc_count : 0;
  p->ird = stmt->ird;
  p->ird_count = stmt->ird ? stmt->ird->desc_count : 0;
  p->max_length = stmt->attr.max_length;
  p->version = odbc_version(stmt);
  p->translating = stmt->dbc && stmt->dbc->translating ? 1 : 0;
  p->ard_stamp = ard->stamp;
  p->described_stamp = d ? d->stamp : 0;
  p->ird_stamp = stmt->ird ? stmt->ird->stamp : 0;
  p->bound_valid = 1;
  return p;
}

#ifndef NDEBUG
/* Only for the assertion: a second caller would keep bound_current out of line in the
 * per-fetch path of a release build. */
bool colplan_bound_is_current(const msdrv_stmt* stmt, const colplan* p) {
  const msdrv_desc* ard = msdrv_stmt_ard(stmt);
  return p && ard && bound_current(stmt, p, ard, described_desc(stmt));
}
#endif

const colplan_column* colplan_for_getdata(msdrv_stmt* stmt, int32_t column, int32_t ctype) {
  fmc_cache* c = fmc_of(stmt);
  if (!c || ctype == SQL_ARD_TYPE) return nullptr;
  const msdrv_desc* d = described_desc(stmt);
  if (!describable(d, column)) return nullptr;
  colplan* p = static_cast<colplan*>(c->plan);
  if (!p) {
    p = plan_with_room(stmt, c, 0);
    if (!p) return nullptr;
  }
  if (column > p->columns) return nullptr;
  colplan_column* e = &colplan_columns(p)[column - 1];
  const msdrv_desc_rec* r = &d->desc_record[column - 1];
  if (p->gd_described != d) {
    for (int32_t i = 0; i < p->columns; i++) colplan_columns(p)[i].known = 0;
    p->gd_described = d;
  }
  if (!e->known || e->sv_code != r->sv_code || e->sv_par1 != r->sv_par1) {
    int16_t code = 0, sqltype = 0;
    uint32_t par1 = 0;
    msdrv_get_descinfo_korvane(stmt, column, &code, &sqltype, nullptr, nullptr, nullptr, &par1);
    e->known = 1;
    e->sv_code = r->sv_code;
    e->sv_par1 = r->sv_par1;
    e->code = code;
    e->sqltype = sqltype;
    e->par1 = static_cast<int32_t>(par1);
    e->scale = stmt->ird && column <= stmt->ird->desc_count ? stmt->ird->desc_record[column - 1].scale : 0;
    e->direct = fmc_text_direct(stmt, column);
    e->asked = 0;
  }
  if (e->asked != ctype || e->asked == 0) {
    int32_t resolved = ctype;
    if (resolved == SQL_C_DEFAULT) resolved = svtype_default_ctype(e->code, e->par1, odbc_version(stmt));
    e->ctype = resolved;
    e->allowed = conversion_allowed(e->sqltype, resolved == SQL_C_WCHAR ? SQL_C_CHAR : resolved, 1) ? 1 : 0;
    e->route = cvt_route_of(e->code, resolved);
    e->asked = ctype;
  }
  return e;
}
