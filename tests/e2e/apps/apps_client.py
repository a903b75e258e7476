# A pyodbc application running the scenario the application suite checks (dm_apps_clients_test.cpp
# drives it with Debian's /usr/bin/python3): pyodbc connects only through SQLDriverConnectW.
# Usage: apps_client.py DSN-STRING DRIVER-STRING; prints one line per result.
import datetime
import sys

import pyodbc

failures = 0


def fail(what, e):
    global failures
    failures += 1
    print("FAIL %s: %s" % (what, e), flush=True)


def text(v):
    if v is None:
        return "~"
    if isinstance(v, float):
        return repr(v)
    return str(v)


def rows(tag, cur):
    for r in cur.fetchall():
        print("%s: %s" % (tag, "|".join(text(v) for v in r)), flush=True)


def main():
    dsn_string, driver_string = sys.argv[1], sys.argv[2]
    try:
        pyodbc.connect(dsn_string, autocommit=True).close()
        print("connect dsn: ok", flush=True)
    except pyodbc.Error as e:
        fail("connect dsn", e)
    cn = pyodbc.connect(driver_string, autocommit=True)
    print("connect driver: ok", flush=True)
    cur = cn.cursor()

    steps = [
        ("create", lambda: cur.execute("CREATE TABLE apps (id INTEGER PRIMARY KEY, big BIGINT, dbl DOUBLE, "
                                       "txt NVARCHAR(40), d DATE, ts TIMESTAMP)")),
    ]
    for name, step in steps:
        try:
            step()
            print("%s: ok" % name, flush=True)
        except pyodbc.Error as e:
            fail(name, e)

    insert = "INSERT INTO apps (id, big, dbl, txt, d, ts) VALUES (?, ?, ?, ?, ?, ?)"
    values = [
        (1, 10000000000, 1.5, "日本語のテキスト、漢字とかなのデータを含む長めの値です", datetime.date(2024, 1, 2), datetime.datetime(2024, 1, 2, 3, 4, 5)),
        (2, -5, -0.25, "plain", None, None),
        (3, None, None, None, None, None),
    ]
    inserted = 0
    try:
        inserted += cur.execute(insert, *values[0]).rowcount
        # The other rows as one parameter array, bound once as offsets into pyodbc's buffer.
        cur.fast_executemany = True
        cur.executemany(insert, values[1:])
        cur.fast_executemany = False
        inserted += len(values) - 1
    except pyodbc.Error as e:
        fail("insert", e)
    print("insert: %d" % inserted, flush=True)

    try:
        rows("row", cur.execute("SELECT id, big, dbl, txt, d, ts FROM apps ORDER BY id"))
        rows("prow", cur.execute("SELECT id, txt FROM apps WHERE txt = ? ORDER BY id", "plain"))
    except pyodbc.Error as e:
        fail("select", e)

    for tag, sql in (("update", "UPDATE apps SET dbl = dbl * 2 WHERE id <= 2"), ("delete", "DELETE FROM apps WHERE id = 3")):
        try:
            print("%s: %d" % (tag, cur.execute(sql).rowcount), flush=True)
        except pyodbc.Error as e:
            fail(tag, e)

    try:
        cn.autocommit = False
        cur.execute("INSERT INTO apps (id, txt) VALUES (10, 'rolled back')")
        cn.rollback()
        print("rollback: ok", flush=True)
        cur.execute("INSERT INTO apps (id, txt) VALUES (11, 'committed')")
        cn.commit()
        print("commit: ok", flush=True)
        cn.autocommit = True
    except pyodbc.Error as e:
        fail("transaction", e)

    try:
        for r in cur.tables(table="apps").fetchall():
            print("table: %s|%s" % (r.table_name, r.table_type), flush=True)
        for r in cur.columns(table="apps").fetchall():
            print("column: %s|%d" % (r.column_name, r.data_type), flush=True)
        for r in cur.primaryKeys(table="apps").fetchall():
            print("pk: %s|%d" % (r.column_name, r.key_seq), flush=True)
    except pyodbc.Error as e:
        fail("catalog", e)

    for tag, info in (("info dbms", pyodbc.SQL_DBMS_NAME), ("info odbcver", pyodbc.SQL_DRIVER_ODBC_VER),
                      ("info quote", pyodbc.SQL_IDENTIFIER_QUOTE_CHAR)):
        try:
            print("%s: %s" % (tag, cn.getinfo(info)), flush=True)
        except pyodbc.Error as e:
            fail(tag, e)

    try:
        cur.execute("SELECT * FROM no_such_table")
        print("error: 0|-|-", flush=True)
    except pyodbc.Error as e:
        print("error: -1|%s|%s" % (e.args[0], e.args[1] if len(e.args) > 1 else ""), flush=True)
    try:
        rows("after error", cur.execute("SELECT count(*) FROM apps"))
        rows("final", cur.execute("SELECT id, big, dbl, txt, d, ts FROM apps ORDER BY id"))
    except pyodbc.Error as e:
        fail("after error", e)

    # A parameter array whose last row collides with a key: the rows before it are in the file
    # (pyodbc raises only when every row failed).
    try:
        cur.execute("CREATE TABLE apps_arr (id INTEGER PRIMARY KEY)")
        cur.fast_executemany = True
        try:
            cur.executemany("INSERT INTO apps_arr VALUES (?)", [(1,), (2,), (1,)])
            print("array insert: ok", flush=True)
        except pyodbc.Error:
            print("array insert: error", flush=True)
        cur.fast_executemany = False
        cur.execute("CREATE TABLE apps_long (body TEXT)")
        cur.execute("INSERT INTO apps_long VALUES (?)", "x" * 200)
        print("long whole: %d" % len(cur.execute("SELECT body FROM apps_long").fetchone()[0]), flush=True)
    except pyodbc.Error as e:
        fail("arrays", e)

    cur.close()
    cn.close()
    print("done: %d" % failures, flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
