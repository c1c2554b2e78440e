// The catalog functions and SQLGetTypeInfo: names are checked against SQL_ATTR_METADATA_ID and
// turned into UTF-8 texts (NULL as "%") before the statement builds the result set.
#include <sqlext.h>

#include <string>
#include <variant>

#include "driver/api/api_call.h"
#include "driver/api/api_layer.h"
#include "driver/api/catalog_arguments.h"
#include "driver/driver.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/string_converter.h"

namespace {

using api::OnStatement;

// Asks the statement for SQL_ATTR_METADATA_ID on each validation, so a change the application
// makes between two catalog calls takes effect on the next one. The answer is reduced to the two
// values the validator is given: 0 stays 0, and any other number becomes 1.
SQLUSMALLINT MetadataIdFlag(Statement& stmt) {
  StatementAttributeRequest request;
  request.attribute = SQL_ATTR_METADATA_ID;
  // The request works in both directions: the attribute code goes in, and the answer is read back
  // from its value member. The code must therefore be set before this call.
  stmt.GetAttributes(request);
  // The pointer form of get_if yields null when the variant holds another type, where std::get
  // with a reference would throw. An answer that is not an SQLULEN thus counts as the attribute
  // being off.
  const SQLULEN* value = std::get_if<SQLULEN>(&request.value);
  // The conditional operator binds more loosely than &&, so the whole test picks 1 or 0. The null
  // test has to stay on the left, since it keeps the dereference from running on a missing value.
  return value != nullptr && *value != 0 ? 1 : 0;
}

// A catalog name with its length.
template <class Char>
struct Name {
  // Points into the application's own buffer and is not owned here. It may be null, which is a
  // meaningful state for a catalog name and not the same as an empty text.
  const Char* text;
  // The length exactly as the application passed it, so it can also be the SQL_NTS marker instead
  // of a count. Nothing may use it as a size before ToText has had it checked.
  SQLSMALLINT length;

  // `argument` is the name's argument in the call's signature.
  std::string ToText(const char* argument) const {
    // This check comes before the conversion because the conversion relies on the length to know
    // how much text to read. With the two lines swapped, an unacceptable length would reach the
    // read first.
    CheckTextArgumentLength(text, length);
    // The result is a string of its own, so it no longer depends on the application's buffer or on
    // whether Char was narrow or wide. From here on both forms of a call are handled alike.
    return CatalogArgumentToString(text, length, argument);
  }
};

// Looks at the pointers alone, without lengths, so an empty but non-null name counts as given. The
// first three names share one Char type, while the fourth is a plain const void*: that lets a
// three-name call leave it out and have kCatalogNameAbsent stand in its place. Callers run this
// before converting, because after ToText a NULL name has already become "%" and can no longer be
// recognised as NULL.
template <class Char>
void Validate(Statement& stmt, const Char* first, const Char* second, const Char* third,
              const void* fourth = kCatalogNameAbsent) {
  // No outcome is handed back to the callers, which go straight on to the conversion. A name that
  // is refused must therefore leave by exception to stop the call.
  ValidateCatalogParameters(first, second, third, fourth, MetadataIdFlag(stmt));
}

// Sets the pattern the other catalog templates follow: enter the statement, validate the raw
// pointers, convert the names, then retrieve. The lambda captures by reference, which works
// because OnStatement has to run it before it can return the SQLRETURN, while the Name parameters
// are still alive.
template <class Char>
SQLRETURN Tables(SQLHSTMT statement, Name<Char> catalog, Name<Char> schema, Name<Char> table,
                 Name<Char> types) {
  return OnStatement(statement, [&](Statement& stmt) {
    // The table type list takes the fourth place, so a NULL list is checked together with the
    // three names and not passed over.
    Validate(stmt, catalog.text, schema.text, table.text, types.text);
    // C++ leaves the order in which function arguments are evaluated open. If two names have bad
    // lengths, which of them is reported can differ between compilers. The converted strings are
    // temporaries that live until RetrieveTables returns.
    return stmt.RetrieveTables(catalog.ToText("CatalogName"), schema.ToText("SchemaName"),
                               table.ToText("TableName"), types.ToText("TableType"));
  });
}

// The fourth name is the column here, and it is subject to the same check as the catalog, schema
// and table.
template <class Char>
SQLRETURN Columns(SQLHSTMT statement, Name<Char> catalog, Name<Char> schema, Name<Char> table,
                  Name<Char> column) {
  return OnStatement(statement, [&](Statement& stmt) {
    // Validation is complete for all four names before the first one is converted, so a NULL that
    // is not allowed is reported ahead of a bad length in another name.
    Validate(stmt, catalog.text, schema.text, table.text, column.text);
    return stmt.RetrieveColumns(catalog.ToText("CatalogName"), schema.ToText("SchemaName"),
                                table.ToText("TableName"), column.ToText("ColumnName"));
  });
}

// Takes the same four names as Columns and checks them in the same way; only the retrieval
// differs.
template <class Char>
SQLRETURN ColumnPrivileges(SQLHSTMT statement, Name<Char> catalog, Name<Char> schema,
                           Name<Char> table, Name<Char> column) {
  return OnStatement(statement, [&](Statement& stmt) {
    Validate(stmt, catalog.text, schema.text, table.text, column.text);
    return stmt.RetrieveColumnPrivileges(catalog.ToText("CatalogName"), schema.ToText("SchemaName"),
                                         table.ToText("TableName"), column.ToText("ColumnName"));
  });
}

// Has no fourth name, so the default argument of Validate applies. Passing nullptr there instead
// would present the call as having a fourth name that is NULL.
template <class Char>
SQLRETURN TablePrivileges(SQLHSTMT statement, Name<Char> catalog, Name<Char> schema,
                          Name<Char> table) {
  return OnStatement(statement, [&](Statement& stmt) {
    Validate(stmt, catalog.text, schema.text, table.text);
    return stmt.RetrieveTablePrivileges(catalog.ToText("CatalogName"), schema.ToText("SchemaName"),
                                        table.ToText("TableName"));
  });
}

// The SQLRETURN of the retrieval is returned unchanged from the lambda, so whatever the statement
// reports goes on to OnStatement.
template <class Char>
SQLRETURN PrimaryKeys(SQLHSTMT statement, Name<Char> catalog, Name<Char> schema, Name<Char> table) {
  return OnStatement(statement, [&](Statement& stmt) {
    Validate(stmt, catalog.text, schema.text, table.text);
    return stmt.RetrievePrimaryKeys(catalog.ToText("CatalogName"), schema.ToText("SchemaName"),
                                    table.ToText("TableName"));
  });
}

// Carries two sets of three names, one for the table that holds the primary key and one for the
// table that refers to it. An application may name just one side, which makes NULL names on the
// other side ordinary input.
template <class Char>
SQLRETURN ForeignKeys(SQLHSTMT statement, Name<Char> pk_catalog, Name<Char> pk_schema,
                      Name<Char> pk_table, Name<Char> fk_catalog, Name<Char> fk_schema,
                      Name<Char> fk_table) {
  return OnStatement(statement, [&](Statement& stmt) {
    // Each side is validated as a three-name call of its own, because Validate has room for four
    // names at most. The primary key side goes first, so if both sides would be refused, its error
    // is the one reported.
    Validate(stmt, pk_catalog.text, pk_schema.text, pk_table.text);
    Validate(stmt, fk_catalog.text, fk_schema.text, fk_table.text);
    // The PK and FK prefixes in the argument names tell the two sides apart; without them both
    // catalogs, for instance, would be called CatalogName. The six texts are passed by position,
    // primary key side first.
    return stmt.RetrieveForeignKeys(
        pk_catalog.ToText("PKCatalogName"), pk_schema.ToText("PKSchemaName"),
        pk_table.ToText("PKTableName"), fk_catalog.ToText("FKCatalogName"),
        fk_schema.ToText("FKSchemaName"), fk_table.ToText("FKTableName"));
  });
}

// The procedure name takes the third place, where the other calls have the table, and is checked
// under the same rule. ProcedureColumns below treats that name differently.
template <class Char>
SQLRETURN Procedures(SQLHSTMT statement, Name<Char> catalog, Name<Char> schema,
                     Name<Char> procedure) {
  return OnStatement(statement, [&](Statement& stmt) {
    Validate(stmt, catalog.text, schema.text, procedure.text);
    return stmt.RetrieveProcedures(catalog.ToText("CatalogName"), schema.ToText("SchemaName"),
                                   procedure.ToText("ProcName"));
  });
}

// The procedure name is not among the checked names: a NULL one is "%" whatever the attribute.
template <class Char>
SQLRETURN ProcedureColumns(SQLHSTMT statement, Name<Char> catalog, Name<Char> schema,
                           Name<Char> procedure, Name<Char> column) {
  return OnStatement(statement, [&](Statement& stmt) {
    // The column moves up into the third place because the procedure is left out, so this
    // four-name call is validated as one with three names.
    Validate(stmt, catalog.text, schema.text, column.text);
    // The procedure still passes through ToText, so its length is checked like the others even
    // though its pointer was not validated.
    return stmt.RetrieveProcedureColumns(catalog.ToText("CatalogName"), schema.ToText("SchemaName"),
                                         procedure.ToText("ProcName"), column.ToText("ColumnName"));
  });
}

// Only the names are checked and converted at this level. The identifier type, scope and nullable
// codes go to the statement as the application gave them, so any judgement of their values belongs
// to RetrieveSpecialColumns.
template <class Char>
SQLRETURN SpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifier_type, Name<Char> catalog,
                         Name<Char> schema, Name<Char> table, SQLUSMALLINT scope,
                         SQLUSMALLINT nullable) {
  return OnStatement(statement, [&](Statement& stmt) {
    Validate(stmt, catalog.text, schema.text, table.text);
    return stmt.RetrieveSpecialColumns(identifier_type, catalog.ToText("CatalogName"),
                                       schema.ToText("SchemaName"), table.ToText("TableName"),
                                       scope, nullable);
  });
}

// Both option codes, unique and reserved, travel unexamined next to the converted names;
// RetrieveStatistics is the place to interpret them.
template <class Char>
SQLRETURN Statistics(SQLHSTMT statement, Name<Char> catalog, Name<Char> schema, Name<Char> table,
                     SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  return OnStatement(statement, [&](Statement& stmt) {
    Validate(stmt, catalog.text, schema.text, table.text);
    return stmt.RetrieveStatistics(catalog.ToText("CatalogName"), schema.ToText("SchemaName"),
                                   table.ToText("TableName"), unique, reserved);
  });
}

}  // namespace

SQLRETURN DriverTables(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                       SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                       SQLSMALLINT table_length, SQLCHAR* table_type,
                       SQLSMALLINT table_type_length) {
  // The template argument is spelled out because a braced pair such as {catalog, catalog_length}
  // gives the compiler nothing to deduce Char from. The pair fills Name in member order, text
  // first and length second.
  return Tables<SQLCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                         {table, table_length}, {table_type, table_type_length});
}
SQLRETURN DriverTables(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                       SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                       SQLSMALLINT table_length, SQLWCHAR* table_type,
                       SQLSMALLINT table_type_length) {
  // Same path for wide text. Only Char changes, and with it the conversion that ToText selects, so
  // both forms arrive at RetrieveTables as the same kind of string.
  return Tables<SQLWCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                          {table, table_length}, {table_type, table_type_length});
}

SQLRETURN DriverColumns(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                        SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                        SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length) {
  return Columns<SQLCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                          {table, table_length}, {column, column_length});
}
SQLRETURN DriverColumns(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                        SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                        SQLSMALLINT table_length, SQLWCHAR* column, SQLSMALLINT column_length) {
  return Columns<SQLWCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                           {table, table_length}, {column, column_length});
}

SQLRETURN DriverColumnPrivileges(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                 SQLSMALLINT table_length, SQLCHAR* column,
                                 SQLSMALLINT column_length) {
  // Each pointer has to stay paired with its own length. All the lengths have the same type, so
  // the compiler would accept a pair with the wrong one.
  return ColumnPrivileges<SQLCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                                   {table, table_length}, {column, column_length});
}
SQLRETURN DriverColumnPrivileges(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                 SQLSMALLINT table_length, SQLWCHAR* column,
                                 SQLSMALLINT column_length) {
  return ColumnPrivileges<SQLWCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                                    {table, table_length}, {column, column_length});
}

SQLRETURN DriverTablePrivileges(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                SQLSMALLINT table_length) {
  return TablePrivileges<SQLCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                                  {table, table_length});
}
SQLRETURN DriverTablePrivileges(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                SQLSMALLINT table_length) {
  return TablePrivileges<SQLWCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                                   {table, table_length});
}

SQLRETURN DriverPrimaryKeys(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                            SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                            SQLSMALLINT table_length) {
  return PrimaryKeys<SQLCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                              {table, table_length});
}
SQLRETURN DriverPrimaryKeys(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                            SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                            SQLSMALLINT table_length) {
  return PrimaryKeys<SQLWCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                               {table, table_length});
}

SQLRETURN DriverForeignKeys(SQLHSTMT statement, SQLCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
                            SQLCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLCHAR* pk_table,
                            SQLSMALLINT pk_table_length, SQLCHAR* fk_catalog,
                            SQLSMALLINT fk_catalog_length, SQLCHAR* fk_schema,
                            SQLSMALLINT fk_schema_length, SQLCHAR* fk_table,
                            SQLSMALLINT fk_table_length) {
  // Twelve loose arguments become six pairs here. Since all six have the same type, swapping a
  // primary key pair with a foreign key pair would compile and reverse the direction of the
  // lookup.
  return ForeignKeys<SQLCHAR>(statement, {pk_catalog, pk_catalog_length},
                              {pk_schema, pk_schema_length}, {pk_table, pk_table_length},
                              {fk_catalog, fk_catalog_length}, {fk_schema, fk_schema_length},
                              {fk_table, fk_table_length});
}
SQLRETURN DriverForeignKeys(SQLHSTMT statement, SQLWCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
                            SQLWCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLWCHAR* pk_table,
                            SQLSMALLINT pk_table_length, SQLWCHAR* fk_catalog,
                            SQLSMALLINT fk_catalog_length, SQLWCHAR* fk_schema,
                            SQLSMALLINT fk_schema_length, SQLWCHAR* fk_table,
                            SQLSMALLINT fk_table_length) {
  return ForeignKeys<SQLWCHAR>(statement, {pk_catalog, pk_catalog_length},
                               {pk_schema, pk_schema_length}, {pk_table, pk_table_length},
                               {fk_catalog, fk_catalog_length}, {fk_schema, fk_schema_length},
                               {fk_table, fk_table_length});
}

SQLRETURN DriverProcedures(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                           SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
                           SQLSMALLINT procedure_length) {
  return Procedures<SQLCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                             {procedure, procedure_length});
}
SQLRETURN DriverProcedures(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                           SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* procedure,
                           SQLSMALLINT procedure_length) {
  return Procedures<SQLWCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                              {procedure, procedure_length});
}

SQLRETURN DriverProcedureColumns(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
                                 SQLSMALLINT procedure_length, SQLCHAR* column,
                                 SQLSMALLINT column_length) {
  return ProcedureColumns<SQLCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                                   {procedure, procedure_length}, {column, column_length});
}
SQLRETURN DriverProcedureColumns(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* procedure,
                                 SQLSMALLINT procedure_length, SQLWCHAR* column,
                                 SQLSMALLINT column_length) {
  return ProcedureColumns<SQLWCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                                    {procedure, procedure_length}, {column, column_length});
}

SQLRETURN DriverSpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifier_type, SQLCHAR* catalog,
                               SQLSMALLINT catalog_length, SQLCHAR* schema,
                               SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length,
                               SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  // The numeric codes keep their positions around the names: the identifier type comes before
  // them, scope and nullable after. Scope and nullable share a type, so only their order tells
  // them apart.
  return SpecialColumns<SQLCHAR>(statement, identifier_type, {catalog, catalog_length},
                                 {schema, schema_length}, {table, table_length}, scope, nullable);
}
SQLRETURN DriverSpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifier_type, SQLWCHAR* catalog,
                               SQLSMALLINT catalog_length, SQLWCHAR* schema,
                               SQLSMALLINT schema_length, SQLWCHAR* table, SQLSMALLINT table_length,
                               SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  return SpecialColumns<SQLWCHAR>(statement, identifier_type, {catalog, catalog_length},
                                  {schema, schema_length}, {table, table_length}, scope, nullable);
}

SQLRETURN DriverStatistics(SQLHSTMT statement, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                           SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                           SQLSMALLINT table_length, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  return Statistics<SQLCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                             {table, table_length}, unique, reserved);
}
SQLRETURN DriverStatistics(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                           SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                           SQLSMALLINT table_length, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  return Statistics<SQLWCHAR>(statement, {catalog, catalog_length}, {schema, schema_length},
                              {table, table_length}, unique, reserved);
}

// Takes no names, so there is nothing to validate or convert, and one function serves narrow and
// wide callers. The type code goes on unchanged, including SQL_ALL_TYPES, with which ODBC asks for
// every type.
SQLRETURN DriverGetTypeInfo(SQLHSTMT statement, SQLSMALLINT data_type) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.RetrieveTypeInfo(data_type); });
}
