#pragma once

// Type mapping, type attributes, SQLGetInfo answers and catalog search patterns.
#include "driver/metadata_fetcher/metadata_utils_info.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/metadata_fetcher/metadata_utils_type_attributes.h"
#include "driver/metadata_fetcher/metadata_utils_type_mapping.h"
