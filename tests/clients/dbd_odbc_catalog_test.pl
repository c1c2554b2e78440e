# Perl's DBI through DBD::ODBC reading the catalogs as DBI applications do: type_info_all,
# table_info, column_info and primary_key_info, every row through fetchrow_arrayref, which reads
# into columns bound once for the whole result.
use strict;
use warnings;
use DBI;
use Test::More;

my $dsn = $ENV{QUARLO_TEST_DSN} or plan skip_all => 'run through client_runner.py';
my $dbh = DBI->connect("dbi:ODBC:$dsn", undef, undef,
                       { RaiseError => 1, PrintError => 0, AutoCommit => 1 });

# Every row of a result through fetchrow_arrayref: the same bound array each time, so it is copied.
sub bound_rows {
  my ($sth, @columns) = @_;
  my @rows;
  while (my $row = $sth->fetchrow_arrayref) {
    push @rows, [@columns ? @{$row}[@columns] : @$row];
  }
  return \@rows;
}

# The catalogs, and those that serve the sample database "default" (the second holds one of its
# own).
my @catalogs = ('ZylDataCatalog', 'runlet_catalog');
my @serving = ('ZylDataCatalog');
my @tables = ('all_types', 'empty_table', 'numbers');

# (TYPE_NAME, DATA_TYPE, COLUMN_SIZE) of every type, in the driver's order: StringColumnLength
# (255) sizes "string", ComplexTypeColumnLength (65535) the complex types.
my @types = (
  ['boolean', -7, 1], ['tinyint', -6, 3], ['smallint', 5, 5], ['integer', 4, 10],
  ['bigint', -5, 19], ['float', 7, 24], ['double', 8, 53], ['decimal', 3, 38],
  ['date', 91, 10], ['date', 9, 10], ['timestamp', 93, 32], ['timestamp', 11, 32],
  ['varbinary', -3, 32767], ['char', 1, 255], ['char', -8, 255],
  (map { my $code = $_;
         (['varchar', $code, 65535], ['string', $code, 255],
          map { [$_, $code, 65535] } qw(array map struct)) } 12, -9),
);

my $type_info = $dbh->type_info_all;
my %index = %{ $type_info->[0] };
my @described = map { [@{$_}[@index{qw(TYPE_NAME DATA_TYPE COLUMN_SIZE)}]] }
                @{$type_info}[1 .. $#$type_info];
is_deeply(\@described, \@types, 'type_info_all lists every type in order');
my ($string) = grep { $_->[$index{TYPE_NAME}] eq 'string' } @{$type_info}[1 .. $#$type_info];
is_deeply([@{$string}[@index{qw(LITERAL_PREFIX LITERAL_SUFFIX CREATE_PARAMS NULLABLE
                                 CASE_SENSITIVE SEARCHABLE LOCAL_TYPE_NAME)}]],
          ["'", "'", 'length', 1, 1, 3, 'string'], 'a text type\'s attributes');
is_deeply([map { $_->{TYPE_NAME} } $dbh->type_info(DBI::SQL_VARCHAR)],
          [qw(varchar string array map struct)], 'type_info of one SQL type');

my $sth = $dbh->table_info(undef, 'default', '%', 'TABLE');
is_deeply($sth->{NAME}, [qw(TABLE_CAT TABLE_SCHEM TABLE_NAME TABLE_TYPE REMARKS)],
          'table_info names its columns');
is_deeply(bound_rows($sth),
          [map { my $catalog = $_; map { [$catalog, 'default', $_, 'TABLE', ''] } @tables }
           @serving],
          'table_info lists the tables of each catalog');
is_deeply(bound_rows($dbh->table_info('%', '', '')), [map { [$_, undef, undef, undef, undef] } @catalogs],
          'table_info lists the catalogs');
is_deeply(bound_rows($dbh->table_info(undef, 'default', 'n_mbers', 'VIEW')), [],
          'no views');

# (COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, ORDINAL_POSITION, IS_NULLABLE)
$sth = $dbh->column_info(undef, 'default', 'numbers', '%');
is(scalar @{ $sth->{NAME} }, 18, 'column_info has the 18 columns');
my @numbers = (['n', 4, 'integer', 10, 0, 1, 'YES'], ['square', -5, 'bigint', 19, 0, 2, 'YES'],
               ['root', 8, 'double', 53, undef, 3, 'YES'], ['name', 12, 'varchar', 20, undef, 4, 'YES']);
is_deeply(bound_rows($sth, 0, 3, 4, 5, 6, 8, 16, 17),
          [map { my $catalog = $_; map { [$catalog, @$_] } @numbers } @serving],
          'column_info describes each column of the table in each catalog');
# A pattern that leaves out the first columns keeps their positions.
is_deeply(bound_rows($dbh->column_info('ZylDataCatalog', 'default', 'all_types', '_a%'), 3, 5, 16),
          [['ratio', 'double', 8], ['ratio_real', 'real', 9], ['label', 'varchar', 10],
           ['day', 'date', 13], ['payload', 'varbinary', 15]],
          'column_info with a column pattern');

$sth = $dbh->primary_key_info(undef, 'default', 'numbers');
is_deeply($sth->{NAME}, [qw(TABLE_CAT TABLE_SCHEM TABLE_NAME COLUMN_NAME KEY_SEQ PK_NAME)],
          'primary_key_info names its columns');
is_deeply(bound_rows($sth), [], 'and has no keys to list');

# The connection works on after the catalog results.
is($dbh->selectrow_array('SELECT count(*) FROM numbers'), 100, 'queries after the catalogs');
$dbh->disconnect;
done_testing();
