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

// Every setting that names an endpoint the connect talks to (the query, streaming and result
// services', the token and sign-in services', the identity provider's host) is read by the URL
// parser the transfers use. One it refuses, or one holding a user name or password before "@" (a
// client would take the name for the host, and the settings are no place for credentials), is
// SqlException 08001 naming the setting, never the value or its parts; nothing has been looked up
// or sent. Each usable value is written back as the parser read it, so the clients are given that
// address. idp_host is besides a host or an https URL of host and port alone (idp_address.h), and
// ProxyHost, when UseProxy is on, a host or an http or https URL of host and port alone
// (proxy_address.h), its user and password being settings of their own.
void ReadEndpointSettings(ConnectionSettings& settings);

// True when SQLDriverConnect must prompt for this completion mode and these settings.
bool DoPromptDialogBox(SQLUSMALLINT completion, ConnectionSettings& settings);

// 0 to go on connecting, SQL_NO_DATA when the user cancelled the prompt; a prompt that could not
// be shown or completed is SqlException IM008 "Dialog failed".
SQLRETURN HandleDriverConnectWorkflow(ConnectionSettings& settings, ConnectRequest& request);

// 0 when nothing required is missing; otherwise SQL_NEED_DATA with the browse answer written to
// the request's output string.
SQLRETURN HandleBrowseConnectWorkflow(ConnectionSettings& settings, ConnectRequest& request);
