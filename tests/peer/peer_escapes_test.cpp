// The peer's escape translator on its own: a table of statement texts with the text (or
// the refusal) each becomes. The rows hold the forms the end-to-end escape tests send and
// the edge cases of the walk: nested escapes, markers and braces inside strings, quoted
// names and comments, moved and repeated marker arguments, nested parentheses in function
// calls, and escapes, strings and comments left open. A second table holds the texts whose
// markers and braces only SQLite's own reading places right.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "escapes.hpp"

namespace peer_escapes_test {

// One row of kCases. Where an escape moves or repeats a '?' argument, the rows expect every '?'
// numbered left to right, outside escapes too (?1 to ?5 in the WHERE b = ? row). A '?' inside a
// string, quoted name, comment or blob literal is skipped. When the statement also holds a named
// marker (:name, @name, $name) or a numbered one like ?3, the rows expect bare '?' markers,
// repeated as the escape needs.
struct Case {
  // The statement as sent. Text outside escapes comes back unchanged, even an unclosed string or
  // comment or a stray closing brace, and escape-like text inside strings, quoted names and
  // comments is not read as an escape. An escape whose closing brace falls inside a string or
  // comment still open at the end is refused for having no closing brace.
  const char* sql;
  // True where translation must succeed. Refusals cover unknown keywords (upper-cased in the
  // message), argument counts against each function's arity, and unknown CONVERT types and
  // TIMESTAMPADD or TIMESTAMPDIFF intervals. They also cover EXTRACT fields such as WEEK, and {fn
  // ...} bodies that are not a name followed by one argument list. Empty arguments count, so
  // CONCAT(a,,b) has three.
  bool ok;
  // {d}, {t}, {ts} and {guid} expect just their quoted literal, keyword in any case, with spaces
  // allowed. {oj ...} becomes a parenthesized join and {escape ...} becomes ESCAPE. A call escape
  // that opens the statement keeps its braces with call lowercased, while one later in the text is
  // left as it was.
  const char* want;  // the translated text, or the refusal's message
};

// Arguments are parenthesized wherever they land inside a larger expression, so CONCAT(s, 'x')
// gives ((s) || ('x')). Their order can change: ATAN2(1, 2) gives atan2((2), (1)). Names the
// translator does not know are upper-cased and passed through, as MYFUNC(1, 2) shows. ROUND with a
// negative integer literal second becomes division and multiplication by a power of ten, -2 giving
// 1e2. Written as - 1 with a space, or as -1.5, it stays a plain round call.
const Case kCases[] = {
    {"SELECT {fn CONCAT(s, 'x')} FROM e", true, "SELECT ((s) || ('x')) FROM e"},
    {"SELECT {fn INSERT('abcdef', 2, 3, 'XY')} FROM e", true,
     "SELECT (substr(('abcdef'), 1, (2) - 1) || ('XY') || substr(('abcdef'), (2) + (3))) FROM e"},
    {"SELECT {fn LEFT('abcdef', 2)}", true, "SELECT substr(('abcdef'), 1, (2))"},
    {"SELECT {fn LTRIM(s)}, {fn RTRIM(s)}, {fn LENGTH(s)}", true,
     "SELECT ltrim((s), ' '), rtrim((s), ' '), length(rtrim((s), ' '))"},
    {"SELECT {fn LOCATE('o', s, 8)}, {fn LOCATE('World', s)}", true,
     "SELECT (CASE WHEN instr(substr((s), (8)), ('o')) > 0 THEN instr(substr((s), (8)), ('o')) + (8) - 1 ELSE 0 END), "
     "instr((s), ('World'))"},
    {"SELECT {fn LCASE(s)}, {fn UCASE(s)}, {fn REPEAT('ab', 3)}", true,
     "SELECT lower(s), upper(s), replace(hex(zeroblob((3))), '00', ('ab'))"},
    {"SELECT {fn REPLACE(s, 'l', 'L')}, {fn RIGHT('abcdef', 2)}, {fn SUBSTRING(s, 3, 5)}", true,
     "SELECT replace(s, 'l', 'L'), substr(('abcdef'), -(2), (2)), substr(s, 3, 5)"},
    {"SELECT {fn ASCII('A')}, {fn CHAR(66)}, {fn DIFFERENCE('Robert', 'Rupert')}, {fn SOUNDEX('Robert')}", true,
     "SELECT unicode('A'), char(66), ((substr(soundex(('Robert')), 1, 1) = substr(soundex(('Rupert')), 1, 1)) + "
     "(substr(soundex(('Robert')), 2, 1) = substr(soundex(('Rupert')), 2, 1)) + (substr(soundex(('Robert')), 3, 1) = "
     "substr(soundex(('Rupert')), 3, 1)) + (substr(soundex(('Robert')), 4, 1) = substr(soundex(('Rupert')), 4, 1))), "
     "soundex('Robert')"},
    {"SELECT '[' || {fn SPACE(3)} || ']'", true, "SELECT '[' || replace(hex(zeroblob((3))), '00', ' ') || ']'"},
    {"SELECT {fn BIT_LENGTH('abc')}, {fn CHAR_LENGTH(s)}, {fn CHARACTER_LENGTH('日本')}, {fn OCTET_LENGTH('日本')}",
     true, "SELECT (length(CAST(('abc') AS BLOB)) * 8), length(s), length('日本'), (length(CAST(('日本') AS BLOB)))"},
    {"SELECT {fn POSITION('World' IN s)}", true, "SELECT instr((s), ('World'))"},
    {"SELECT {fn ABS(n)}, {fn ACOS(0.5)}, {fn ASIN(0.5)}, {fn ATAN(x)}, {fn ATAN2(1, 2)}, {fn CEILING(x)}", true,
     "SELECT abs(n), acos(0.5), asin(0.5), atan(x), atan2((2), (1)), ceil(x)"},
    {"SELECT {fn COS(x)}, {fn COT(x)}, {fn EXP(1)}, {fn FLOOR(x)}, {fn LOG(x)}, {fn MOD(17, 5)}", true,
     "SELECT cos(x), (1.0 / tan((x))), exp(1), floor(x), ln(x), ((17) % (5))"},
    {"SELECT {fn SIGN(n)}, {fn SIN(x)}, {fn SQRT(16)}, {fn TAN(x)}, {fn PI()}", true,
     "SELECT sign(n), sin(x), sqrt(16), tan(x), pi()"},
    {"SELECT {fn RAND()} >= 0 AND {fn RAND()} < 1, {fn RAND(7)}", true,
     "SELECT ((random() & 9007199254740991) / 9007199254740992.0) >= 0 AND ((random() & 9007199254740991) / "
     "9007199254740992.0) < 1, ((random() & 9007199254740991) / 9007199254740992.0)"},
    {"SELECT {fn DEGREES({fn PI()})}, {fn LOG10(1000)}, {fn POWER(2, 10)}, {fn RADIANS(180)}", true,
     "SELECT degrees(pi()), log10(1000), power(2, 10), radians(180)"},
    {"SELECT {fn ROUND(1234.567, 1)} || '/' || {fn ROUND(1234.5, -2)}, {fn ROUND(x)}", true,
     "SELECT round(1234.567, 1) || '/' || (round((1234.5) / 1e2) * 1e2), round(x)"},
    {"SELECT {fn TRUNCATE(-1.789, 2)}", true, "SELECT (trunc((-1.789) * power(10, (2))) / power(10, (2)))"},
    {"SELECT {fn NOW()}, {fn CURDATE()}, {fn CURTIME()}, {fn CURRENT_DATE()}, {fn CURRENT_TIME()}, {fn "
     "CURRENT_TIMESTAMP()}",
     true,
     "SELECT datetime('now', 'localtime'), date('now', 'localtime'), time('now', 'localtime'), date('now', "
     "'localtime'), time('now', 'localtime'), datetime('now', 'localtime')"},
    {"SELECT {fn DAYOFMONTH(d)}, {fn DAYOFWEEK(d)}, {fn DAYOFYEAR(d)}, {fn MONTH(d)}, {fn QUARTER({d '2024-08-15'})}",
     true,
     "SELECT CAST(strftime('%d', (d)) AS INTEGER), (CAST(strftime('%w', (d)) AS INTEGER) + 1), CAST(strftime('%j', "
     "(d)) AS INTEGER), CAST(strftime('%m', (d)) AS INTEGER), ((CAST(strftime('%m', ('2024-08-15')) AS INTEGER) + 2) / "
     "3)"},
    {"SELECT {fn WEEK(d)} || '/' || {fn WEEK({d '2022-01-01'})}", true,
     "SELECT ((CAST(strftime('%j', (d)) AS INTEGER) - 1 + ((CAST(strftime('%w', (d)) AS INTEGER) - CAST(strftime('%j', "
     "(d)) AS INTEGER) + 1) % 7 + 7) % 7) / 7 + 1) || '/' || ((CAST(strftime('%j', ('2022-01-01')) AS INTEGER) - 1 + "
     "((CAST(strftime('%w', ('2022-01-01')) AS INTEGER) - CAST(strftime('%j', ('2022-01-01')) AS INTEGER) + 1) % 7 + "
     "7) % 7) / 7 + 1)"},
    {"SELECT {fn YEAR(ts)}, {fn HOUR(ts)}, {fn MINUTE(ts)}, {fn SECOND({t '01:02:03'})}", true,
     "SELECT CAST(strftime('%Y', (ts)) AS INTEGER), CAST(strftime('%H', (ts)) AS INTEGER), CAST(strftime('%M', (ts)) "
     "AS INTEGER), CAST(strftime('%S', ('01:02:03')) AS INTEGER)"},
    {"SELECT {fn DAYNAME(d)}, {fn MONTHNAME(d)}", true,
     "SELECT (CASE CAST(strftime('%w', (d)) AS INTEGER) WHEN 0 THEN 'Sunday' WHEN 1 THEN 'Monday' WHEN 2 THEN "
     "'Tuesday' WHEN 3 THEN 'Wednesday' WHEN 4 THEN 'Thursday' WHEN 5 THEN 'Friday' WHEN 6 THEN 'Saturday' END), (CASE "
     "CAST(strftime('%m', (d)) AS INTEGER) WHEN 1 THEN 'January' WHEN 2 THEN 'February' WHEN 3 THEN 'March' WHEN 4 "
     "THEN 'April' WHEN 5 THEN 'May' WHEN 6 THEN 'June' WHEN 7 THEN 'July' WHEN 8 THEN 'August' WHEN 9 THEN "
     "'September' WHEN 10 THEN 'October' WHEN 11 THEN 'November' WHEN 12 THEN 'December' END)"},
    {"SELECT {fn EXTRACT(MONTH FROM ts)}, {fn EXTRACT(year from {d '2020-01-01'})}", true,
     "SELECT CAST(strftime('%m', (ts)) AS INTEGER), CAST(strftime('%Y', ('2020-01-01')) AS INTEGER)"},
    {"SELECT {fn USER()}, {fn DATABASE()}, {fn IFNULL(NULL, 5)}", true, "SELECT 'alice', 'kvn', ifnull(NULL, 5)"},
    {"SELECT {fn CONVERT('12', SQL_INTEGER)} + 1, {fn CONVERT(x, SQL_VARCHAR)}, {fn CONVERT(d, SQL_TYPE_DATE)}", true,
     "SELECT CAST('12' AS INTEGER) + 1, CAST(x AS TEXT), date(d)"},
    {"SELECT {fn CONVERT(ts, SQL_TIMESTAMP)}, {fn CONVERT(ts, TIME)}, {fn CONVERT(x, SQL_DOUBLE)}, {fn CONVERT(x, "
     "SQL_NUMERIC)}, {fn CONVERT(x, SQL_BINARY)}",
     true, "SELECT datetime(ts), time(ts), CAST(x AS REAL), CAST(x AS NUMERIC), CAST(x AS BLOB)"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 250000000, {ts '2024-01-01 00:00:00'})}", true,
     "SELECT strftime('%Y-%m-%d %H:%M:%f', ('2024-01-01 00:00:00'), ((250000000) / 1000000000.0) || ' seconds')"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_SECOND, 45, ts)}, {fn TIMESTAMPADD(SQL_TSI_MINUTE, -50, ts)}, {fn "
     "TIMESTAMPADD(SQL_TSI_HOUR, 11, ts)}",
     true,
     "SELECT datetime((ts), ((45)) || ' seconds'), datetime((ts), ((-50)) || ' minutes'), datetime((ts), ((11)) || ' "
     "hours')"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, -60, ts)}, {fn TIMESTAMPADD(SQL_TSI_WEEK, 1, ts)}, {fn "
     "TIMESTAMPADD(SQL_TSI_MONTH, 2, ts)}",
     true,
     "SELECT datetime((ts), ((-60)) || ' days'), datetime((ts), ((1) * 7) || ' days'), datetime((ts), ((2)) || ' "
     "months')"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_QUARTER, 1, ts)}, {fn TIMESTAMPADD(year, 1, d)}", true,
     "SELECT datetime((ts), ((1) * 3) || ' months'), datetime((d), ((1)) || ' years')"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, {ts '2024-01-01 00:00:00.5'}, {ts '2024-01-01 00:00:01.25'})}",
     true,
     "SELECT ((CAST(strftime('%s', ('2024-01-01 00:00:01.25')) AS INTEGER) - CAST(strftime('%s', ('2024-01-01 "
     "00:00:00.5')) AS INTEGER)) * 1000000000 + ((CAST(round(strftime('%f', ('2024-01-01 00:00:01.25')) * 1000) AS "
     "INTEGER) % 1000) - (CAST(round(strftime('%f', ('2024-01-01 00:00:00.5')) * 1000) AS INTEGER) % 1000)) * "
     "1000000)"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_SECOND, {ts '2024-02-29 13:44:00'}, ts)}, {fn TIMESTAMPDIFF(SQL_TSI_MINUTE, a, "
     "b)}",
     true,
     "SELECT (CAST(strftime('%s', (ts)) AS INTEGER) - CAST(strftime('%s', ('2024-02-29 13:44:00')) AS INTEGER)), "
     "(CAST(strftime('%s', (b)) AS INTEGER) / 60 - CAST(strftime('%s', (a)) AS INTEGER) / 60)"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_HOUR, d, ts)}, {fn TIMESTAMPDIFF(SQL_TSI_DAY, ts, {d '2024-03-10'})}", true,
     "SELECT (CAST(strftime('%s', (ts)) AS INTEGER) / 3600 - CAST(strftime('%s', (d)) AS INTEGER) / 3600), "
     "(CAST(julianday(date(('2024-03-10'))) + 0.5 AS INTEGER) - CAST(julianday(date((ts))) + 0.5 AS INTEGER))"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_WEEK, a, b)}, {fn TIMESTAMPDIFF(SQL_TSI_MONTH, a, b)}, {fn "
     "TIMESTAMPDIFF(SQL_TSI_QUARTER, a, b)}, {fn TIMESTAMPDIFF(SQL_TSI_YEAR, a, b)}",
     true,
     "SELECT ((CAST(julianday(date((b))) + 0.5 AS INTEGER) + 1) / 7 - (CAST(julianday(date((a))) + 0.5 AS INTEGER) + "
     "1) / 7), ((CAST(strftime('%Y', (b)) AS INTEGER) * 12 + CAST(strftime('%m', (b)) AS INTEGER) - 1) - "
     "(CAST(strftime('%Y', (a)) AS INTEGER) * 12 + CAST(strftime('%m', (a)) AS INTEGER) - 1)), ((CAST(strftime('%Y', "
     "(b)) AS INTEGER) * 12 + CAST(strftime('%m', (b)) AS INTEGER) - 1) / 3 - (CAST(strftime('%Y', (a)) AS INTEGER) * "
     "12 + CAST(strftime('%m', (a)) AS INTEGER) - 1) / 3), (CAST(strftime('%Y', (b)) AS INTEGER) - CAST(strftime('%Y', "
     "(a)) AS INTEGER))"},
    {"SELECT {d '2024-02-29'} = d FROM e", true, "SELECT '2024-02-29' = d FROM e"},
    {"SELECT count(*) FROM e WHERE ts = {ts '2024-02-29 13:45:30'}", true,
     "SELECT count(*) FROM e WHERE ts = '2024-02-29 13:45:30'"},
    {"SELECT {t '13:45:30'} = time(ts) FROM e", true, "SELECT '13:45:30' = time(ts) FROM e"},
    {"SELECT {D '2024-01-05'}", true, "SELECT '2024-01-05'"},
    {"SELECT { ts '2024-01-05 01:02:03' }", true, "SELECT '2024-01-05 01:02:03'"},
    {"SELECT {guid '12345678-1234-1234-1234-123456789012'}", true, "SELECT '12345678-1234-1234-1234-123456789012'"},
    {"SELECT {fn UCASE({fn LTRIM(s)})} FROM e", true, "SELECT upper(ltrim((s), ' ')) FROM e"},
    {"SELECT {FN ucase('abc')}", true, "SELECT upper('abc')"},
    {"SELECT {fn concat({fn concat('a', 'b')}, {fn lcase('C')})}", true, "SELECT (((('a') || ('b'))) || (lower('C')))"},
    {"SELECT '{fn UCASE(x)}'", true, "SELECT '{fn UCASE(x)}'"},
    {"SELECT 'it''s {d ''x''}'", true, "SELECT 'it''s {d ''x''}'"},
    {"SELECT 1 /* {fn nothing( */ + 1 -- {", true, "SELECT 1 /* {fn nothing( */ + 1 -- {"},
    {"SELECT count(*) FROM {oj e LEFT OUTER JOIN f ON e.id = f.id}", true,
     "SELECT count(*) FROM (e LEFT OUTER JOIN f ON e.id = f.id)"},
    {"SELECT count(*) FROM {oj e LEFT OUTER JOIN {oj f LEFT OUTER JOIN e AS e2 ON f.id = e2.id} ON e.id = f.id}", true,
     "SELECT count(*) FROM (e LEFT OUTER JOIN (f LEFT OUTER JOIN e AS e2 ON f.id = e2.id) ON e.id = f.id)"},
    {"SELECT count(*) FROM f WHERE v LIKE 't\\_%' {escape '\\'}", true,
     "SELECT count(*) FROM f WHERE v LIKE 't\\_%' ESCAPE '\\'"},
    {"SELECT count(*) FROM f WHERE 'a_b' LIKE 'a!_b' {ESCAPE '!'}", true,
     "SELECT count(*) FROM f WHERE 'a_b' LIKE 'a!_b' ESCAPE '!'"},
    {"SELECT {fn LOCATE(?, ?, ?)} || '/' || {fn RIGHT(?, ?)}", true,
     "SELECT (CASE WHEN instr(substr((?2), (?3)), (?1)) > 0 THEN instr(substr((?2), (?3)), (?1)) + (?3) - 1 ELSE 0 "
     "END) || '/' || substr((?4), -(?5), (?5))"},
    {"SELECT {fn UCASE('a')", false, "an escape clause has no closing brace"},
    {"SELECT {nosuch 1}", false, "escape clause {NOSUCH ...} is not supported"},
    {"SELECT {fn MOD(1)}", false, "{fn MOD} takes 2 arguments, not 1"},
    {"{ CALL add_numbers(?, ?, ?) }", true, "{call add_numbers(?, ?, ?)}"},
    {"{call count_to(3)}", true, "{call count_to(3)}"},
    {"{? = call f(?, {fn UCASE('a')})}", true, "{? = call f(?, upper('a'))}"},
    {"{?=call f(?)}", true, "{?=call f(?)}"},
    {"SELECT 1", true, "SELECT 1"},
    {"", true, ""},
    {"SELECT {fn RIGHT(?, ?)}, '?', \"?\", [?], `?` /* ? */, x'3F' -- ?\n, ?", true,
     "SELECT substr((?1), -(?2), (?2)), '?', \"?\", [?], `?` /* ? */, x'3F' -- ?\n, ?3"},
    {"SELECT {fn RIGHT(?, 2)}, {fn LOCATE('?', ?)}", true, "SELECT substr((?1), -(2), (2)), instr((?2), ('?'))"},
    {"SELECT {fn RIGHT(?, ?)} WHERE a = :name", true, "SELECT substr((?), -(?), (?)) WHERE a = :name"},
    {"SELECT {fn RIGHT(?, ?)} WHERE a = @name", true, "SELECT substr((?), -(?), (?)) WHERE a = @name"},
    {"SELECT {fn RIGHT(?, ?)} WHERE a = $name", true, "SELECT substr((?), -(?), (?)) WHERE a = $name"},
    {"SELECT {fn RIGHT(?, ?)} WHERE a = ?3", true, "SELECT substr((?), -(?), (?)) WHERE a = ?3"},
    {"SELECT {fn RIGHT(:a, 2)}, ?", true, "SELECT substr((:a), -(2), (2)), ?"},
    {"SELECT {fn REPEAT(?, 2)}, {fn INSERT(?, 1, 2, ?)}, {fn DIFFERENCE(?, ?)}, {fn ATAN2(?, 1)}", true,
     "SELECT replace(hex(zeroblob((2))), '00', (?1)), (substr((?2), 1, (1) - 1) || (?3) || substr((?2), (1) + (2))), "
     "((substr(soundex((?4)), 1, 1) = substr(soundex((?5)), 1, 1)) + (substr(soundex((?4)), 2, 1) = "
     "substr(soundex((?5)), 2, 1)) + (substr(soundex((?4)), 3, 1) = substr(soundex((?5)), 3, 1)) + "
     "(substr(soundex((?4)), 4, 1) = substr(soundex((?5)), 4, 1))), atan2((1), (?6))"},
    {"SELECT {fn TRUNCATE(?, 2)}, {fn WEEK(?)}, {fn TIMESTAMPDIFF(SQL_TSI_DAY, ?, ?)}, {fn POSITION(? IN ?)}", true,
     "SELECT (trunc((?1) * power(10, (2))) / power(10, (2))), ((CAST(strftime('%j', (?2)) AS INTEGER) - 1 + "
     "((CAST(strftime('%w', (?2)) AS INTEGER) - CAST(strftime('%j', (?2)) AS INTEGER) + 1) % 7 + 7) % 7) / 7 + 1), "
     "(CAST(julianday(date((?4))) + 0.5 AS INTEGER) - CAST(julianday(date((?3))) + 0.5 AS INTEGER)), instr((?6), "
     "(?5))"},
    {"SELECT {fn RIGHT(?, ?)} FROM t WHERE b = '{' AND c = ?", true,
     "SELECT substr((?1), -(?2), (?2)) FROM t WHERE b = '{' AND c = ?3"},
    {"SELECT {fn CONCAT((a, b), 'x,y')}", true, "SELECT (((a, b)) || ('x,y'))"},
    {"SELECT {fn CONCAT(f(a, g(b, c)), \"c,d\")}", true, "SELECT ((f(a, g(b, c))) || (\"c,d\"))"},
    {"SELECT {fn CONCAT(a /* , */, b -- ,\n)}", true, "SELECT ((a /* , */) || (b -- ,))"},
    {"SELECT {fn CONCAT( a , b )}", true, "SELECT ((a) || (b))"},
    {"SELECT {fn POSITION('IN' IN (a IN (1)) )}", true, "SELECT instr(((a IN (1))), ('IN'))"},
    {"SELECT {fn POSITION(a in b)}, {fn POSITION(xin IN b)}", true, "SELECT instr((b), (a)), instr((b), (xin))"},
    {"SELECT {fn POSITION(a IN)}", false, "{fn POSITION(a IN b)} needs IN"},
    {"SELECT {fn POSITION(a IN b IN c)}", true, "SELECT instr((b IN c), (a))"},
    {"SELECT {fn EXTRACT(fromage FROM x)}", false, "{fn EXTRACT} cannot extract FROMAGE"},
    {"SELECT {fn EXTRACT(WEEK FROM x)}", false, "{fn EXTRACT} cannot extract WEEK"},
    {"SELECT {fn EXTRACT(x)}", false, "{fn EXTRACT(field FROM x)} needs FROM"},
    {"SELECT {fn UCASE(a) + 1}", false, "{fn ...} needs a function call: name(arguments)"},
    {"SELECT {fn UCASE(a)) + (1}", false, "{fn ...} needs a function call: name(arguments)"},
    {"SELECT {fn UCASE}", false, "{fn ...} needs a function call: name(arguments)"},
    {"SELECT {fn (1)}", false, "{fn ...} needs a function call: name(arguments)"},
    {"SELECT {fn myfunc(1, 2)}, {fn nothing()}", true, "SELECT MYFUNC(1, 2), NOTHING()"},
    {"SELECT {fn CONVERT(x, SQL_WHATEVER)}", false, "{fn CONVERT} cannot convert to SQL_WHATEVER"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_CENTURY, 1, x)}", false, "{fn TIMESTAMPADD} does not know the interval CENTURY"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_CENTURY, 1, x)}", false,
     "{fn TIMESTAMPDIFF} does not know the interval CENTURY"},
    {"SELECT {fn LEFT(1)}", false, "{fn LEFT} takes 2 arguments, not 1"},
    {"SELECT {fn LOCATE(1,2,3,4)}", false, "{fn LOCATE} takes 2 to 3 arguments, not 4"},
    {"SELECT {fn LOCATE(1,2,3)}, {fn LOCATE(1,2)}", true,
     "SELECT (CASE WHEN instr(substr((2), (3)), (1)) > 0 THEN instr(substr((2), (3)), (1)) + (3) - 1 ELSE 0 END), "
     "instr((2), (1))"},
    {"SELECT {fn PI(1)}", false, "{fn PI} takes 0 arguments, not 1"},
    {"SELECT {fn UCASE('a}')", false, "an escape clause has no closing brace"},
    {"SELECT {fn UCASE('a)}", false, "an escape clause has no closing brace"},
    {"SELECT {fn UCASE(\"a)}", false, "an escape clause has no closing brace"},
    {"SELECT {fn UCASE(a /* })}", false, "an escape clause has no closing brace"},
    {"SELECT {fn UCASE(a) -- }", false, "an escape clause has no closing brace"},
    {"SELECT {d '2024-01-01}", false, "{D ...} holds more than its literal"},
    {"SELECT {d 2024}", false, "{D ...} needs a quoted literal"},
    {"SELECT {d '2024-01-01' x}", false, "{D ...} holds more than its literal"},
    {"SELECT {}", false, "an escape clause without a keyword"},
    {"SELECT { }", false, "an escape clause without a keyword"},
    {"SELECT {1abc}", false, "escape clause {1ABC ...} is not supported"},
    {"SELECT {x'00'}", false, "escape clause {X ...} is not supported"},
    {"SELECT {oj a LEFT JOIN b ON 1 = 1", false, "an escape clause has no closing brace"},
    {"SELECT 'abc", true, "SELECT 'abc"},
    {"SELECT 1 /* open", true, "SELECT 1 /* open"},
    {"SELECT 1 }", true, "SELECT 1 }"},
    {"SELECT {escape '!'} {ESCAPE'#'}", true, "SELECT ESCAPE '!' ESCAPE '#'"},
    {"SELECT {fn UCASE('}')}, [}], \"}\", `{`", true, "SELECT upper('}'), [}], \"}\", `{`"},
    {"SELECT {fn UCASE(/* ) */ a)}", true, "SELECT upper(/* ) */ a)"},
    {"SELECT {fn UCASE(a)} /* {fn x( */ {d '2000-01-01'}", true, "SELECT upper(a) /* {fn x( */ '2000-01-01'"},
    {"SELECT {fn CONCAT({d '2000-01-01'}, {t '10:00:00'})}", true, "SELECT (('2000-01-01') || ('10:00:00'))"},
    {"{call p({d '2000-01-01'}, ?)}", true, "{call p('2000-01-01', ?)}"},
    {"SELECT {fn LOCATE(?, {fn UCASE(?)}, ?)}", true,
     "SELECT (CASE WHEN instr(substr((upper(?2)), (?3)), (?1)) > 0 THEN instr(substr((upper(?2)), (?3)), (?1)) + (?3) "
     "- 1 ELSE 0 END)"},
    {"SELECT {fn RIGHT(?, ?)}, {fn RIGHT(?, ?)}", true, "SELECT substr((?1), -(?2), (?2)), substr((?3), -(?4), (?4))"},
    {"SELECT {  fn  ucase ( 'a' )  }", true, "SELECT upper('a')"},
    {"SELECT {fn ucase\t('a')\n}", true, "SELECT upper('a')"},
    {"SELECT {fn ROUND(x, -1)}, {fn ROUND(x, - 1)}, {fn ROUND(x, -1.5)}", true,
     "SELECT (round((x) / 1e1) * 1e1), round(x, - 1), round(x, -1.5)"},
    {"SELECT {fn x(a)}{fn y(b)}", true, "SELECT X(a)Y(b)"},
    {"SELECT {oj {oj a LEFT JOIN b ON 1} LEFT JOIN c ON 1}", true, "SELECT ((a LEFT JOIN b ON 1) LEFT JOIN c ON 1)"},
    {"SELECT {fn UCASE((a)}", true, "SELECT upper((a)"},
    {"SELECT {fn UCASE(a))}", false, "{fn UCASE} is followed by more than its call"},
    {"SELECT {fn CONCAT(a,,b)}, {fn CONCAT(,)}", false, "{fn CONCAT} takes 2 arguments, not 3"},
    {"SELECT {fn ABS( )}", true, "SELECT abs()"},
    {"SELECT {fn 'x'(1)}", false, "{fn ...} needs a function call: name(arguments)"},
    {"SELECT {fn abs(1)x}", false, "{fn ...} needs a function call: name(arguments)"},
    {"SELECT {?", false, "an escape clause has no closing brace"},
    {"SELECT {? = call p(?)} x", true, "SELECT {? = call p(?)} x"},
    {"SELECT {d'2000-01-01'}, {ts'2000-01-01 00:00:00'}", true, "SELECT '2000-01-01', '2000-01-01 00:00:00'"},
    {"SELECT {fn CONVERT(x, sql_char)}, {fn CONVERT(x, SQL_BIGINT)}, {fn CONVERT(x, SQL_WLONGVARCHAR)}", true,
     "SELECT CAST(x AS TEXT), CAST(x AS INTEGER), CAST(x AS TEXT)"},
    {"SELECT {oj a LEFT JOIN b ON a.x = '}'}", true, "SELECT (a LEFT JOIN b ON a.x = '}')"},
    {"SELECT {fn RIGHT(?, ?)} -- {fn x(\n", true, "SELECT substr((?1), -(?2), (?2)) -- {fn x(\n"},
    {"SELECT {fn RIGHT(?, ?)}, ?12", true, "SELECT substr((?), -(?), (?)), ?12"},
    {"SELECT a FROM t WHERE b = ? AND {fn RIGHT(?, ?)} = c AND d IN (?, ?)", true,
     "SELECT a FROM t WHERE b = ?1 AND substr((?2), -(?3), (?3)) = c AND d IN (?4, ?5)"},
    {"SELECT {fn YEAR()}", false, "{fn YEAR} takes 1 arguments, not 0"},
    {"SELECT {fn DAYOFYEAR(a, b)}", false, "{fn DAYOFYEAR} takes 1 arguments, not 2"},
    {"SELECT {fn CONVERT(x)}", false, "{fn CONVERT} takes 2 arguments, not 1"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1)}", false, "{fn TIMESTAMPADD} takes 3 arguments, not 2"},
    {"SELECT {fn USER(1)}, {fn DATABASE()}", false, "{fn USER} takes 0 arguments, not 1"},
    {"SELECT {fn WEEK()}", false, "{fn WEEK} takes 1 arguments, not 0"},
    {"SELECT {fn 1abc(1)}, {fn abs\v(1)}, {fn abs(1)\v}", true, "SELECT 1ABC(1), abs(1), abs(1)"},
    {"SELECT {fn abs /*c*/ (1)}", false, "{fn ...} needs a function call: name(arguments)"},
    {"SELECT {fn abs(/* c */)}", true, "SELECT abs(/* c */)"},
};

// Runs every row through the translator. It compares the translated text, or the error message for
// rows that expect a refusal.
TEST(PeerEscapes, EachTextBecomesItsTranslation) {
  for (const Case& c : kCases) {
    // Tags every failure in the loop with the statement, since all rows share one test and would
    // otherwise not be told apart.
    SCOPED_TRACE(c.sql);
    // Declared per row, so text left by one row never reaches the next comparison.
    std::string out, error;
    // The context supplies what {fn USER()} and {fn DATABASE()} become: the row with both expects
    // the quoted literals 'alice' and 'kvn'.
    const bool ok = kvnpeer::translate_escapes(c.sql, kvnpeer::EscapeContext{"alice", "kvn"}, out, error);
    // The flag is checked on its own so a row that flips between success and refusal is reported
    // as such, not only as a text mismatch.
    EXPECT_EQ(ok, c.ok);
    // Only one of out and error is compared, picked by the returned flag, so the rows say nothing
    // about the other after a success or a refusal.
    EXPECT_EQ(ok ? out : error, c.want);
  }
}

// Markers are read as SQLite reads them: a named marker straight after a keyword stops the
// numbering of '?' markers as any named one does, a marker named like the keyword
// POSITION splits at is no keyword, a brace inside a marker's parenthesized name is part of
// the name, and nothing after a NUL byte (where SQLite stops reading) is translated.
TEST(PeerEscapes, MarkersAndTheEndAreReadAsSqliteReadsThem) {
  using namespace std::string_view_literals;
  // string_view rows let the last one carry a NUL byte. The sv suffix keeps the bytes after it,
  // which a plain C string literal would cut off at the NUL.
  const struct {
    // Every row here must translate. want is the whole expected output, any bytes past a NUL
    // included.
    std::string_view sql, want;
  } cases[] = {
      {"SELECT {fn RIGHT(?, ?)} WHERE a = 1 AND:b", "SELECT substr((?), -(?), (?)) WHERE a = 1 AND:b"},
      {"SELECT {fn RIGHT(?, ?)} WHERE a = #b", "SELECT substr((?), -(?), (?)) WHERE a = #b"},
      {"SELECT {fn POSITION(:in IN b)}", "SELECT instr((b), (:in))"},
      {"SELECT :a({) {fn UCASE(x)}", "SELECT :a({) upper(x)"},
      {"SELECT {fn UCASE(x)}\0{fn y("sv, "SELECT upper(x)\0{fn y("sv},
  };
  // In the first two rows RIGHT repeats its second argument, yet the markers stay bare: :b right
  // after AND, and #b, both count as named markers. :in is taken as a marker, so POSITION splits
  // at the later IN. In :a({) the brace belongs to the name, so the later UCASE escape still
  // translates. After the NUL the open {fn y( is copied rather than refused.
  for (const auto& c : cases) {
    // Converted to std::string so the trace holds the whole view, NUL included.
    SCOPED_TRACE(std::string(c.sql));
    std::string out, error;
    // The error is streamed only when translation fails, so a refusal shows its message, and the
    // output is still compared next.
    EXPECT_TRUE(kvnpeer::translate_escapes(c.sql, kvnpeer::EscapeContext{"alice", "kvn"}, out, error)) << error;
    // string_view equality compares length and bytes, so the NUL row passes only if the bytes
    // after the NUL come back unchanged.
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace peer_escapes_test
