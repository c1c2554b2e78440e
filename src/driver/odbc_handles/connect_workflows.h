#pragma once
// The steps of a connect that work on settings alone: laying the new settings over the old,
// rewriting deprecated keys, checking the column lengths, and the completion rules of
// SQLDriverConnect and SQLBrowseConnect.

#include <sql.h>

#include "driver/connection_settings.h"
#include "driver/odbc_handles/connect_request.h"

// Turns the deprecated fetcher flags into ResultFetcher, unless ResultFetcher has a value.
void UpgradeParameters(ConnectionSettings& settings);

// StringColumnLength and ComplexTypeColumnLength become the sizes of the columns they stand for,
// so each must be a whole number from 1 to 2147483647; anything else is SqlException HY000 naming
// the setting, before the connect builds anything.
void CheckColumnLengthSettings(const ConnectionSettings& settings);

// Every setting that names an address the connect talks to (the query, streaming and result
// services', the token and sign-in services', the identity provider's host, the proxy when
// UseProxy is on) is read by one reader (address_setting.h) over the URL parser the transfers
// use, and idp_port is checked as a port. A value refused (unreadable, a user part, a scheme, path
// or query its setting does not take) is SqlException 08001 naming the setting, never the value
// or its parts; nothing has been looked up or sent. Each usable endpoint and idp_host is written
// back as the parser read it, so the clients are given that address.
void ReadEndpointSettings(ConnectionSettings& settings);

// True when SQLDriverConnect must prompt for this completion mode and these settings.
bool DoPromptDialogBox(SQLUSMALLINT completion, ConnectionSettings& settings);

// 0 to go on connecting, SQL_NO_DATA when the user cancelled the prompt; a prompt that could not
// be shown or completed is SqlException IM008 "Dialog failed".
SQLRETURN HandleDriverConnectWorkflow(ConnectionSettings& settings, ConnectRequest& request);

// 0 when nothing required is missing; otherwise SQL_NEED_DATA with the browse answer written to
// the request's output string.
SQLRETURN HandleBrowseConnectWorkflow(ConnectionSettings& settings, ConnectRequest& request);
