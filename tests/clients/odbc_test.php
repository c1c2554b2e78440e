<?php
// PHP's odbc extension: odbc_connect with the DSN and with a connection string, odbc_exec,
// odbc_fetch_array, long texts and an error; then PDO_ODBC with a prepared statement and a
// transaction.
$failures = 0;
function check($what, $ok, $detail = '') {
    global $failures;
    echo ($ok ? "ok" : "not ok") . " - $what" . ($ok ? "" : ": $detail") . "\n";
    if (!$ok) $failures++;
}

$dsn = getenv('QUARLO_TEST_DSN');
if ($dsn === false) { echo "skipped: run through client_runner.py\n"; exit(0); }

$conn = odbc_connect($dsn, '', '');
check('connects through the DSN', $conn !== false, odbc_errormsg());

$result = odbc_exec($conn, 'SELECT n, name, root FROM numbers WHERE n <= 3 ORDER BY n');
$rows = [];
while ($row = odbc_fetch_array($result)) $rows[] = $row;
check('fetches the rows as arrays', $rows == [
    ['n' => '1', 'name' => 'number 1', 'root' => '0.25'],
    ['n' => '2', 'name' => 'number 2', 'root' => '0.5'],
    ['n' => '3', 'name' => 'number 3', 'root' => '0.75'],
], var_export($rows, true));

$result = odbc_exec($conn, 'SELECT id, label, day, at, note FROM all_types WHERE id IN (2, 4) ORDER BY id');
$null_row = odbc_fetch_array($result);
check('NULLs are PHP nulls', $null_row['label'] === null && $null_row['at'] === null,
      var_export($null_row, true));
$text_row = odbc_fetch_array($result);
check('non-ASCII text arrives as UTF-8', $text_row['label'] === 'Grüße, 世界 — ¿qué?',
      var_export($text_row, true));
check('dates and timestamps as text', $text_row['day'] === '0001-01-01'
      && $text_row['at'] === '0001-01-01 00:00:00', var_export($text_row, true));

// The 6000-character text: the extension reads a text column into a buffer of the described
// size, so the connection describes texts of unknown length as 10,000 characters.
$long = odbc_connect("DSN=$dsn;StringColumnLength=10000", '', '');
$row = odbc_fetch_array(odbc_exec($long, 'SELECT note FROM all_types WHERE id = 6'));
check('a long text is read whole', $row['note'] === str_repeat('ab', 3000),
      strlen($row['note'] ?? ''));
odbc_close($long);

$bad = @odbc_exec($conn, 'SELECT * FROM no_such_table');
check('an error fails odbc_exec', $bad === false);
// The extension works in ODBC 2, where the driver manager names 42000 by its old name.
check('with the driver\'s SQLSTATE', odbc_error($conn) === '37000', odbc_error($conn));
check('and its message', strpos(odbc_errormsg($conn), 'no_such_table') !== false,
      odbc_errormsg($conn));
odbc_close($conn);

$conn = odbc_connect(getenv('QUARLO_TEST_CONNECTION'), '', '');
check('connects through a connection string', $conn !== false, odbc_errormsg());
$row = odbc_fetch_array(odbc_exec($conn, 'SELECT count(*) AS c FROM numbers'));
check('and queries', $row['c'] === '100', var_export($row, true));
odbc_close($conn);

// PDO_ODBC loads unixODBC's cursor library for a forward-only driver unless told to use the
// driver's cursors, and that library fails after a prepared statement with a parameter.
$pdo = new PDO('odbc:' . getenv('QUARLO_TEST_CONNECTION'), null, null, [
    PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
    PDO::ODBC_ATTR_USE_CURSOR_LIBRARY => PDO::ODBC_SQL_USE_DRIVER,
]);
$statement = $pdo->prepare('SELECT n, name FROM numbers WHERE n BETWEEN ? AND ? ORDER BY n');
foreach ([[3, 5], [98, 200]] as [$low, $high]) {
    $statement->bindValue(1, $low, PDO::PARAM_INT);
    $statement->bindValue(2, $high, PDO::PARAM_INT);
    $statement->execute();
    $rows = $statement->fetchAll(PDO::FETCH_NUM);
    $expected = [];
    for ($n = $low; $n <= min($high, 100); $n++) $expected[] = [(string)$n, "number $n"];
    check("PDO runs a prepared statement with parameters $low and $high", $rows == $expected,
          var_export($rows, true));
}
$statement = $pdo->prepare('SELECT count(*) FROM numbers WHERE name = ?');
$statement->execute(["number 7"]);
check('PDO binds a text parameter', $statement->fetchColumn() === '1');
try {
    $pdo->query('SELECT * FROM no_such_table');
    check('a PDO error is thrown', false);
} catch (PDOException $error) {
    check('a PDO error is thrown with the SQLSTATE', $error->getCode() === '42000'
          && strpos($error->getMessage(), 'no_such_table') !== false, $error->getMessage());
}
// The service has no transactions: beginTransaction() fails with the driver's 01S02 rather
// than promise a rollback, and the connection goes on working.
$state = 'no exception';
try {
    $pdo->beginTransaction();
} catch (PDOException $e) {
    $state = $e->errorInfo[0];
}
check('PDO beginTransaction fails with 01S02', $state === '01S02', $state);
check('and no transaction is open', !$pdo->inTransaction());
$count = $pdo->query('SELECT count(*) FROM numbers')->fetchColumn();
check('the PDO connection goes on working', $count === '100', var_export($count, true));
$pdo = null;

exit($failures === 0 ? 0 : 1);
