# Perl's DBI through DBD::ODBC: connect by DSN and by connection string, select, bound
# parameters and columns, and long reads in pieces.
use strict;
use warnings;
use utf8;
use DBI;
use Test::More;

binmode(Test::More->builder->$_, ':encoding(UTF-8)') for qw(output failure_output);

my $dsn = $ENV{QUARLO_TEST_DSN} or plan skip_all => 'run through client_runner.py';
my $dbh = DBI->connect("dbi:ODBC:$dsn", undef, undef,
                       { RaiseError => 1, PrintError => 0, AutoCommit => 1 });
ok($dbh, 'connects through the DSN');

my $rows = $dbh->selectall_arrayref('SELECT n, name FROM numbers WHERE n <= 3 ORDER BY n');
is_deeply($rows, [[1, 'number 1'], [2, 'number 2'], [3, 'number 3']], 'selects rows');

my $sth = $dbh->prepare('SELECT id, label, price FROM all_types WHERE id = ?');
$sth->bind_param(1, 4, DBI::SQL_INTEGER);
$sth->execute;
$sth->bind_columns(\my ($id, $label, $price));
ok($sth->fetch, 'fetches the bound row');
is($id, 4, 'bound integer column');
is($label, 'Grüße, 世界 — ¿qué?', 'bound non-ASCII text column');
is($price, '-99999999.99', 'bound decimal column');
ok(!$sth->fetch, 'one row only');

my ($count) = $dbh->selectrow_array('SELECT count(*) FROM numbers WHERE name LIKE ?', undef,
                                    'number 1%');
is($count, 12, 'text parameter');

# The 6000-character note of row 6, whole and in pieces.
$dbh->{LongReadLen} = 10000;
my ($note) = $dbh->selectrow_array('SELECT note FROM all_types WHERE id = 6');
is(length($note), 6000, 'long text read whole');
is($note, 'ab' x 3000, 'long text content');
$dbh->{LongReadLen} = 100;
$dbh->{LongTruncOk} = 1;
($note) = $dbh->selectrow_array('SELECT note FROM all_types WHERE id = 6');
is($note, 'ab' x 50, 'long text cut at LongReadLen when truncation is allowed');
$dbh->{LongTruncOk} = 0;
ok(!eval { $dbh->selectrow_array('SELECT note FROM all_types WHERE id = 6'); 1 },
   'long text over LongReadLen is an error otherwise');

# In pieces through SQLGetData, with a piece size that does not divide the text.
$sth = $dbh->prepare('SELECT note FROM all_types WHERE id = 6');
$sth->execute;
$sth->bind_col(1, undef, { TreatAsLOB => 1 });
ok($sth->fetch, 'fetches the long row');
my ($whole, $pieces) = ('', 0);
while (my $read = $sth->odbc_lob_read(1, \my $piece, 701)) {
  $whole .= $piece;
  ++$pieces;
}
$sth->finish;
is($whole, 'ab' x 3000, 'long text read in pieces');
cmp_ok($pieces, '>', 1, 'more than one piece');

ok(!eval { $dbh->do('SELECT * FROM no_such_table'); 1 }, 'an error fails the statement');
is($dbh->state, '42000', 'with the driver\'s SQLSTATE');
like($dbh->errstr, qr/no_such_table/, 'and its message');

my $wide = DBI->connect("dbi:ODBC:$ENV{QUARLO_TEST_CONNECTION}", undef, undef,
                        { RaiseError => 1, PrintError => 0 });
is($wide->selectrow_array('SELECT code FROM all_types WHERE id = 4'), 'äöü',
   'connects through a connection string');
$wide->disconnect;
$dbh->disconnect;
done_testing();
