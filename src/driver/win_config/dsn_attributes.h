#pragma once
// The installer's attribute lists: "key=value" entries, each ended by a NUL, the list by an empty
// entry. Keys and values are taken as they stand; a later entry for a key wins.

#include <sql.h>

#include "driver/connection_settings.h"

// The longest key and value an entry may hold, in characters of the list's width. A longer one
// refuses the whole list rather than being cut.
inline constexpr size_t kAttributeKeyLimit = 1023;
inline constexpr size_t kAttributeValueLimit = 4095;

// Stores each entry in the settings, up to the first entry without "=". False (and nothing
// stored) when an entry is too long; the key is logged. Wide lists are converted to UTF-8
// (std::range_error for malformed UTF-16).
bool ParseAttributes(const char* list, ConnectionSettings& settings);
bool ParseAttributesW(const SQLWCHAR* list, ConnectionSettings& settings);
