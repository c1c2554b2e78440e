// node-odbc (the npm package "odbc") through unixODBC: a cursor reads the 200,000-row benchmark
// table in blocks of 1000 rows, in order, and the process's memory stays far below what the
// rows would take held at once. Run by client_runner.py with NODE_PATH at the built package.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { test } from "node:test";

const odbc = createRequire(import.meta.url)("odbc");
const ROWS = 200000;
const FETCH_SIZE = 1000;
const MIB = 1024 * 1024;

test("a cursor streams a large result in blocks with bounded memory", async () => {
  const connection = await odbc.connect(process.env.QUARLO_TEST_CONNECTION);
  try {
    const cursor = await connection.query(
      "SELECT id, k, name, amount, ratio, flag, day, at, code, note FROM bench_rows ORDER BY id",
      { cursor: true, fetchSize: FETCH_SIZE });
    let expected = 1;
    let nulls = 0;
    let baseline = 0;
    let peak = 0;
    while (!cursor.noData) {
      const rows = await cursor.fetch();
      for (const row of rows) {
        assert.equal(Number(row.id), expected);
        if (row.note === null) ++nulls;
        ++expected;
      }
      if (rows.length > 0) {
        assert.ok(rows.length === FETCH_SIZE || expected - 1 === ROWS, `a block of ${rows.length}`);
      }
      const rss = process.memoryUsage().rss;
      // The first block has built the buffers and the connection's state: growth is counted
      // from there.
      if (baseline === 0) baseline = rss;
      peak = Math.max(peak, rss);
    }
    await cursor.close();
    assert.equal(expected - 1, ROWS);
    assert.equal(nulls, ROWS / 10);
    // Held at once, the rows take some 100 MiB more.
    const growth = (peak - baseline) / MIB;
    console.log(`rss growth after the first block: ${growth.toFixed(1)} MiB`);
    assert.ok(growth < 48, `the process grew by ${growth.toFixed(1)} MiB while streaming`);
  } finally {
    await connection.close();
  }
});

test("a query's values arrive with their types", async () => {
  const connection = await odbc.connect(process.env.QUARLO_TEST_CONNECTION);
  try {
    const rows = await connection.query(
      "SELECT id, name, amount, code, note FROM bench_rows WHERE id IN (9, 10) ORDER BY id");
    assert.equal(rows.length, 2);
    assert.equal(rows[0].name, "name 9");
    assert.equal(Number(rows[0].amount), 0.09);
    assert.equal(rows[0].code, "C0000009");
    assert.equal(rows[0].note, "note 9");
    assert.equal(rows[1].note, null);
    assert.deepEqual(rows.columns.map((column) => column.name),
                     ["id", "name", "amount", "code", "note"]);
  } finally {
    await connection.close();
  }
});
