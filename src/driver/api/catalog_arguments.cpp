/*
 * Rejects catalog calls that omit a name while names are treated as identifiers.
 */
#include "driver/api/catalog_arguments.h"

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

// As an array it has a non-null address, so it passes the check below in the fourth position.
const SQLCHAR kCatalogNameAbsent[] = "";

void ValidateCatalogParameters(const void* first, const void* second, const void* third,
                               const void* fourth, SQLUSMALLINT metadata_id) {
  if (metadata_id == 0) return;
  if (first == nullptr || second == nullptr || third == nullptr || fourth == nullptr) {
    THROW_SQL_EXCEPTION("Invalid use of null pointer", "HY009");
  }
}
