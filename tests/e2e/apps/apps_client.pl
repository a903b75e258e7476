# A Perl DBI application (DBD::ODBC) running the scenario the application suite checks
# (dm_apps_clients_test.cpp drives it): DBI connects only through SQLDriverConnect.
# Usage: perl apps_client.pl DSN-STRING DRIVER-STRING; prints one line per result.
use strict;
use warnings;
use utf8;
use DBI qw(:sql_types);

$| = 1;
my $failures = 0;

sub fail { my ($what, $h) = @_; $failures++; print "FAIL $what: " . ($h ? ($h->errstr // '') : $DBI::errstr // '') . "\n"; }
sub text { my $v = shift; return defined $v ? $v : '~'; }
sub rows {
  my ($tag, $sth) = @_;
  while (my $r = $sth->fetchrow_arrayref) { print "$tag: " . join('|', map { text($_) } @$r) . "\n"; }
}

my ($dsn_string, $driver_string) = @ARGV;
my %attr = (RaiseError => 0, PrintError => 0, AutoCommit => 1);
if (my $h = DBI->connect("dbi:ODBC:$dsn_string", undef, undef, \%attr)) { print "connect dsn: ok\n"; $h->disconnect; }
else { fail('connect dsn'); }
my $dbh = DBI->connect("dbi:ODBC:$driver_string", undef, undef, \%attr) or do { fail('connect driver'); exit 1; };
print "connect driver: ok\n";

if (defined $dbh->do('CREATE TABLE apps (id INTEGER PRIMARY KEY, big BIGINT, dbl DOUBLE, txt NVARCHAR(40), d DATE, '
                     . 'ts TIMESTAMP)')) { print "create: ok\n"; } else { fail('create', $dbh); }

my $ins = $dbh->prepare('INSERT INTO apps (id, big, dbl, txt, d, ts) VALUES (?, ?, ?, ?, ?, ?)') or fail('prepare', $dbh);
my @values = ([1, '10000000000', 1.5, '日本語のテキスト、漢字とかなのデータを含む長めの値です', '2024-01-02', '2024-01-02 03:04:05'],
              [2, -5, -0.25, 'plain', undef, undef],
              [3, undef, undef, undef, undef, undef]);
my @types = (SQL_INTEGER, SQL_BIGINT, SQL_DOUBLE, SQL_VARCHAR, SQL_TYPE_DATE, SQL_TYPE_TIMESTAMP);
my $inserted = 0;
for my $v (@values) {
  for my $i (0 .. 5) { $ins->bind_param($i + 1, $v->[$i], $types[$i]); }
  my $n = $ins->execute;
  if (defined $n) { $inserted += $n; } else { fail('insert', $ins); }
}
print "insert: $inserted\n";

if (my $s = $dbh->prepare('SELECT id, big, dbl, txt, d, ts FROM apps ORDER BY id')) { $s->execute or fail('select', $s); rows('row', $s); }
else { fail('select', $dbh); }
if (my $s = $dbh->prepare('SELECT id, txt FROM apps WHERE txt = ? ORDER BY id')) {
  $s->execute('plain') or fail('select with parameter', $s);
  rows('prow', $s);
}

for my $c (['update', 'UPDATE apps SET dbl = dbl * 2 WHERE id <= 2'], ['delete', 'DELETE FROM apps WHERE id = 3']) {
  my $n = $dbh->do($c->[1]);
  if (defined $n) { print "$c->[0]: " . ($n + 0) . "\n"; } else { fail($c->[0], $dbh); }
}

$dbh->{AutoCommit} = 0;
if ($dbh->do("INSERT INTO apps (id, txt) VALUES (10, 'rolled back')") && $dbh->rollback) { print "rollback: ok\n"; }
else { fail('rollback', $dbh); }
if ($dbh->do("INSERT INTO apps (id, txt) VALUES (11, 'committed')") && $dbh->commit) { print "commit: ok\n"; }
else { fail('commit', $dbh); }
$dbh->{AutoCommit} = 1;

if (my $s = $dbh->table_info(undef, undef, 'apps', undef)) {
  while (my $r = $s->fetchrow_hashref) { print "table: $r->{TABLE_NAME}|$r->{TABLE_TYPE}\n"; }
} else { fail('tables', $dbh); }
if (my $s = $dbh->column_info(undef, undef, 'apps', undef)) {
  while (my $r = $s->fetchrow_hashref) { print "column: $r->{COLUMN_NAME}|$r->{DATA_TYPE}\n"; }
} else { fail('columns', $dbh); }
if (my $s = $dbh->primary_key_info(undef, undef, 'apps')) {
  while (my $r = $s->fetchrow_hashref) { print "pk: $r->{COLUMN_NAME}|$r->{KEY_SEQ}\n"; }
} else { fail('primary keys', $dbh); }

print 'info dbms: ' . text($dbh->get_info(17)) . "\n";
print 'info odbcver: ' . text($dbh->get_info(77)) . "\n";
print 'info quote: ' . text($dbh->get_info(29)) . "\n";

if (defined $dbh->do('SELECT * FROM no_such_table')) { print "error: 0|-|-\n"; }
else { print 'error: -1|' . ($dbh->state // '-') . '|' . ($dbh->errstr // '-') . "\n"; }
if (my $s = $dbh->prepare('SELECT count(*) FROM apps')) { $s->execute or fail('count', $s); rows('after error', $s); }
else { fail('count', $dbh); }
if (my $s = $dbh->prepare('SELECT id, big, dbl, txt, d, ts FROM apps ORDER BY id')) { $s->execute or fail('final', $s); rows('final', $s); }

# A parameter array whose last row collides with a key, then one whose rows partly match
# nothing; a long value longer than LongReadLen must not come back cut without a word.
sub tuple_status { return join(',', map { ref $_ ? 'E' : ($_ + 0) } @_); }
if ($dbh->do('CREATE TABLE apps_arr (id INTEGER PRIMARY KEY, txt VARCHAR(10))')) {
  my $ins = $dbh->prepare('INSERT INTO apps_arr (id, txt) VALUES (?, ?)');
  my @status;
  my $n = $ins->execute_array({ArrayTupleStatus => \@status}, [1, 2, 1], ['a', 'b', 'c']);
  print 'array insert: ' . (defined $n ? $n : 'undef') . '|' . tuple_status(@status) . "\n";
  my $upd = $dbh->prepare('UPDATE apps_arr SET txt = ? WHERE id = ?');
  my @ustatus;
  my $u = $upd->execute_array({ArrayTupleStatus => \@ustatus}, ['x', 'y', 'z'], [1, 99, 2]);
  print 'array update: ' . (defined $u ? 'ok' : 'undef') . '|' . tuple_status(@ustatus) . "\n";
} else { fail('array table', $dbh); }
if ($dbh->do('CREATE TABLE apps_long (id INTEGER, body TEXT)') && $dbh->do("INSERT INTO apps_long VALUES (1, '" . ('x' x 200) . "')")) {
  $dbh->{LongReadLen} = 50;
  $dbh->{LongTruncOk} = 0;
  my $s = $dbh->prepare('SELECT body FROM apps_long');
  $s->execute;
  my $r = $s->fetchrow_arrayref;
  print 'long cut: ' . ($r ? 'silent ' . length($r->[0]) : 'refused') . "\n";
  $s->finish;
  $dbh->{LongReadLen} = 1000;
  $s = $dbh->prepare('SELECT body FROM apps_long');
  $s->execute;
  $r = $s->fetchrow_arrayref;
  print 'long whole: ' . ($r ? length($r->[0]) : 'none') . "\n";
} else { fail('long table', $dbh); }

$dbh->disconnect;
print "done: $failures\n";
exit($failures ? 1 : 0);
