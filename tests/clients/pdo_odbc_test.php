<?php
// PHP's PDO_ODBC: a connect through the DSN, a query, and a transaction, which the service
// does not have: beginTransaction() fails with the driver's 01S02 rather than promise a rollback.
$failures = 0;
function check($what, $ok, $detail = '') {
    global $failures;
    echo ($ok ? "ok" : "not ok") . " - $what" . ($ok ? "" : ": $detail") . "\n";
    if (!$ok) $failures++;
}

$dsn = getenv('QUARLO_TEST_DSN');
if ($dsn === false) { echo "skipped: run through client_runner.py\n"; exit(0); }

$pdo = new PDO("odbc:$dsn", '', '', [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$count = $pdo->query('SELECT count(*) FROM numbers')->fetchColumn();
check('connects and queries', $count === '100', var_export($count, true));

$state = 'no exception';
try {
    $pdo->beginTransaction();
} catch (PDOException $e) {
    $state = $e->errorInfo[0];
}
check('beginTransaction fails with 01S02', $state === '01S02', $state);
check('and no transaction is open', !$pdo->inTransaction());
$count = $pdo->query('SELECT count(*) FROM numbers')->fetchColumn();
check('the connection goes on working', $count === '100', var_export($count, true));

exit($failures === 0 ? 0 : 1);
