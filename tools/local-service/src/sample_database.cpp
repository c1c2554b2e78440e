/*
 * Fills SQLite databases from SQL scripts: the bundled samples as new files, and the benchmark
 * table inside an existing set of databases. Both ways end in RunScript, which takes over an open
 * connection, sets its waiting and stopping behaviour and runs the whole script. Failures are
 * thrown as runtime_error naming the file or database. The sample functions refuse names that are
 * already there, while GenerateBenchTable replaces its table.
 */
#include "sample_database.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "database_set.h"

namespace quarlo_local {
namespace {

// Decimals declared "TEXT DECIMAL(p,s)" keep their digits as written; "DECIMAL(p,s)" columns
// hold numbers, as a column of SQLite's numeric affinity does.
constexpr const char* kDefaultDatabase = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE all_types (
  id INTEGER NOT NULL,
  flag BOOLEAN,
  tiny TINYINT,
  small SMALLINT,
  big BIGINT,
  price DECIMAL(10,2),
  exact TEXT DECIMAL(38,9),
  ratio DOUBLE,
  ratio_real REAL,
  label VARCHAR(40),
  code CHAR(3),
  note STRING,
  day DATE,
  at TIMESTAMP,
  payload VARBINARY
);
INSERT INTO all_types VALUES
  (1, 1, 7, 1234, 9000000000, 12345.67, '12345678901234567890123456789.123456789', 3.5, 0.25,
   'plain text', 'abc', 'first row', '2024-01-31', '2024-01-31 23:59:59.123', X'0a1bff'),
  (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (3, 0, 0, 0, 0, 0, '0.000000000', 0.0, 0.0, '', '', '', '1970-01-01', '1970-01-01 00:00:00.000', X''),
  (4, 1, -128, -32768, -9223372036854775808, -99999999.99, '-0.000000001', -1.0e308, -3.25,
   'Grüße, 世界 — ¿qué?', 'äöü', '😀 emoji and ǅ', '0001-01-01', '0001-01-01 00:00:00.000', X'00'),
  (5, 0, 127, 32767, 9223372036854775807, 99999999.99, '99999999999999999999999999999.999999999',
   1.7976931348623157e308, 3.4e38,
   'He said "hi", then' || char(10) || 'left' || char(9) || 'with \backslash', 'a,b',
   'line one' || char(13) || char(10) || 'line two', '9999-12-31', '9999-12-31 23:59:59.999', X'22272c0a0d'),
  (6, 1, 1, 1, 1, 0.01, '0.5', 1e-300, 1e-30, 'long', 'x',
   replace(hex(zeroblob(3000)), '00', 'ab'), '2000-02-29', '2000-02-29 12:00:00.000',
   zeroblob(2048));
CREATE TABLE numbers (n INTEGER NOT NULL, square BIGINT, root DOUBLE, name VARCHAR(20));
WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100)
INSERT INTO numbers SELECT n, n * n, n / 4.0, 'number ' || n FROM c;
CREATE TABLE empty_table (id INTEGER, name VARCHAR);
)sql";

// The rows cover the joins' edge cases: customer 3 has no orders, so the LEFT JOIN of
// customer_totals keeps that row with a count of 0 and a NULL total, while customer 1 has 2 orders
// and 24.99. Order notes hold both NULL and '', which have to stay distinguishable.
constexpr const char* kShopDatabase = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE customers (
  id INTEGER NOT NULL, name VARCHAR(60), country CHAR(2), signed_up DATE, active BOOLEAN);
INSERT INTO customers VALUES
  (1, 'Ada Lovelace', 'GB', '2023-03-01', 1),
  (2, 'José Martínez', 'ES', '2023-05-17', 1),
  (3, 'Zhang Wei', 'CN', '2023-11-02', 0),
  (4, 'O''Brien & Sons', 'IE', NULL, 1);
CREATE TABLE orders (
  id INTEGER NOT NULL, customer_id INTEGER, amount DECIMAL(10,2), ordered_at TIMESTAMP, note VARCHAR);
INSERT INTO orders VALUES
  (100, 1, 19.99, '2024-01-05 10:00:00.000', NULL),
  (101, 1, 5.00, '2024-01-06 11:30:00.000', 'gift'),
  (102, 2, 120.50, '2024-02-10 09:15:00.250', ''),
  (103, 4, 0.99, '2024-03-01 18:45:10.999', 'express');
CREATE VIEW customer_totals AS
  SELECT c.name AS name, count(o.id) AS orders, sum(o.amount) AS total
  FROM customers c LEFT JOIN orders o ON o.customer_id = c.id GROUP BY c.id ORDER BY c.id;
)sql";

// The second catalog's own small database.
constexpr const char* kInventoryDatabase = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE parts (
  id INTEGER NOT NULL, name VARCHAR(40), quantity INTEGER, price DECIMAL(8,2), note VARCHAR);
INSERT INTO parts VALUES
  (1, 'bolt M6', 250, 0.12, NULL),
  (2, 'washer M6', 500, 0.03, 'zinc'),
  (3, 'hinge', 12, 4.50, '');
)sql";

// `db` is nullptr when the file could not be opened; `shown` names the file.
void RunScript(SqliteConnection db, const std::string& shown, const char* script,
               const std::atomic<bool>* stop = nullptr) {
  if (!db) {
    throw std::runtime_error("cannot open " + shown);
  }
  // Waits up to 10 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db.get(), 10000);
  // A non-zero return from the handler interrupts the running statement, so a stop surfaces as the
  // "cannot fill" error below. The handler takes a plain void pointer, hence the const_cast; the
  // flag is only read, and it must outlive this call.
  if (stop != nullptr) {
    // Checked every 100,000 steps of the statement: a stop ends it in well under a second.
    sqlite3_progress_handler(
        db.get(), 100000,
        [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool>*>(stop));
  }
  char* error = nullptr;
  // sqlite3_exec runs the statements in order and ends at the first that fails.
  if (sqlite3_exec(db.get(), script, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied first because SQLite allocated it and sqlite3_free releases it on the
    // next line.
    const std::string message = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("cannot fill " + shown + ": " + message);
  }
}

// A new database file `name` in `folder`, filled by `script`.
void CreateDatabase(const HeldFolder& folder, const std::string& name, const char* script) {
  const std::string shown = (folder.Shown() / name).string();
  // SQLITE_OPEN_CREATE also opens a file that exists, so without this check the script would run
  // against someone's data.
  if (folder.Entry(name)) throw std::runtime_error(shown + " exists already");
  int opened = SQLITE_OK;
  SqliteConnection db =
      OpenInFolder(folder, name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &opened);
  // SQLite can hand back a connection even when opening failed. Dropping it gives RunScript the
  // nullptr it reports as "cannot open".
  if (opened != SQLITE_OK) db.reset();
  RunScript(std::move(db), shown, script);
}

}  // namespace

void CreateSampleDatabases(const HeldFolder& folder) {
  // Both names are checked before either file is made, so an existing "shop.db" does not leave a
  // new "default.db" behind.
  for (const char* name : {"default.db", "shop.db"}) {
    if (folder.Entry(name)) {
      throw std::runtime_error((folder.Shown() / name).string() + " exists already");
    }
  }
  CreateDatabase(folder, "default.db", kDefaultDatabase);
  CreateDatabase(folder, "shop.db", kShopDatabase);
}

void CreateSecondCatalogSample(const HeldFolder& folder) {
  CreateDatabase(folder, "inventory.db", kInventoryDatabase);
}

void GenerateBenchTable(const DatabaseSet& databases, const std::string& database, int64_t rows,
                        const std::atomic<bool>* stop) {
  // The bound also holds for the recursion below, which produces one number per row.
  if (rows < 0 || rows > 100000000) {
    throw std::invalid_argument("the benchmark table takes 0 to 100000000 rows");
  }
  // One transaction holds the drop, the creation and the rows, so a stop or an error before COMMIT
  // keeps the earlier table. The recursion yields 1 even when no rows are asked for, which is why
  // the last WHERE compares the row count with 0. The values depend on n alone, so every making
  // gives the same table: n = 1234 has k 234, amount 12.34, flag 0, day 2020-08-22, code C0001234
  // and note 'note 70'; every tenth note is NULL.
  const std::string script =
      "BEGIN;"
      "DROP TABLE IF EXISTS bench_rows;"
      "CREATE TABLE bench_rows (id BIGINT NOT NULL, k INTEGER, name VARCHAR(32), "
      "amount DECIMAL(12,2), ratio DOUBLE, flag BOOLEAN, day DATE, at TIMESTAMP, code CHAR(8), "
      "note VARCHAR);"
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
      std::to_string(rows) +
      ") INSERT INTO bench_rows SELECT n, n % 1000, 'name ' || n, (n % 100000) / 100.0, "
      "n / 7.0, n % 2, date('2020-01-01', '+' || (n % 1000) || ' days'), "
      "strftime('%Y-%m-%d %H:%M:%f', '2020-01-01', '+' || (n % 100000) || ' seconds'), "
      "printf('C%07d', n % 10000000), CASE WHEN n % 10 = 0 THEN NULL ELSE 'note ' || (n % 97) END "
      "FROM c WHERE " + std::to_string(rows) + " > 0;"
      "COMMIT;";
  // Opened without the create flag, as the table belongs in a database that exists. A nullptr
  // connection is reported by RunScript under the database's name rather than a path.
  RunScript(databases.Open(database, SQLITE_OPEN_READWRITE), "the database " + database,
            script.c_str(), stop);
}

}  // namespace quarlo_local
