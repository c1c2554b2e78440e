<?php
// PHP's odbc extension reading the catalogs: odbc_tables and odbc_columns, every row through
// odbc_fetch_array, which reads into the columns the extension bound when the result opened.
// The extension declares ODBC 2, so the results carry the ODBC 2 column names.
$failures = 0;
function check($what, $ok, $detail = '') {
    global $failures;
    echo ($ok ? "ok" : "not ok") . " - $what" . ($ok ? "" : ": $detail") . "\n";
    if (!$ok) $failures++;
}

function all_rows($result) {
    $rows = [];
    while ($row = odbc_fetch_array($result)) $rows[] = $row;
    return $rows;
}

$dsn = getenv('QUARLO_TEST_DSN');
if ($dsn === false) { echo "skipped: run through client_runner.py\n"; exit(0); }
$conn = odbc_connect($dsn, '', '');
check('connects through the DSN', $conn !== false, odbc_errormsg());

// The catalogs that serve the sample database "default" (the second holds one of its own).
$catalogs = ['ZylDataCatalog'];

$rows = all_rows(odbc_tables($conn, null, 'default', '%', 'TABLE'));
$expected = [];
foreach ($catalogs as $catalog) {
    foreach (['all_types', 'empty_table', 'numbers'] as $table) {
        $expected[] = ['TABLE_QUALIFIER' => $catalog, 'TABLE_OWNER' => 'default',
                       'TABLE_NAME' => $table, 'TABLE_TYPE' => 'TABLE', 'REMARKS' => ''];
    }
}
check('odbc_tables lists the tables of each catalog', $rows === $expected, var_export($rows, true));

$rows = all_rows(odbc_tables($conn, 'ZylDataCatalog', 'default', 'n%', "'TABLE', 'VIEW'"));
check('odbc_tables with a name pattern and a type list',
      array_column($rows, 'TABLE_NAME') === ['numbers'], var_export($rows, true));

$rows = all_rows(odbc_columns($conn, null, 'default', 'numbers', '%'));
$expected = [];
$columns = [['n', '4', 'integer', '10', '4', '0', '10'], ['square', '-5', 'bigint', '19', '8', '0', '10'],
            ['root', '8', 'double', '53', '8', null, '2'], ['name', '12', 'varchar', '20', '80', null, null]];  // LENGTH in bytes
foreach ($catalogs as $catalog) {
    foreach ($columns as [$name, $type, $type_name, $precision, $length, $scale, $radix]) {
        $expected[] = ['TABLE_QUALIFIER' => $catalog, 'TABLE_OWNER' => 'default',
                       'TABLE_NAME' => 'numbers', 'COLUMN_NAME' => $name, 'DATA_TYPE' => $type,
                       'TYPE_NAME' => $type_name, 'PRECISION' => $precision, 'LENGTH' => $length,
                       'SCALE' => $scale, 'RADIX' => $radix, 'NULLABLE' => '1', 'REMARKS' => ''];
    }
}
check('odbc_columns describes each column in the ODBC 2 layout', $rows === $expected,
      var_export($rows, true));

$rows = all_rows(odbc_columns($conn, 'ZylDataCatalog', 'default', 'all_types', 'lab%'));
check('odbc_columns with a column pattern', count($rows) === 1 && $rows[0]['COLUMN_NAME'] === 'label'
      && $rows[0]['PRECISION'] === '40', var_export($rows, true));

$row = odbc_fetch_array(odbc_exec($conn, 'SELECT count(*) AS c FROM numbers'));
check('queries after the catalogs', $row['c'] === '100', var_export($row, true));
odbc_close($conn);
exit($failures === 0 ? 0 : 1);
