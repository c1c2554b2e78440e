#include "driver/query/escape_sequence.h"

#include "driver/zyl_logger.h"

// Until the translator exists, a text holding an escape clause is refused rather than sent on
// untranslated.
EscapedQuery GetEscapedQuery(const std::string& query, bool translate) {
  LOG_MSG("Log enter.");
  if (translate && query.find('{') != std::string::npos) {
    THROW_SQL_EXCEPTION("ODBC escape clauses are not supported by this build of the driver.",
                        "HYC00");
  }
  EscapedQuery result{query, 0};
  char quote = '\0';
  for (const char c : query) {
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '?') {
      ++result.parameterCount;
    }
  }
  return result;
}
