#pragma once

// Type mapping, type attributes, SQLGetInfo answers, catalog search patterns and the
// type-dependent cells of catalog rows.
#include "driver/metadata_fetcher/metadata_utils_catalog_cells.h"
#include "driver/metadata_fetcher/metadata_utils_info.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
