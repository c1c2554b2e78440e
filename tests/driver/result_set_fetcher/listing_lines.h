#pragma once
// Listings whose values a CSV reading would misread: names that begin with a quote or a comma,
// hold quotes as CSV writes them, or are empty. Each row is a line of the file the service writes
// for a listing (its values as written, tab-separated) and the row every fetcher gives.

#include <string>
#include <vector>

struct ListingLines {
  const char* name;
  std::vector<std::vector<std::string>> rows;
};

inline const std::vector<ListingLines>& ListingLinesTable() {
  static const std::vector<ListingLines> table = {
      {"a name that opens a quote, seven after it",
       {{"a"}, {"\"q1"}, {"n1"}, {"n2"}, {"n3"}, {"n4"}, {"n5"}, {"n6"}, {"n7"}}},
      {"a quote opened, closed a line later", {{"\"a"}, {"b\""}, {"c"}}},
      {"names as CSV quotes them", {{"\"x\"\"y\""}, {"\"\""}, {"\"a\" b"}}},
      {"an empty name", {{"m"}, {""}, {"z"}}},
      {"two columns, a quote or a comma first", {{"\"q\"", "b"}, {",\"a\"", "b"}}},
  };
  return table;
}

// The file of the rows as the service writes a listing: values as written, a tab between them,
// each line ended by a line feed.
inline std::string ListingFile(const std::vector<std::vector<std::string>>& rows) {
  std::string file;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) file += (i > 0 ? "\t" : "") + row[i];
    file += "\n";
  }
  return file;
}
