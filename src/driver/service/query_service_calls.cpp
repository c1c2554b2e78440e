#include "driver/service/query_service_calls.h"

ResultStreamPage::~ResultStreamPage() = default;

QueryServiceCalls::~QueryServiceCalls() = default;
