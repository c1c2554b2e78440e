# R's RODBC reading the catalogs (sqlTables, sqlColumns) and a query, whose rows RODBC reads into
# columns it binds once per result.
library(RODBC)

failures <- 0L
check <- function(what, actual, expected) {
  ok <- identical(actual, expected)
  cat(if (ok) "ok" else "not ok", "-", what, "\n")
  if (!ok) {
    cat("  got:\n"); print(actual); cat("  expected:\n"); print(expected)
    failures <<- failures + 1L
  }
}

dsn <- Sys.getenv("QUARLO_TEST_DSN")
if (!nzchar(dsn)) {
  cat("skipped: run through client_runner.py\n")
  quit(status = 0)
}
channel <- odbcConnect(dsn)
if (!inherits(channel, "RODBC")) stop("cannot connect through ", dsn)

# The catalogs, and the one that serves the sample database "default" (the second holds one of
# its own).
catalogs <- c("ZylDataCatalog", "runlet_catalog")
serving <- "ZylDataCatalog"

tables <- sqlTables(channel, schema = "default", tableType = "TABLE")
check("sqlTables names its columns", names(tables),
      c("TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"))
check("sqlTables lists the tables of each catalog",
      paste(tables$TABLE_CAT, tables$TABLE_SCHEM, tables$TABLE_NAME, tables$TABLE_TYPE,
            tables$REMARKS, sep = "|"),
      paste(serving, "default", c("all_types", "empty_table", "numbers"),
            "TABLE", "", sep = "|"))
check("sqlTables lists the catalogs", sqlTables(channel, catalog = "%", schema = "",
                                                tableName = "")$TABLE_CAT, catalogs)

columns <- sqlColumns(channel, "numbers", schema = "default")
check("sqlColumns describes each column in each catalog",
      columns[, c("TABLE_CAT", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
                  "ORDINAL_POSITION")],
      data.frame(TABLE_CAT = rep(serving, 4),
                 COLUMN_NAME = c("n", "square", "root", "name"),
                 DATA_TYPE = c(4L, -5L, 8L, 12L),
                 TYPE_NAME = c("integer", "bigint", "double", "varchar"),
                 COLUMN_SIZE = c(10L, 19L, 53L, 20L),
                 ORDINAL_POSITION = 1:4))

# A query's rows come through the same bound columns (RODBC's count of fetched rows included).
squares <- sqlQuery(channel, "SELECT n, square FROM numbers WHERE n <= 3 ORDER BY n")
check("sqlQuery reads the rows of a query", paste(squares$n, squares$square), c("1 1", "2 4", "3 9"))

odbcClose(channel)
quit(status = if (failures == 0L) 0L else 1L)
