// node-odbc (the npm package "odbc") reading the catalogs: tables() and columns(), whose rows the
// package reads into columns it binds once per result. Run by client_runner.py with NODE_PATH at
// the built package.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, before, test } from "node:test";

const odbc = createRequire(import.meta.url)("odbc");
// The catalogs that serve the sample database "default" (the second holds one of its own).
const CATALOGS = ["ZylDataCatalog"];

let connection;
before(async () => {
  connection = await odbc.connect(process.env.QUARLO_TEST_CONNECTION);
});
after(async () => {
  await connection.close();
});

test("tables() lists the tables of each catalog", async () => {
  const rows = await connection.tables(null, "default", null, "TABLE");
  assert.deepEqual(rows.columns.map((column) => column.name),
                   ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"]);
  assert.deepEqual([...rows], CATALOGS.flatMap((catalog) =>
    ["all_types", "empty_table", "numbers"].map((name) => ({
      TABLE_CAT: catalog, TABLE_SCHEM: "default", TABLE_NAME: name, TABLE_TYPE: "TABLE",
      REMARKS: "",
    }))));
  assert.deepEqual([...await connection.tables(null, "default", null, "VIEW")], []);
});

test("columns() describes each column of a table", async () => {
  const rows = await connection.columns(null, "default", "numbers", null);
  assert.equal(rows.columns.length, 18);
  const described = rows.map((row) => [row.TABLE_CAT, row.COLUMN_NAME, row.DATA_TYPE,
                                       row.TYPE_NAME, row.COLUMN_SIZE, row.NUM_PREC_RADIX,
                                       row.CHAR_OCTET_LENGTH, row.ORDINAL_POSITION]);
  assert.deepEqual(described, CATALOGS.flatMap((catalog) => [
    [catalog, "n", 4, "integer", 10, 10, null, 1],
    [catalog, "square", -5, "bigint", 19, 10, null, 2],
    [catalog, "root", 8, "double", 53, 2, null, 3],
    [catalog, "name", 12, "varchar", 20, null, 80, 4],  // octets: four a character
  ]));
  // The date and timestamp rows carry the datetime code and their subcodes.
  const dated = await connection.columns("ZylDataCatalog", "default", "all_types", "%a%");
  assert.deepEqual(dated.filter((row) => row.SQL_DATA_TYPE === 9)
                     .map((row) => [row.COLUMN_NAME, row.DATA_TYPE, row.SQL_DATETIME_SUB]),
                   [["day", 91, 1], ["at", 93, 3]]);
});
