#pragma once
// The name check of the catalog functions: with SQL_ATTR_METADATA_ID on, every name is an
// identifier and a NULL one is the error HY009; with it off, NULL names become the pattern "%".

#include <sql.h>

void ValidateCatalogParameters(const void* first, const void* second, const void* third,
                               const void* fourth, SQLUSMALLINT metadata_id);

// Stands for the fourth name of the catalog functions that check only three.
extern const SQLCHAR kCatalogNameAbsent[];
