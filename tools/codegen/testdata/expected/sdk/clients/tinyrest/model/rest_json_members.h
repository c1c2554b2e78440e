#pragma once
// Generated from tinyrest.service.json; do not edit.
// The JSON body and the header readers and writers that the REST-JSON model shares.

#include "sdk/clients/tinyrest/model/json_accessor_members.h"
#include "sdk/clients/tinyrest/model/rest_members.h"
