# Perl's DBI through DBD::ODBC: connect by DSN and by connection string, select, bound
# parameters and columns, and long reads.
use strict;
use warnings;
use utf8;
use DBI;
use Encode qw(decode);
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
# Without its unicode build DBD::ODBC reads the narrow entry points: UTF-8 octets.
$label = decode('UTF-8', $label) unless $dbh->{odbc_has_unicode};
is($label, 'Grüße, 世界 — ¿qué?', 'bound non-ASCII text column');
is($price, '-99999999.99', 'bound decimal column');
ok(!$sth->fetch, 'one row only');

my ($count) = $dbh->selectrow_array('SELECT count(*) FROM numbers WHERE name LIKE ?', undef,
                                    'number 1%');
is($count, 12, 'text parameter');

# The 6000-character note of row 6. A text column of unknown length is described as
# StringColumnLength characters (255 unless set), the size DBD::ODBC binds: a longer value is an
# error, never a silent cut, and the setting makes room.
ok(!eval { $dbh->selectrow_array('SELECT note FROM all_types WHERE id = 6'); 1 },
   'a text longer than its described size fails the fetch');
like($DBI::errstr, qr/truncat/i, 'as a truncation');
my $roomy = DBI->connect("dbi:ODBC:DSN=$dsn;StringColumnLength=10000", undef, undef,
                         { RaiseError => 1, PrintError => 0 });
my ($note) = $roomy->selectrow_array('SELECT note FROM all_types WHERE id = 6');
is($note, 'ab' x 3000, 'long text read whole with room for it');
$roomy->disconnect;

# DBD::ODBC binds a decimal with no fraction digits: a fraction is refused, never dropped.
my $decimal = $dbh->prepare('SELECT ? AS d');
$decimal->bind_param(1, '12.75', DBI::SQL_DECIMAL);
ok(!eval { $decimal->execute; 1 }, 'a decimal parameter that would lose its fraction fails');
is($decimal->state, '22001', 'as a truncation');

ok(!eval { $dbh->do('SELECT * FROM no_such_table'); 1 }, 'an error fails the statement');
is($dbh->state, '42000', 'with the driver\'s SQLSTATE');
like($dbh->errstr, qr/no_such_table/, 'and its message');

my $other = DBI->connect("dbi:ODBC:$ENV{QUARLO_TEST_CONNECTION}", undef, undef,
                        { RaiseError => 1, PrintError => 0 });
is(decode('UTF-8', $other->selectrow_array('SELECT label FROM all_types WHERE id = 4')), 'Grüße, 世界 — ¿qué?',
   'connects through a connection string');
$other->disconnect;
$dbh->disconnect;
done_testing();
