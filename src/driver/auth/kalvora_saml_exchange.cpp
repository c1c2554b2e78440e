#include "driver/auth/kalvora_saml_exchange.h"

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

Zyl::Auth::ZYLCredentials ExchangeSamlAtKalvora(const Zyl::Client::ClientConfiguration&,
                                                const KalvoraSamlExchange&) {
  THROW_SQL_EXCEPTION(
      "KalvoraEnabled is 1, but the data-lake permission service is not available in this build "
      "of the driver.",
      "HY000");
}
